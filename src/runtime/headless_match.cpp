#include "runtime/headless_match.h"

#include <cmath>
#include <iostream>

#include "game/actors/spawn_manager.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "relay/transport/sim_network.h"
#include "runtime/link_watch.h"
#include "runtime/paths.h"
#include "runtime/session.h"

namespace kh::runtime {

// The peers of the match and how their time passes.
class HeadlessMatch::Peers {
 public:
  virtual ~Peers() = default;
  virtual int count() = 0;
  virtual engine::World& peer(int index) = 0;
  virtual relay::Client* client(int index) = 0;
  virtual double now() = 0;
  virtual double frameSeconds() = 0;
  // Runs for `seconds`, calling `afterRound` after every frame of the peers.
  virtual void advance(double seconds, const std::function<void()>& afterRound) = 0;
  virtual sim::Harness* harness() { return nullptr; }
};

namespace {

// The in-process relay and the peers in virtual time, a frame of every peer per round.
class VirtualPeers final : public HeadlessMatch::Peers {
 public:
  VirtualPeers(const HeadlessOptions& options, const game::GameContent& content, int peers)
      : harness_({.peers = peers,
                  .matchSeed = options.seed,
                  .templates = content.templates,
                  .scenes = content.scenes,
                  .withRelay = true}) {}
  int count() override { return harness_.peerCount(); }
  engine::World& peer(int index) override { return harness_.peer(index); }
  relay::Client* client(int index) override { return harness_.client(index); }
  double now() override { return harness_.now(); }
  double frameSeconds() override { return harness_.frameSeconds(); }
  void advance(double seconds, const std::function<void()>& afterRound) override {
    auto rounds = static_cast<long>(seconds / harness_.frameSeconds() + 0.5);
    for (long r = 0; r < rounds; ++r) {
      harness_.stepRound();
      afterRound();
    }
  }
  sim::Harness* harness() override { return &harness_; }

 private:
  sim::Harness harness_;
};

// A relay program over UDP, the peers on the wall clock.
class RealTimePeers final : public HeadlessMatch::Peers {
 public:
  RealTimePeers(const HeadlessOptions& options, const game::GameContent& content)
      : session_({.dataDir = options.dataDir,
                  .scenes = content.scenes,
                  .templates = content.templates,
                  .remoteService = options.remoteService,
                  .seed = options.seed}) {}
  Session& session() { return session_; }
  int count() override { return session_.worldCount(); }
  engine::World& peer(int index) override { return session_.world(index); }
  relay::Client* client(int index) override { return session_.client(index); }
  double now() override { return session_.now(); }
  double frameSeconds() override { return session_.frameSeconds(); }
  void advance(double seconds, const std::function<void()>& afterRound) override {
    session_.runUntil(
        [&] {
          afterRound();
          return false;
        },
        seconds);
  }

 private:
  Session session_;
};

std::string profileOf(const std::string& name) {
  return "headless-" + name;
}

double matchSeconds(double t) {
  return std::round(t * 1000.0) / 1000.0;
}

}  // namespace

HeadlessMatch::HeadlessMatch(HeadlessOptions options, Sink sink)
    : options_(std::move(options)), sink_(std::move(sink)), record_(options_.expectedPlayers) {}

HeadlessMatch::~HeadlessMatch() {
  // The watches listen to clients that the peers own.
  watches_.clear();
  peers_.reset();
}

std::unique_ptr<HeadlessMatch> HeadlessMatch::create(HeadlessOptions options,
                                                     const game::GameContent& content, Sink sink,
                                                     std::string& error) {
  const int peers = options.offline ? 1 : options.peers;
  const bool external = !options.relayAddress.empty() && !options.offline;
  if (peers < 1) {
    error = "a match needs at least one peer";
    return nullptr;
  }
  if (!content.scenes || content.scenes->indexOf(options.map) < 0) {
    error = "no map scene '" + options.map + "'";
    return nullptr;
  }
  if (external && options.dataDir.empty()) {
    error = "a match against a relay program needs a data folder";
    return nullptr;
  }
  std::unique_ptr<HeadlessMatch> match(new HeadlessMatch(std::move(options), std::move(sink)));
  const HeadlessOptions& opts = match->options_;
  for (int i = 0; i < peers; ++i) {
    const auto index = static_cast<std::size_t>(i);
    std::string name = index < opts.names.size() && !opts.names[index].empty()
                           ? opts.names[index]
                           : "Player" + std::to_string(i + 1);
    if (external && !isProfileName(profileOf(name))) {
      error = "the name '" + name + "' cannot name a save folder (letters, digits, '-', '_', '.')";
      return nullptr;
    }
    match->names_.push_back(std::move(name));
  }

  auto diagnostics = opts.diagnostics;
  if (!diagnostics) diagnostics = [](std::string_view text) { std::cerr << text << '\n'; };
  try {
    if (external) {
      auto realTime = std::make_unique<RealTimePeers>(opts, content);
      for (const auto& name : match->names_) realTime->session().addWorld(profileOf(name));
      match->peers_ = std::move(realTime);
    } else {
      match->peers_ = std::make_unique<VirtualPeers>(opts, content, peers);
    }
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }

  for (int i = 0; i < peers; ++i) {
    auto& world = match->peer(i);
    // Diagnostics apart from the match's lines.
    world.logger().sink = [diagnostics, name = world.name()](engine::Log::Level level,
                                                             std::string_view text) {
      if (level != engine::Log::Level::Info) diagnostics(name + ": " + std::string(text));
    };
    // A session prepares the Worlds it makes.
    if (!external) game::prepareWorld(world, opts.remoteService);
    auto* events = world.system<game::MatchEvents>();
    events->setPeerName(match->names_[static_cast<std::size_t>(i)]);
    events->setSink(match->sink_);
    if (auto* client = match->client(i))
      match->watches_.push_back(std::make_unique<LinkWatch>(world, *client));
    // The game's state is made with the start menu; the tuning goes in before its remote
    // configuration reads it.
    auto once = std::make_shared<engine::Signal<int>::Id>(0);
    *once = world.sceneLoaded().add([&world, once, countdown = opts.countdown](int index) {
      if (index != 0) return;
      world.sceneLoaded().remove(*once);
      engine::World::Scope scope(world);
      auto& gm = game::GameManager::instance(world);
      auto tuning = gm.tuning();
      tuning.countDownEnabled = countdown;
      gm.applyTuning(tuning);
    });
    world.loadScene(0);
  }
  return match;
}

bool HeadlessMatch::play(double duration, std::string& error) {
  game::StartMenuOptions choice;
  choice.online = !options_.offline;
  choice.mapId = options_.mapId;
  choice.connection.serverAddress =
      harness() ? std::string(relay::SimNetwork::kDefaultServerAddress) : options_.relayAddress;
  // Players press play one after another, half a second apart, as people would.
  constexpr double kArrivalGap = 0.5;
  double elapsed = 0;
  advance(peers_->frameSeconds());
  elapsed += peers_->frameSeconds();
  const int peers = peerCount();
  for (int i = 0; i < peers; ++i) {
    const auto index = static_cast<std::size_t>(i);
    choice.nickname = names_[index];
    choice.privateRoomName =
        index < options_.privateRooms.size() ? options_.privateRooms[index] : std::string();
    if (!game::playFromStartMenu(peer(i), choice)) {
      error = "the start menu did not load on " + choice.nickname;
      return false;
    }
    if (i + 1 < peers && elapsed + kArrivalGap <= duration) {
      advance(kArrivalGap);
      elapsed += kArrivalGap;
    }
  }
  if (duration > elapsed) advance(duration - elapsed);
  return true;
}

void HeadlessMatch::advance(double seconds) {
  // Looking at every peer's objects each frame would cost more than the frame; the moment the
  // match came together is known to a tenth of a second.
  constexpr double kObserveEvery = 0.1;
  peers_->advance(seconds, [this] {
    if (record_.met() || now() < nextObservation_) return;
    nextObservation_ = now() + kObserveEvery;
    record_.observe(now(), views());
  });
}

double HeadlessMatch::now() const {
  return peers_->now();
}

int HeadlessMatch::peerCount() const {
  return peers_->count();
}

engine::World& HeadlessMatch::peer(int index) {
  return peers_->peer(index);
}

relay::Client* HeadlessMatch::client(int index) {
  return peers_->client(index);
}

sim::Harness* HeadlessMatch::harness() {
  return peers_->harness();
}

std::vector<sim::PeerView> HeadlessMatch::views() {
  std::vector<sim::PeerView> out;
  for (int i = 0; i < peerCount(); ++i) {
    sim::PeerView view;
    view.peer = names_[static_cast<std::size_t>(i)];
    auto* client = this->client(i);
    const relay::Room* room = client && client->inRoom() ? client->currentRoom() : nullptr;
    if (room) {
      view.inRoom = true;
      view.room = room->name;
      view.actor = client->localActorNumber();
      view.master = client->isMasterClient();
      view.masterActor = room->masterActor;
      for (const auto& [actor, player] : room->players)
        if (!player.isInactive) view.roomActors.push_back(actor);
    }
    if (auto* spawner = peer(i).findObjectOfType<game::SpawnManager>())
      for (int actor : view.roomActors)
        if (spawner->characterOf(actor)) view.characterActors.push_back(actor);
    out.push_back(std::move(view));
  }
  return out;
}

sim::MatchVerdict HeadlessMatch::finish() {
  auto peerViews = views();
  record_.observe(now(), peerViews);
  auto verdict = record_.judgeEnd(peerViews);

  nlohmann::json perPeer = nlohmann::json::array();
  int inRoom = 0;
  int spawned = 0;
  for (int i = 0; i < peerCount(); ++i) {
    const auto& view = peerViews[static_cast<std::size_t>(i)];
    auto& world = peer(i);
    auto* spawner = world.findObjectOfType<game::SpawnManager>();
    const bool hasCharacter = spawner && spawner->myView();
    int characters = 0;
    if (spawner)
      for (int j = 0; j < spawner->playerCount(); ++j) characters += spawner->playerAt(j) ? 1 : 0;
    inRoom += view.inRoom ? 1 : 0;
    spawned += hasCharacter ? 1 : 0;
    perPeer.push_back({{"peer", view.peer},
                       {"scene", world.activeSceneName()},
                       {"in_room", view.inRoom},
                       {"room", view.room},
                       {"master", view.master},
                       {"actor", view.actor},
                       {"players", view.roomActors.size()},
                       {"characters", characters},
                       {"view_id", hasCharacter ? spawner->myView()->viewId() : 0},
                       {"frames", world.frameCount()}});
  }
  if (sink_)
    sink_({{"t", matchSeconds(now())},
           {"peer", "harness"},
           {"event", "summary"},
           {"map", options_.map},
           {"seed", options_.seed},
           {"countdown", options_.countdown},
           {"offline", options_.offline},
           {"peers_in_room", inRoom},
           {"peers_spawned", spawned},
           {"rooms", verdict.rooms},
           {"one_room", verdict.oneRoom},
           {"masters", verdict.masters},
           {"met_at", record_.met() ? nlohmann::json(matchSeconds(record_.metAt())) : nullptr},
           {"passed", verdict.passed},
           {"problems", verdict.problems},
           {"peers", perPeer}});
  return verdict;
}

}  // namespace kh::runtime
