/*
 * Tests sound playback against a recording backend that notes what was started, paused and
 * stopped. Sources and the audio system start voices, the World's frames move them along in real
 * time, and the tests compare the source's own view with the recorder's. Pauses come from three
 * sides, the source, the whole system and the application, and a voice advances only when none of
 * them holds it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"

using namespace kh::engine;

namespace {

class AudioTest : public ::testing::Test {
 protected:
  // The World is declared first because the audio system is taken from it. The recorder is
  // installed in the body, before a test can start a sound.
  AudioTest() : audio(AudioSystem::of(world)), recorder(std::make_shared<RecordingAudioBackend>()) {
    audio.setBackend(recorder);
    door.transform().setPosition({3, 0, 4});
  }
  AudioSource& sourceWith(AudioClipPtr clip) { return door.addComponent<AudioSource>(clip); }
  void runFor(double seconds) { world.run(seconds, 60); }

  World world;
  AudioSystem& audio;
  std::shared_ptr<RecordingAudioBackend> recorder;
  GameObject& door = world.createObject("Door");
  // The tests time their runs against these lengths: 0.5 s for the creak and 1 s for the ticking.
  AudioClipPtr creak = makeAudioClip("doorOpen", 0.5);
  AudioClipPtr ticking = makeAudioClip("tickingSound", 1.0);
};

}  // namespace

TEST_F(AudioTest, NonLoopingSourceStopsAfterItsLengthInRealTime) {
  AudioSource& source = sourceWith(creak);
  world.setTimeScale(0);  // a frozen game clock does not hold sounds
  source.play();
  ASSERT_EQ(recorder->played().size(), 1u);
  const PlayedSound& played = recorder->played()[0];
  EXPECT_EQ(played.clip, "doorOpen");
  EXPECT_EQ(played.source, "Door");
  EXPECT_EQ(played.position, Vec3(3, 0, 4));
  EXPECT_FALSE(played.loop);
  EXPECT_FALSE(played.oneShot);

  runFor(0.45);
  EXPECT_TRUE(source.isPlaying());
  EXPECT_NEAR(source.time(), 0.45, 1e-6);
  // The total is now 0.55 s, past the clip's 0.5 s. The source stops and the backend is told to
  // stop that same voice.
  runFor(0.1);
  EXPECT_FALSE(source.isPlaying());
  EXPECT_EQ(recorder->stopped(), std::vector<VoiceId>{played.voice});
  EXPECT_EQ(recorder->activeCount(), 0u);
}

TEST_F(AudioTest, LoopingSourcePlaysUntilLoopingIsSwitchedOff) {
  AudioSource& alarm = sourceWith(ticking);
  alarm.setLoop(true);
  alarm.play();
  EXPECT_TRUE(recorder->played()[0].loop);
  runFor(2.5);
  EXPECT_TRUE(alarm.isPlaying());
  // After 2.5 s of a one-second loop the time has wrapped twice and stands at 0.5.
  EXPECT_NEAR(alarm.time(), 0.5, 1e-6);
  alarm.setLoop(false);
  // Switching looping off lets the current pass finish: from 0.5 s, another 0.6 s goes past the
  // end at 1.0.
  runFor(0.6);
  EXPECT_FALSE(alarm.isPlaying());

  // Changing the clip stops the main voice; play starts the new clip.
  alarm.setLoop(true);
  alarm.play();
  alarm.setClip(creak);
  EXPECT_FALSE(alarm.isPlaying());
  alarm.play();
  EXPECT_EQ(recorder->played().back().clip, "doorOpen");
  // Only the new voice is active, so the clip change left no old one behind.
  EXPECT_EQ(recorder->activeCount(), 1u);
}

TEST_F(AudioTest, GlobalPauseHoldsEveryVoiceAndLocalPauseSurvivesIt) {
  AudioSource& source = sourceWith(ticking);
  source.play();
  // The one-shot gets a voice of its own beside the main one, so the source now has two, with 1 s
  // and 0.5 s to play.
  source.playOneShot(creak, 0.5f);
  EXPECT_TRUE(recorder->played()[1].oneShot);
  EXPECT_FLOAT_EQ(recorder->played()[1].volume, 0.5f);
  runFor(0.25);

  audio.setPaused(true);
  const VoiceId main = recorder->played()[0].voice;
  EXPECT_TRUE(recorder->isPaused(main));
  AudioSource& other = world.createObject("Generator").addComponent<AudioSource>(creak);
  other.play();
  EXPECT_TRUE(recorder->played().back().startedPaused) << "a sound started in the pause waits";
  // Five seconds is longer than any of the clips, so a voice that kept running in the pause would
  // have ended.
  runFor(5);
  EXPECT_NEAR(source.time(), 0.25, 1e-6);
  EXPECT_EQ(recorder->activeCount(), 3u) << "nothing ends while paused";

  // Set while the global pause is still on, so lifting the global one must not resume this source.
  source.pause();
  audio.setPaused(false);
  EXPECT_TRUE(recorder->isPaused(main)) << "the source's own pause still holds it";
  EXPECT_FALSE(source.isPlaying());
  // The one-shot had 0.25 s left and the Generator's sound its full 0.5 s, so both end within 0.55
  // s while the paused source stays at 0.25.
  runFor(0.55);
  EXPECT_FALSE(recorder->isActive(recorder->played()[1].voice)) << "the one-shot ended";
  EXPECT_FALSE(other.isPlaying());
  EXPECT_NEAR(source.time(), 0.25, 1e-6);
  source.unPause();
  EXPECT_TRUE(source.isPlaying());
  // The ticking had 0.75 s left when it was released.
  runFor(0.8);
  EXPECT_FALSE(source.isPlaying());
}

TEST_F(AudioTest, ApplicationPauseHoldsSoundsWithoutLiftingTheGamePause) {
  AudioSource& source = sourceWith(creak);
  source.play();
  audio.setPaused(true);
  world.setApplicationPaused(true);
  world.setApplicationPaused(false);
  // Had the end of the application pause also lifted the game's pause, the 0.5 s creak would have
  // finished in this second.
  runFor(1);
  // A source held by the global pause still counts as playing, unlike one paused through its own
  // pause call.
  EXPECT_TRUE(source.isPlaying());
  EXPECT_TRUE(recorder->isPaused(recorder->played()[0].voice));
  audio.setPaused(false);
  world.setApplicationPaused(true);
  // Frames still run here, so it is the application pause alone that holds the sound.
  runFor(1);
  EXPECT_TRUE(source.isPlaying());
  world.setApplicationPaused(false);
  runFor(1);
  EXPECT_FALSE(source.isPlaying());
}

TEST_F(AudioTest, DisablingOrDestroyingASourceStopsItsVoices) {
  AudioSource& source = sourceWith(ticking);
  source.setLoop(true);
  source.play();
  source.playOneShot(creak);
  door.setActive(false);
  // Deactivation stops the looping voice and the one-shot at once, without a frame.
  EXPECT_EQ(recorder->activeCount(), 0u);
  door.setActive(true);
  source.play();
  world.destroy(door);
  // Destruction is checked after a step. Both the recorder and the audio system must then have no
  // voices left.
  world.step(1.0 / 60);
  EXPECT_EQ(recorder->activeCount(), 0u);
  EXPECT_EQ(audio.activeVoiceCount(), 0u);
}

TEST_F(AudioTest, ClipAtPointIsPositionedAndOwnedByNoSource) {
  audio.setMasterVolume(0.4f);
  audio.playClipAtPoint(creak, {1, 2, 3}, 0.7f);
  ASSERT_EQ(recorder->played().size(), 1u);
  const PlayedSound& played = recorder->played()[0];
  EXPECT_EQ(played.position, Vec3(1, 2, 3));
  // The voice keeps its own volume of 0.7. The master volume goes to the backend separately and is
  // not multiplied in.
  EXPECT_FLOAT_EQ(played.volume, 0.7f);
  EXPECT_FLOAT_EQ(played.spatialBlend, 1.0f);
  EXPECT_EQ(played.source, "");
  EXPECT_FLOAT_EQ(recorder->masterVolume(), 0.4f);
  runFor(0.6);
  EXPECT_EQ(recorder->activeCount(), 0u);
}

TEST(SoundGroupTest, PicksFromItsClipsWithTheWorldSeed) {
  auto library = std::make_shared<SoundGroupLibrary>();
  library->add("footstep", {makeAudioClip("step1", 0.2), makeAudioClip("step2", 0.2),
                            makeAudioClip("step3", 0.2), makeAudioClip("step4", 0.2)});
  library->add("empty", {});

  // Builds a new World and recorder for each call and returns the names of 24 picks. Only the
  // library is shared, so equal results for equal seeds show that the choice follows the World's
  // seed.
  auto picks = [&](std::uint64_t seed) {
    World world(World::Options{.seed = seed});
    auto recorder = std::make_shared<RecordingAudioBackend>();
    AudioSystem& audio = AudioSystem::of(world);
    audio.setBackend(recorder);
    audio.setSoundGroups(library);
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
      // The position changes with each pick, so the check below cannot pass on an older sound.
      AudioClipPtr clip = audio.playSoundGroup("footstep", {0, 0, float(i)});
      EXPECT_TRUE(clip);
      EXPECT_EQ(recorder->played().back().clip, clip->name);
      EXPECT_EQ(recorder->played().back().position, Vec3(0, 0, float(i)));
      names.push_back(clip->name);
    }
    EXPECT_EQ(audio.playSoundGroup("empty", {}), nullptr);
    EXPECT_EQ(audio.playSoundGroup("no such group", {}), nullptr);
    // The count is still 24, so the empty and the unknown group gave null without starting a
    // sound.
    EXPECT_EQ(recorder->played().size(), 24u);
    return names;
  };
  std::vector<std::string> first = picks(11);
  EXPECT_EQ(picks(11), first);
  EXPECT_NE(picks(12), first);
  // With 24 picks from four clips, each clip is expected to turn up at least once.
  for (const char* name : {"step1", "step2", "step3", "step4"})
    EXPECT_NE(std::find(first.begin(), first.end(), name), first.end()) << name;
}
