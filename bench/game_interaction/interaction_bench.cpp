// Figures for one tap of the local player in the Veldmoor house, two peers in one room on the
// in-process relay: the camera ray alone, a tap on a wall (ray and the escape check), a tap on a
// locked door (ray, the lock test, the help message and the locked sound) and a tap on the
// running generator (ray, the rules and the four messages it sends: the room flag, the removal
// of the buffered call, the buffered call and the notice). The network is drained, untimed,
// for a second every 64 taps; what the relay receives per tap is counted once, untimed, against
// a window of as many frames without taps.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/input/input_system.h"
#include "engine/render/camera.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/core/network_catalogue.h"
#include "game/net/game_content.h"
#include "game/world/door_handler.h"
#include "game/world/escape_machinery.h"
#include "game/world/interaction_handler.h"
#include "menu_start.h"
#include "relay/room/relay_core.h"
#include "relay/transport/sim_network.h"
#include "sim/harness.h"

namespace kh::game {
namespace {

// 64 taps a second: far more than a hand, well within what the relay lets a client send.
constexpr int kDrainEvery = 64;
constexpr double kDrainSeconds = 1.0;

struct House {
  GameContent content = buildGameContent({.mapsDir = std::string(KEYHOUSE_SOURCE_DIR) + "/maps"});
  std::unique_ptr<sim::Harness> harness;

  House() {
    harness = std::make_unique<sim::Harness>(sim::HarnessOptions{
        .peers = 2, .matchSeed = 7, .templates = content.templates, .scenes = content.scenes});
    bench::showStartMenus(*harness, false);
    for (int i = 0; i < 2; ++i) {
      bench::pressPlay(*harness, i, 2, "p" + std::to_string(i));
      harness->runUntil([&] { return hands() != nullptr && harness->client(i)->inRoom(); }, 10);
    }
    harness->run(1.0);
  }

  engine::World& world() { return harness->peer(0); }
  InteractionHandler* hands() {
    for (auto* s : world().findObjectsOfType<SyncPlayer>())
      if (s->isLocalPlayer()) return s->getComponent<InteractionHandler>();
    return nullptr;
  }
  // Puts the local player's eye `distance` in front of the object, looking at `at`.
  void lookAt(engine::GameObject& object, float distance, engine::Vec3 at) {
    engine::Transform& eye = engine::Camera::main(world())->transform();
    eye.setPosition(at + object.transform().forward() * distance);
    eye.lookAt(at);
  }
};

House& house() {
  static House h;
  return h;
}

// Taps the screen centre; `aim` puts the eye in place (again after the frames of a drain, in
// which the camera follows the character).
// What the relay receives for `taps` taps, less what it receives anyway in as many frames.
struct Traffic {
  double messages = 0, bytes = 0, refused = 0;
};
Traffic trafficOf(House& h, InteractionHandler& hands, const engine::FingerTap& tap, int taps,
                  const std::function<void()>& aim) {
  auto window = [&](int n) {
    h.harness->run(kDrainSeconds);
    aim();
    const relay::RelayStats before = h.harness->relay()->stats();
    for (int i = 0; i < n; ++i) hands.handleFingerTap(tap);
    h.harness->client(0)->flush();
    for (int round = 0; round < 3; ++round) h.harness->stepRound();
    const relay::RelayStats after = h.harness->relay()->stats();
    return Traffic{static_cast<double>(after.messagesIn - before.messagesIn),
                   static_cast<double>(after.bytesIn - before.bytesIn),
                   static_cast<double>(after.refused - before.refused)};
  };
  const Traffic quiet = window(0);
  const Traffic busy = window(taps);
  return {(busy.messages - quiet.messages) / taps, (busy.bytes - quiet.bytes) / taps,
          (busy.refused - quiet.refused) / taps};
}

// Taps the screen centre; `aim` puts the eye in place (again after the frames of a drain, in
// which the camera follows the character). "on_target" is 1 when the ray meets an object of the
// target's name; with `sends`, the relay's messages, bytes and refusals per tap are counted
// first, untimed.
void tapLoop(benchmark::State& state, const std::function<void()>& aim, bool sends,
             std::string_view target) {
  House& h = house();
  InteractionHandler& hands = *h.hands();
  engine::World::Scope scope(h.world());
  aim();
  engine::Camera* camera = engine::Camera::main(h.world());
  const engine::Vec2 pixel{camera->pixelWidth() / 2.0f, camera->pixelHeight() / 2.0f};
  auto hit = hands.target(pixel);
  state.counters["on_target"] = hit && hit->gameObject->name() == target ? 1 : 0;
  const engine::FingerTap tap{0, pixel, pixel};
  if (sends) {
    const Traffic traffic = trafficOf(h, hands, tap, kDrainEvery, aim);
    state.counters["messages_per_tap"] = traffic.messages;
    state.counters["bytes_per_tap"] = traffic.bytes;
    state.counters["refused_per_tap"] = traffic.refused;
    aim();
  }
  std::int64_t taps = 0;
  for (auto _ : state) {
    hands.handleFingerTap(tap);
    if (sends && ++taps % kDrainEvery == 0) {
      state.PauseTiming();
      h.harness->client(0)->flush();
      h.harness->run(kDrainSeconds);
      aim();
      state.ResumeTiming();
    }
  }
}

void BM_TapRay(benchmark::State& state) {
  House& h = house();
  auto& generator = h.world().findObjectOfType<GeneratorHandler>()->gameObject();
  h.lookAt(generator, 1.5f, generator.transform().position());
  engine::Camera* camera = engine::Camera::main(h.world());
  const engine::Vec2 pixel{camera->pixelWidth() / 2.0f, camera->pixelHeight() / 2.0f};
  InteractionHandler& hands = *h.hands();
  int hits = 0;
  for (auto _ : state) hits += hands.target(pixel).has_value();
  state.counters["hit_ratio"] = hits / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TapRay);

void BM_TapWall(benchmark::State& state) {
  House& h = house();
  // From in front of the generator, the first wall within reach around the eye.
  auto& generator = h.world().findObjectOfType<GeneratorHandler>()->gameObject();
  const engine::Vec3 eye =
      generator.transform().position() + generator.transform().forward() * 1.5f;
  auto& physics = *h.world().system<engine::PhysicsWorld>();
  engine::Vec3 wall = eye + generator.transform().forward();
  for (int degrees = 0; degrees < 360; degrees += 10) {
    const engine::Vec3 dir =
        engine::Quat::angleAxis(static_cast<float>(degrees), engine::Vec3::up()) *
        engine::Vec3::forward();
    auto hit =
        physics.raycast(eye, dir, InteractionHandler::kReach, InteractionHandler::kSearchMask);
    if (hit && hit->gameObject->name() == "Wall") {
      wall = hit->point;
      break;
    }
  }
  auto aim = [&] {
    engine::Transform& camera = engine::Camera::main(h.world())->transform();
    camera.setPosition(eye);
    camera.lookAt(wall);
  };
  tapLoop(state, aim, false, "Wall");
}
BENCHMARK(BM_TapWall);

void BM_TapLockedDoor(benchmark::State& state) {
  House& h = house();
  DoorHandler* red = nullptr;
  for (auto& ref : h.world().findObjectOfType<DoorsController>()->doors)
    if (ref->doorType == map::DoorType::RedDoor) red = ref.get();
  const engine::Vec3 leaf = red->transform().transformPoint({0.45f, 1.1f, 0});
  tapLoop(
      state, [&] { h.lookAt(red->gameObject(), 1.2f, leaf); }, true, red->gameObject().name());
}
BENCHMARK(BM_TapLockedDoor);

void BM_TapGenerator(benchmark::State& state) {
  House& h = house();
  {
    engine::World::Scope scope(h.world());
    GameManager::instance(h.world()).setPropertyBool(true, item_flags::Fuel);
    h.harness->run(0.5);
  }
  auto& generator = h.world().findObjectOfType<GeneratorHandler>()->gameObject();
  tapLoop(
      state, [&] { h.lookAt(generator, 1.5f, generator.transform().position()); }, true,
      "Generator");
}
BENCHMARK(BM_TapGenerator);

}  // namespace
}  // namespace kh::game

BENCHMARK_MAIN();
