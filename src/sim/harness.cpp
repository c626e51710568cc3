/*
 * Builds a set of Worlds, optionally with a simulated network and a relay, and drives them all
 * from one round counter. Each round moves the network and relay to the new time, calls the hook,
 * then steps the peers in order. Connecting, joining and waiting all work by running such rounds,
 * so they use up virtual time rather than real time. The match seed feeds separate derived seeds
 * for the peers, the network and the relay's tokens.
 */
#include "sim/harness.h"

#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "engine/core/random.h"

namespace kh::sim {
namespace {
std::filesystem::path makeTemporaryRoot(std::uint64_t seed) {
  auto base = std::filesystem::temp_directory_path();
  // The seed keeps names readable; the counter keeps parallel harnesses apart.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto candidate = base / ("keyhouse-sim-" + std::to_string(seed) + "-" +
                             std::to_string(::getpid()) + "-" + std::to_string(attempt));
    std::error_code ec;
    // True only when this call made the folder. An existing one or an error moves on to the next
    // number, so a folder is never shared with an earlier harness.
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("cannot create a temporary folder for the harness");
}
}  // namespace

std::uint64_t Harness::peerSeed(std::uint64_t matchSeed, int index) {
  // Peer 0 uses number 1, the same numbering as a Session's Worlds.
  return engine::Random::derive(matchSeed, static_cast<std::uint64_t>(index) + 1);
}

Harness::Harness(HarnessOptions options) : options_(std::move(options)) {
  if (options_.peers < 1) throw std::invalid_argument("a harness needs at least one peer");
  if (options_.frameRate <= 0) throw std::invalid_argument("frame rate must be positive");
  std::filesystem::path root = options_.dataRoot;
  if (root.empty()) {
    root = makeTemporaryRoot(options_.matchSeed);
    // Remembered only for a folder made here; the destructor therefore never deletes a dataRoot
    // the caller gave.
    createdRoot_ = root;
  }
  if (options_.withRelay) {
    auto networkOptions = options_.networkOptions;
    // linkConditions replaces whatever defaultConditions the caller put in networkOptions.
    networkOptions.defaultConditions = options_.linkConditions;
    network_ = std::make_unique<relay::SimNetwork>(
        engine::Random::derive(options_.matchSeed, 0x6e6574), networkOptions);
    serverTransport_ = network_->createServer();
    auto config = options_.relayConfig;
    // Zero means "derive it from the match seed"; another value is kept as given.
    if (config.tokenSeed == 0)
      config.tokenSeed = engine::Random::derive(options_.matchSeed, 0x746f6b);
    relay_ = std::make_unique<relay::RelayCore>(*serverTransport_, config);
  }
  for (int i = 0; i < options_.peers; ++i) {
    auto folder = root / ("peer-" + std::to_string(i));
    std::filesystem::create_directories(folder);
    folders_.push_back(folder);
    engine::World::Options worldOptions;
    worldOptions.seed = peerSeed(options_.matchSeed, i);
    worldOptions.name = "peer-" + std::to_string(i);
    worldOptions.templates = options_.templates;
    worldOptions.scenes = options_.scenes;
    worldOptions.persistentDataPath = folder.string();
    peers_.push_back(std::make_unique<engine::World>(std::move(worldOptions)));
    if (network_) {
      auto transport = network_->createClient();
      // The link id is read before the transport is moved into the peer's network system.
      links_.push_back(transport->link());
      peers_.back()->addSystem<relay::NetworkSystem>(std::move(transport));
    }
  }
}

Harness::~Harness() {
  // The order matters: the peers own transports made by the network, and the relay holds a
  // reference to the server transport. Left to the members' reverse declaration order, the network
  // would go before the peers.
  peers_.clear();
  relay_.reset();
  serverTransport_.reset();
  network_.reset();
  if (!createdRoot_.empty() && options_.removeDataRootOnExit) {
    // A folder that cannot be removed is left behind, as a destructor must not throw a filesystem
    // error.
    std::error_code ec;
    std::filesystem::remove_all(createdRoot_, ec);
  }
}

void Harness::stepRound() {
  // Counted first, so the first round at 60 frames per second runs at 1/60 s, not 0, and round 90
  // at 1.5 s.
  ++rounds_;
  // Derived from the round count so that long runs do not drift.
  now_ = static_cast<double>(rounds_) / options_.frameRate;
  if (network_) {
    network_->advanceTo(now_);
    relay_->tick(now_);
  }
  if (beforeRound_) beforeRound_(now_);
  double frame = 1.0 / options_.frameRate;
  for (auto& world : peers_) world->step(frame);
}

relay::Client* Harness::client(int index) {
  auto* system = peer(index).system<relay::NetworkSystem>();
  return system ? &system->client() : nullptr;
}

bool Harness::connectAll(double timeoutSeconds) {
  if (!network_) return false;
  relay::AppSettings settings;
  settings.serverAddress = std::string(relay::SimNetwork::kDefaultServerAddress);
  // Clients already connected are skipped, and a refused connect ends the call at once, leaving
  // the earlier ones as they are.
  for (int i = 0; i < peerCount(); ++i)
    if (!client(i)->isConnected() && !client(i)->connect(settings)) return false;
  return runUntil(
      [&] {
        for (int i = 0; i < peerCount(); ++i)
          if (!client(i)->isConnectedAndReady()) return false;
        return true;
      },
      timeoutSeconds);
}

bool Harness::joinAll(const std::string& room, const relay::RoomOptions& options,
                      double timeoutSeconds) {
  if (!network_) return false;
  for (int i = 0; i < peerCount(); ++i) {
    // The timeout applies to each wait separately: four peers with 5 s may take up to 25 s of
    // virtual time, counting the last wait below.
    if (!client(i)->joinOrCreateRoom(room, options)) return false;
    // One after another, so that the first one's room exists before the next asks for it.
    if (!runUntil([&] { return client(i)->inRoom(); }, timeoutSeconds)) return false;
  }
  return runUntil(
      [&] {
        // A peer being in the room does not mean the others have seen it, hence this second wait.
        // The count must match exactly, so an extra active player also keeps it from succeeding.
        for (int i = 0; i < peerCount(); ++i) {
          const auto* current = client(i)->currentRoom();
          if (!current || current->activePlayerCount() != peerCount()) return false;
        }
        return true;
      },
      timeoutSeconds);
}

void Harness::run(double seconds) {
  // Rounds to the nearest whole frame: at 60 frames per second, 0.02 s is 1.2 frames and runs one,
  // while 0.005 s runs none.
  auto rounds = static_cast<std::uint64_t>(seconds * options_.frameRate + 0.5);
  for (std::uint64_t i = 0; i < rounds; ++i) stepRound();
}

bool Harness::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  auto rounds = static_cast<std::uint64_t>(timeoutSeconds * options_.frameRate + 0.5);
  for (std::uint64_t i = 0; i < rounds; ++i) {
    stepRound();
    if (done()) return true;
  }
  // After a full timeout this asks a second time about the same state, so `done` must bear being
  // called again without a round between.
  return done();
}

}  // namespace kh::sim
