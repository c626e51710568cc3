// The mixer's 3-D placement and volumes, and the generated sounds.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/audio_mixer.h"
#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"

namespace kh::client {
namespace {

using engine::Vec3;

// Builds a voice start with the fields these tests vary; the rest keep their defaults. A blend of
// 1 places the voice in space, 0 plays it flat.
engine::VoiceStart voice(engine::VoiceId id, const char* clip, Vec3 at, float blend = 1,
                         bool loop = false) {
  engine::VoiceStart v;
  v.id = id;
  v.clipName = clip;
  v.position = at;
  v.spatialBlend = blend;
  v.loop = loop;
  return v;
}

// Energy of each channel over `frames`.
std::pair<double, double> energy(AudioMixer& mixer, int frames) {
  // Two floats a frame, left then right, so 4410 frames need 8820. Mixing also moves the voices
  // on, so a second call measures the next stretch of sound and not the same one.
  std::vector<float> out(static_cast<std::size_t>(frames) * 2);
  mixer.mix(out.data(), frames);
  double l = 0, r = 0;
  for (int i = 0; i < frames; ++i) {
    // Squared so that positive and negative samples do not cancel; a sum of exactly 0 therefore
    // means that every sample was 0.
    l += double(out[i * 2]) * out[i * 2];
    r += double(out[i * 2 + 1]) * out[i * 2 + 1];
  }
  return {l, r};
}

TEST(AudioMixer, APositionedVoicePansToItsSideAndFadesWithDistance) {
  AudioMixer mixer(std::make_shared<SoundBank>());
  // The listener stands at the origin with its right side along positive x, which is why a sound
  // at x 5 must be louder on the right.
  mixer.setListener({0, 0, 0}, {1, 0, 0});
  float l, r;
  mixer.earGains({5, 0, 0}, 1, l, r);
  EXPECT_GT(r, l * 3);
  mixer.earGains({-5, 0, 0}, 1, l, r);
  EXPECT_GT(l, r * 3);
  float nearL, nearR, farL, farR;
  // Straight along z both ears are equally placed, so the distance alone changes the gains between
  // 2 and 12.
  mixer.earGains({0, 0, 2}, 1, nearL, nearR);
  mixer.earGains({0, 0, 12}, 1, farL, farR);
  EXPECT_NEAR(nearL, nearR, 1e-4);
  EXPECT_LT(farL, nearL * 0.3f);
  mixer.earGains({0, 0, AudioMixer::kFarDistance + 1}, 1, l, r);
  EXPECT_EQ(l + r, 0);
  // A flat voice ignores where it is.
  mixer.earGains({0, 0, 100}, 0, l, r);
  EXPECT_GT(l, 0.5f);
  EXPECT_FLOAT_EQ(l, r);

  // The same through the mix: the hum to the right is heard on the right.
  mixer.startVoice(voice(1, "GeneratorHum", {4, 0, 0}, 1, true));
  auto [left, right] = energy(mixer, 4410);
  // Energy grows with the square of the gain: a gain 3 times as large gives 9 times the energy, so
  // a factor of 5 leaves room.
  EXPECT_GT(right, left * 5);
}

TEST(AudioMixer, MusicAndEffectsFollowTheirOwnVolumesAndPauseHolds) {
  AudioMixer mixer(std::make_shared<SoundBank>());
  mixer.startVoice(voice(1, "Music", {}, 0, true));
  // The second volume governs the music and the third the effects, as the checks show; the first
  // stays at 1 throughout.
  mixer.setVolumes(1, 1, 0);
  const double music = energy(mixer, 4410).first;
  EXPECT_GT(music, 0);
  mixer.setVolumes(1, 0, 1);
  EXPECT_EQ(energy(mixer, 4410).first, 0);
  // Stopped so that the hum started next is measured alone.
  mixer.stopVoice(1);

  mixer.setVolumes(1, 0, 1);
  mixer.startVoice(voice(2, "GeneratorHum", {}, 0, true));
  // The hum has to be heard first, or the silence under the pause would prove nothing.
  EXPECT_GT(energy(mixer, 4410).first, 0);
  mixer.pauseVoice(2, true);
  EXPECT_EQ(energy(mixer, 4410).first, 0);
  // The voice's own pause is lifted before the whole mixer is suspended, so the silence that
  // follows comes from the suspension.
  mixer.pauseVoice(2, false);
  mixer.setSuspended(true);
  EXPECT_EQ(energy(mixer, 4410).first, 0);
  mixer.setSuspended(false);
  // A looping voice plays on past the end of its samples.
  for (int i = 0; i < 12; ++i) energy(mixer, 4410);
  // Twelve more blocks have gone by, 52920 frames, so without looping the samples could have run
  // out.
  EXPECT_GT(energy(mixer, 4410).first, 0);
}

TEST(AudioMixer, TheWorldsAudioSystemPlaysThroughIt) {
  engine::World world;
  auto mixer = std::make_shared<AudioMixer>(std::make_shared<SoundBank>());
  // The mixer is set as the backend before the source plays, so that the voice is started on it.
  engine::AudioSystem::of(world).setBackend(mixer);
  auto& o = world.createObject("Generator");
  auto& source = o.addComponent<engine::AudioSource>(engine::makeAudioClip("GeneratorHum", 1));
  source.setLoop(true);
  source.play();
  world.step(1.0 / 60);
  EXPECT_EQ(mixer->voiceCount(), 1);
  EXPECT_GT(energy(*mixer, 1000).first, 0);
  source.stop();
  // No step lies between stop() and this check: the voice must be gone at once, not at the next
  // update.
  EXPECT_EQ(mixer->voiceCount(), 0);
}

TEST(SoundBank, NamesFindTheirSoundAndSoundsAreTheSameEveryTime) {
  const std::pair<const char*, const char*> cases[] = {{"Footstep_Wood", "footstep-wood"},
                                                       {"FootStepCarpet", "footstep-carpet"},
                                                       {"DoorOpen", "door-open"},
                                                       {"DoorSlam", "door-close"},
                                                       {"DrawerOpen", "drawer"},
                                                       {"PickUp", "pickup"},
                                                       {"GeneratorHum", "hum"},
                                                       {"HeartBeat", "heartbeat"},
                                                       {"Zavezid_Growl", "growl-zavezid"},
                                                       {"ShotgunFire", "shotgun"},
                                                       {"PistolShot", "pistol"},
                                                       {"MenuMusic", "music"},
                                                       {"AlarmTicking", "ticking"},
                                                       {"Alarm", "alarm"},
                                                       {"DangerWarning", "danger"},
                                                       {"EnemySwing", "swing"},
                                                       {"EnemyStep2", "footstep-wood"},
                                                       {"Unheard-of", "click"}};
  for (auto [name, sound] : cases) EXPECT_EQ(SoundBank::soundFor(name), sound) << name;
  for (const std::string& name : SoundBank::soundNames()) {
    const Samples a = synthesize(name), b = synthesize(name);
    ASSERT_FALSE(a.data.empty()) << name;
    EXPECT_EQ(a.data, b.data) << name;
    float peak = 0;
    for (float s : a.data) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.1f) << name << " is silent";
    EXPECT_LE(peak, 1.0f) << name << " clips";
  }
}

}  // namespace
}  // namespace kh::client
