// SDL events pushed as a person's mouse, keys and fingers would make them, and what the World
// does with them.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "bots/objective_bot.h"
#include "client/arrival_view.h"
#include "client_fixture.h"
#include "engine/input/input_system.h"
#include "engine/physics/physics_world.h"
#include "engine/render/camera.h"
#include "kit/camera_controller.h"
#include "kit/character_input.h"
#include "test_display.h"
#include "ui_models.h"

namespace kh::client::testing {
namespace {

// A macro because ASSERT_NE returns from the function it stands in, and that has to be the test
// itself. It also declares problem_ in the test, which the match tests pass on to match(). The
// last line has no semicolon, so the caller supplies it.
#define KH_FIXTURE(f)                              \
  KH_REQUIRE_DISPLAY();                            \
  std::string problem_;                            \
  ClientFixture* f = ClientFixture::get(problem_); \
  ASSERT_NE(f, nullptr) << problem_

// Queues one half of a click at a pixel position. The frontend learns of it at the next
// pollEvents, so a test can put both halves in one poll or spread them over frames.
void pushClick(int x, int y, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

void pushKey(SDL_Scancode key, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = key;
  // The key code is looked up from the physical key in the current layout, so the two fields of
  // the event agree.
  e.key.keysym.sym = SDL_GetKeyFromScancode(key);
  SDL_PushEvent(&e);
}

void pushWindow(SDL_WindowEventID what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = static_cast<Uint8>(what);
  SDL_PushEvent(&e);
}

// Touch positions are fractions of the window and not pixels: (0.2, 0.7) in a 1280 by 720 window
// is pixel (256, 504). The finger id ties the down, motion and up of one touch together.
void pushFinger(Uint32 type, SDL_FingerID id, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  SDL_PushEvent(&e);
}

// Gives the origin when there is no local character.
engine::Vec3 playerPosition(engine::World& world) {
  auto* character = InputMapper::localCharacter(world);
  return character ? character->transform().position() : engine::Vec3{};
}

// Distance over the ground, with height left out: from (0, 0, 0) to (3, 5, 4) is 5.
float travelled(engine::Vec3 a, engine::Vec3 b) {
  return std::hypot(b.x - a.x, b.z - a.z);
}

TEST(Input, AClickOnTheMenusPlayButtonPressesIt) {
  KH_FIXTURE(f);
  std::string error;
  // The off-screen target is shared, so the size is set again here rather than taken from
  // whichever test ran before.
  ASSERT_TRUE(f->resize(1280, 720, error)) << error;
  engine::World world;
  StandInMenu menu;
  buildMenu(world, menu);
  world.step(1.0 / 60);
  // The draw lays out the interface, and the button's box is read from that layout. Without it
  // there would be no place to click.
  f->frontend().draw(world);
  UiBox play;
  for (const auto& e : f->frontend().ui().elements)
    if (e.component == menu.play) play = e.box;
  // Press and release wait in the queue together and are handled by one poll, which must still
  // count as one click.
  pushClick(int(play.center().x), int(play.center().y), true);
  pushClick(int(play.center().x), int(play.center().y), false);
  f->frontend().pollEvents(world);
  EXPECT_EQ(menu.clicks, 1);
  // A click beside every button presses none.
  pushClick(20, 20, true);
  pushClick(20, 20, false);
  f->frontend().pollEvents(world);
  EXPECT_EQ(menu.clicks, 1);
}

TEST(Input, AClickWhereAButtonWasBeforeItWentPressesNothing) {
  KH_FIXTURE(f);
  std::string error;
  ASSERT_TRUE(f->resize(1280, 720, error)) << error;
  engine::World world;
  StandInMenu menu;
  buildMenu(world, menu);
  world.step(1.0 / 60);
  f->frontend().draw(world);
  UiBox play;
  for (const auto& e : f->frontend().ui().elements)
    if (e.component == menu.play) play = e.box;
  // The World moves on without a new frame drawn: the button is gone.
  world.destroy(menu.play->gameObject());
  // No draw follows, so the click below is aimed with a box from a layout older than the button's
  // end.
  world.step(1.0 / 60);
  pushClick(int(play.center().x), int(play.center().y), true);
  pushClick(int(play.center().x), int(play.center().y), false);
  f->frontend().pollEvents(world);
  EXPECT_EQ(menu.clicks, 0);
  for (const auto& e : f->frontend().ui().elements)
    EXPECT_NE(e.object->name(), "Play") << "the layout still holds the destroyed button";
}

TEST(Input, WHeldWalksTheCharacterForwardAndLettingGoStopsIt) {
  KH_FIXTURE(f);
  engine::World* world = f->match(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  auto* character = InputMapper::localCharacter(*world);
  ASSERT_NE(character, nullptr);
  // Taken before the key goes down, so that the walk is measured along the direction the character
  // faced at the start.
  const engine::Vec3 forward = character->transform().forward();
  const engine::Vec3 start = playerPosition(*world);
  pushKey(SDL_SCANCODE_W, true);
  // Input takes two stages: the poll hands the event to the world, and the steps after it move the
  // character.
  f->frontend().pollEvents(*world);
  f->step(0.5);
  const engine::Vec3 walked = playerPosition(*world);
  EXPECT_GT((walked - start).dot(forward), 0.2f);
  pushKey(SDL_SCANCODE_W, false);
  f->frontend().pollEvents(*world);
  // Allows 18 frames for coming to rest before the position is sampled; the next 18 must then show
  // almost no movement.
  f->step(0.3);
  const engine::Vec3 stopped = playerPosition(*world);
  f->step(0.3);
  EXPECT_LT(travelled(stopped, playerPosition(*world)), 0.02f);
}

TEST(Input, LosingTheFocusLetsGoOfHeldKeysAndMinimisingPausesTheWorld) {
  KH_FIXTURE(f);
  engine::World* world = f->match(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  pushKey(SDL_SCANCODE_W, true);
  f->frontend().pollEvents(*world);
  f->step(1.0 / 60);
  auto& input = world->requireSystem<engine::InputSystem>();
  EXPECT_TRUE(input.getKey(engine::Key::W));
  // No key-up for W is pushed, so losing the focus is the only thing that can release it.
  pushWindow(SDL_WINDOWEVENT_FOCUS_LOST);
  f->frontend().pollEvents(*world);
  f->step(1.0 / 60);
  EXPECT_FALSE(input.getKey(engine::Key::W)) << "W stayed held after the window lost focus";
  const engine::Vec3 at = playerPosition(*world);
  f->step(0.3);
  EXPECT_LT(travelled(at, playerPosition(*world)), 0.05f);

  pushWindow(SDL_WINDOWEVENT_MINIMIZED);
  f->frontend().pollEvents(*world);
  // Checked without a step in between, because the poll itself has to pause the world.
  EXPECT_TRUE(world->applicationPaused());
  EXPECT_TRUE(f->frontend().minimised());
  // Also puts the shared world back to running for the tests that come after.
  pushWindow(SDL_WINDOWEVENT_RESTORED);
  pushWindow(SDL_WINDOWEVENT_FOCUS_GAINED);
  f->frontend().pollEvents(*world);
  EXPECT_FALSE(world->applicationPaused());
  EXPECT_FALSE(f->frontend().minimised());
}

TEST(Input, AClickTapsTheDoorUnderTheCrosshair) {
  KH_FIXTURE(f);
  engine::World* world = f->match(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  std::string error;
  ASSERT_TRUE(f->resize(1280, 720, error)) << error;
  engine::Camera* camera = engine::Camera::main(*world);
  ASSERT_NE(camera, nullptr);
  auto& physics = world->requireSystem<engine::PhysicsWorld>();
  // The nearest door the camera sees without anything in between.
  engine::GameObject* door = nullptr;
  float best = 1e9f;
  for (engine::GameObject* d : world->findObjectsWithTag("Door")) {
    const engine::Vec3 eye = camera->transform().position();
    const engine::Vec3 centre =
        d->transform().position() + d->transform().right() * 0.45f + engine::Vec3{0, 1.6f, 0};
    const engine::Vec3 to = centre - eye;
    auto hit = physics.raycast(eye, to.normalized(), to.length() + 0.5f);
    if (hit && hit->gameObject && hit->gameObject->transform().isChildOf(d->transform()) &&
        to.length() < best) {
      best = to.length();
      door = d;
    }
    if (hit && hit->gameObject == d && to.length() < best) {
      best = to.length();
      door = d;
    }
  }
  ASSERT_NE(door, nullptr) << "no door in sight of the spawn";
  const engine::Vec3 eye = camera->transform().position();
  f->aim(door->transform().position() + door->transform().right() * 0.45f +
         engine::Vec3{0, 1.6f, 0} - eye);
  f->step(1.0 / 60);
  f->frontend().draw(*world);

  std::vector<engine::FingerTap> taps;
  auto& input = world->requireSystem<engine::InputSystem>();
  const auto id = input.onFingerTap().add([&](const engine::FingerTap& t) { taps.push_back(t); });
  // The first click takes the pointer for looking; the next one taps under the crosshair.
  pushClick(900, 200, true);
  pushClick(900, 200, false);
  f->frontend().pollEvents(*world);
  f->step(1.0 / 60);
  EXPECT_TRUE(f->frontend().input().pointerCaptured());
  EXPECT_TRUE(taps.empty());
  pushClick(900, 200, true);
  f->frontend().pollEvents(*world);
  f->step(1.0 / 60);
  pushClick(900, 200, false);
  f->frontend().pollEvents(*world);
  f->step(1.0 / 60);
  input.onFingerTap().remove(id);
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_NEAR(taps[0].startPosition.x, 640, 1);
  EXPECT_NEAR(taps[0].startPosition.y, 360, 1);
  const engine::Ray ray = camera->screenPointToRay(taps[0].startPosition);
  auto hit = physics.raycast(ray, 20);
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->gameObject == door || hit->gameObject->transform().isChildOf(door->transform()))
      << "the tap's ray hit " << hit->gameObject->name();
  // Escape frees the pointer, reaches the game and opens the pause menu; again, it closes it.
  auto pauseShown = [&] {
    f->frontend().draw(*world);
    for (const auto& e : f->frontend().ui().elements)
      if (e.object->name() == "ResumeButton") return true;
    return false;
  };
  EXPECT_FALSE(pauseShown());
  for (bool paused : {true, false}) {
    pushKey(SDL_SCANCODE_ESCAPE, true);
    f->frontend().pollEvents(*world);
    f->step(1.0 / 60);
    EXPECT_FALSE(f->frontend().input().pointerCaptured());
    EXPECT_TRUE(input.getKey(engine::Key::Escape));
    pushKey(SDL_SCANCODE_ESCAPE, false);
    f->frontend().pollEvents(*world);
    f->step(1.0 / 60);
    EXPECT_EQ(pauseShown(), paused);
  }
  // A finger taps where it first touched, as on a phone: a touch that lands on the door a little
  // off the centre and slides a few pixels before it lifts.
  taps.clear();
  const auto tapId =
      input.onFingerTap().add([&](const engine::FingerTap& t) { taps.push_back(t); });
  pushFinger(SDL_FINGERDOWN, 3, 700 / 1280.0f, 330 / 720.0f);
  pushFinger(SDL_FINGERMOTION, 3, 703 / 1280.0f, 332 / 720.0f);
  f->frontend().pollEvents(*world);
  f->step(1.0 / 60);
  pushFinger(SDL_FINGERUP, 3, 703 / 1280.0f, 332 / 720.0f);
  f->frontend().pollEvents(*world);
  f->step(1.0 / 60);
  input.onFingerTap().remove(tapId);
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_NEAR(taps[0].startPosition.x, 700, 1);
  EXPECT_NEAR(taps[0].startPosition.y, 720 - 330, 1);  // the World counts from the bottom
}

TEST(Input, ADragOnTheLeftHalfOfATouchScreenWalks) {
  KH_FIXTURE(f);
  engine::World* world = f->match(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  auto* character = InputMapper::localCharacter(*world);
  const engine::Vec3 forward = character->transform().forward();
  const engine::Vec3 start = playerPosition(*world);
  pushFinger(SDL_FINGERDOWN, 7, 0.2f, 0.7f);
  // Screen y grows downwards, so going from 0.7 to 0.55 is an upward drag, 108 pixels in a window
  // 720 high. It has to walk the character forward.
  pushFinger(SDL_FINGERMOTION, 7, 0.2f, 0.55f);
  f->frontend().pollEvents(*world);
  f->step(0.5);
  EXPECT_GT((playerPosition(*world) - start).dot(forward), 0.2f);
  // Lifts the same finger id where the drag ended; this alone must stop the walk.
  pushFinger(SDL_FINGERUP, 7, 0.2f, 0.55f);
  f->frontend().pollEvents(*world);
  f->step(0.3);
  const engine::Vec3 stopped = playerPosition(*world);
  f->step(0.3);
  EXPECT_LT(travelled(stopped, playerPosition(*world)), 0.02f);
}

TEST(Input, AnArrivingCharacterIsTurnedFromTheWallIntoTheRoomUnlessThePersonLooks) {
  KH_FIXTURE(f);
  engine::World* world = f->match(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  engine::Camera* camera = engine::Camera::main(*world);
  ASSERT_NE(camera, nullptr);
  auto& physics = world->requireSystem<engine::PhysicsWorld>();
  auto ahead = [&] {
    engine::Vec3 forward = camera->transform().forward();
    forward.y = 0;
    auto hit = physics.raycast(camera->transform().position(), forward.normalized(), 20,
                               engine::kDefaultRaycastLayers, engine::TriggerQuery::Ignore);
    return hit ? hit->distance : 20.0f;
  };
  // Face the nearest wall, as a spawn point may leave a character.
  engine::Vec3 wall;
  float nearest = 1e9f;
  for (int i = 0; i < 36; ++i) {
    const float a = float(i) * 10 * engine::kDegToRad;
    const engine::Vec3 dir{std::sin(a), 0, std::cos(a)};
    auto hit = physics.raycast(camera->transform().position(), dir, 20,
                               engine::kDefaultRaycastLayers, engine::TriggerQuery::Ignore);
    if (hit && hit->distance < nearest) nearest = hit->distance, wall = dir;
  }
  ASSERT_LT(nearest, 2.5f) << "no wall near the spawn";
  for (bool personLooks : {true, false}) {
    SCOPED_TRACE(personLooks ? "the person looks" : "nobody looks");
    f->aim(wall);
    const float before = ahead();
    ASSERT_LT(before, 2.5f);
    ArrivalView arrival;  // sees the character for the first time
    for (int i = 0; i < 60; ++i) {
      arrival.update(*world);
      if (personLooks) arrival.lookedAround();
      f->step(1.0 / 60);
    }
    EXPECT_FALSE(arrival.turning());
    if (personLooks)
      EXPECT_FLOAT_EQ(ahead(), before);
    else
      EXPECT_GE(ahead(), 3.5f) << "still facing a wall " << ahead() << " m away";
  }
}

TEST(Input, MouseLookTurnsByTheGamesSensitivityOnce) {
  KH_FIXTURE(f);
  engine::World* world = f->match(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  auto* character = InputMapper::localCharacter(*world);
  auto* camera = engine::Camera::main(*world);
  ASSERT_TRUE(character && camera);
  auto* controller = camera->gameObject().getComponent<kit::CameraController>();
  ASSERT_NE(controller, nullptr);
  pushClick(640, 360, true);  // into the world: the pointer is taken
  pushClick(640, 360, false);
  f->frontend().pollEvents(*world);
  ASSERT_TRUE(f->frontend().input().pointerCaptured());
  for (float multiplier : {1.0f, 2.0f}) {
    character->setLookSensitivityMultiplier(multiplier);
    const float before = character->transform().eulerAngles().y;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = 40;
    SDL_PushEvent(&e);
    f->frontend().pollEvents(*world);
    f->step(1.0 / 60);
    float turned = character->transform().eulerAngles().y - before;
    if (turned < -180) turned += 360;
    EXPECT_NEAR(turned, 40 * controller->sensitivity() * multiplier, 0.01f);
  }
  f->frontend().input().releasePointer(*world);
}

// Clicks the centre of the shown, interactable button of that name, as the last frame drew it.
bool clickButton(ClientFixture& f, engine::World& world, const std::string& name) {
  f.frontend().draw(world);
  for (const auto& e : f.frontend().ui().elements)
    if (e.kind == UiKind::Button && e.interactable && e.object->name() == name) {
      pushClick(int(e.box.center().x), int(e.box.center().y), true);
      pushClick(int(e.box.center().x), int(e.box.center().y), false);
      f.frontend().pollEvents(world);
      return true;
    }
  return false;
}

TEST(Input, AGhostMatchFromTheMenusClicksThroughTheEscapeAndBackToTheMenu) {
  KH_FIXTURE(f);
  engine::World* world = f->freshMenu(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  std::string error;
  ASSERT_TRUE(f->resize(1280, 720, error)) << error;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      f->frontend().updateInput(*world, 1.0 / 60);
      f->stepMenu(1.0 / 60);
    }
  };
  // The terms are asked once per save folder.
  if (clickButton(*f, *world, "AcceptTerms")) frames(12);
  for (const char* name : {"Mode_Ghost", "Map_Veldmoor", "PlayOffline"}) {
    ASSERT_TRUE(clickButton(*f, *world, name)) << "no " << name << " to click";
    frames(12);
  }
  for (int i = 0; i < 900 && !InputMapper::localCharacter(*world); ++i) frames(1);
  ASSERT_NE(InputMapper::localCharacter(*world), nullptr) << "no player in the house";
  EXPECT_NE(world->activeSceneIndex(), 0);
  // The game's own bot plays the match through the World's input, while the window draws.
  {
    engine::World::Scope scope(*world);
    bots::installObjectiveBot(*world, 0, 1);
  }
  auto* bot = world->system<bots::ObjectiveBot>();
  ASSERT_NE(bot, nullptr);
  for (int i = 0; i < 60 * 60 * 6 && !bot->escaped(); ++i) {
    frames(1);
    if (i % 600 == 0) f->frontend().draw(*world);
  }
  ASSERT_TRUE(bot->escaped()) << "no escape in 6 minutes; last: " << bot->activity() << " ("
                              << bot->lastSetback() << ")";
  frames(60);
  // The summary, once the advertisement the game shows meanwhile is closed: its green title.
  ClientFixture::closeAds(*world);
  frames(2);
  f->frontend().draw(*world);
  const Image summary = f->frontend().capture();
  keepShot(summary, "game_over_desktop");
  int green = 0;
  for (int y = 0; y < summary.height; ++y)
    for (int x = 0; x < summary.width; ++x) {
      const std::uint8_t* p = summary.pixel(x, y);
      green += p[1] > 180 && p[0] < 90 && p[2] < 90;
    }
  EXPECT_GT(green, 40) << "no green title on the summary";
  ASSERT_TRUE(clickButton(*f, *world, "MainMenuButton")) << "no summary to leave";
  frames(300);
  EXPECT_EQ(world->activeSceneIndex(), 0);
}

}  // namespace
}  // namespace kh::client::testing
