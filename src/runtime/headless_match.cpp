#include "runtime/headless_match.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "engine/ui/controls.h"
#include "game/actors/player_enemy.h"
#include "game/actors/spawn_manager.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/net/quick_start.h"
#include "game/ui/chat_room.h"
#include "game/ui/skin_selector.h"
#include "game/ui/start_menu_content.h"
#include "game/ui/start_menu_play.h"
#include "game/ui/start_menu_screen.h"
#include "game/world/world_digest.h"
#include "kit/network_link.h"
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
  // May be null, so callers test the pointer before they ask it for a room or an actor number.
  virtual relay::Client* client(int index) = 0;
  virtual double now() = 0;
  virtual double frameSeconds() = 0;
  // Runs for `seconds`, calling `afterRound` after every frame of the peers; stops early when it
  // answers false.
  virtual void advance(double seconds, const std::function<bool()>& afterRound) = 0;
  // Null unless the peers run inside an in-process harness. pressPlay picks the server address by
  // it, and applyDrops needs it to reach the links.
  virtual sim::Harness* harness() { return nullptr; }
};

namespace {

// The in-process relay and the peers in virtual time, a frame of every peer per round.
class VirtualPeers final : public HeadlessMatch::Peers {
 public:
  VirtualPeers(const HeadlessOptions& options, const game::GameContent& content, int peers)
      : harness_({.peers = peers,
                  .matchSeed = options.seed,
                  .dataRoot = options.dataDir,
                  .templates = content.templates,
                  .scenes = content.scenes,
                  .withRelay = true}) {}
  int count() override { return harness_.peerCount(); }
  engine::World& peer(int index) override { return harness_.peer(index); }
  relay::Client* client(int index) override { return harness_.client(index); }
  double now() override { return harness_.now(); }
  double frameSeconds() override { return harness_.frameSeconds(); }
  void advance(double seconds, const std::function<bool()>& afterRound) override {
    auto rounds = static_cast<long>(seconds / harness_.frameSeconds() + 0.5);
    for (long r = 0; r < rounds; ++r) {
      harness_.stepRound();
      if (!afterRound()) return;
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
  void advance(double seconds, const std::function<bool()>& afterRound) override {
    // The answer is turned round: runUntil takes a condition for stopping, while afterRound
    // answers true to go on.
    session_.runUntil([&] { return !afterRound(); }, seconds);
  }

 private:
  Session session_;
};

// The save profile of a peer in a real-time session. create tests the result with isProfileName
// before the session gets a World under it.
std::string profileOf(const std::string& name) {
  return "headless-" + name;
}

// Rounds to whole milliseconds for the output lines, so 12.34567 is written as 12.346. Scheduling
// uses the unrounded time.
double matchSeconds(double t) {
  return std::round(t * 1000.0) / 1000.0;
}

// A number in seconds that is the whole of `text`.
bool parseSeconds(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // from_chars takes no leading blank or plus sign and ignores the locale. It stops at the first
  // character that does not fit, so "1.5s" fails on the end test, though `value` already holds
  // 1.5. It also reads "inf" and "nan", which the finite test turns away.
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Sixteen hex digits with leading zeros, so 255 gives 00000000000000ff. As text the digest keeps
// its 64 bits even in JSON readers that hold numbers as doubles.
std::string digestText(std::uint64_t digest) {
  std::ostringstream out;
  out << std::hex << std::setw(16) << std::setfill('0') << digest;
  return out.str();
}

// The modes parseSinglePlayerMode tries. A new mode must be added here as well as to the two
// switches below, or its name is refused on the command line.
constexpr SinglePlayerMode kModes[] = {SinglePlayerMode::Ghost, SinglePlayerMode::Easy,
                                       SinglePlayerMode::Normal, SinglePlayerMode::Hard,
                                       SinglePlayerMode::NightMare};

}  // namespace

// The one spelling of a mode, used both to match the option's text and to write the summary. The
// return after the switch is for a value outside the enumerators.
std::string_view singlePlayerModeName(SinglePlayerMode mode) {
  switch (mode) {
    case SinglePlayerMode::Ghost:
      return "Ghost";
    case SinglePlayerMode::Easy:
      return "Easy";
    case SinglePlayerMode::Normal:
      return "Normal";
    case SinglePlayerMode::Hard:
      return "Hard";
    case SinglePlayerMode::NightMare:
      return "NightMare";
  }
  return "Easy";
}

// The settings pressPlay copies into the game manager. Ghost and Easy differ only in ghostMode;
// from Easy to NightMare the speed climbs from 2 to 3.5 and the number of enemies from 1 to 3.
ModeValues singlePlayerModeValues(SinglePlayerMode mode) {
  switch (mode) {
    case SinglePlayerMode::Ghost:
      return {.ghostMode = true, .enemyAiSpeed = 2, .enemyNos = 1};
    case SinglePlayerMode::Easy:
      return {.ghostMode = false, .enemyAiSpeed = 2, .enemyNos = 1};
    case SinglePlayerMode::Normal:
      return {.ghostMode = false, .enemyAiSpeed = 2.5f, .enemyNos = 2};
    case SinglePlayerMode::Hard:
      return {.ghostMode = false, .enemyAiSpeed = 3, .enemyNos = 2};
    case SinglePlayerMode::NightMare:
      return {.ghostMode = false, .enemyAiSpeed = 3.5f, .enemyNos = 3};
  }
  return {};
}

// The match is exact and case-sensitive, so "easy" is refused. `mode` is written on success and
// `error` on failure, never both.
bool parseSinglePlayerMode(std::string_view text, SinglePlayerMode& mode, std::string& error) {
  for (SinglePlayerMode m : kModes)
    if (text == singlePlayerModeName(m)) {
      mode = m;
      return true;
    }
  error = "--mode wants Ghost, Easy, Normal, Hard or NightMare, got '" + std::string(text) + "'";
  return false;
}

// Turns "0,2.5" into the times 0 and 2.5. An empty part fails, so "", "1," and "1,,2" are refused.
// The times are gathered in a local list, and the caller's list is replaced only when the whole
// text is good.
bool parseJoinTimes(std::string_view text, std::vector<double>& times, std::string& error) {
  std::vector<double> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    double value = 0;
    if (!parseSeconds(part, value) || value < 0) {
      error = "--join-at wants seconds T1,T2,... (each a number, not negative), got '" +
              std::string(text) + "'";
      return false;
    }
    out.push_back(value);
    // Leaves before the next start is worked out: npos + 1 wraps to 0, which would read the text
    // again from its beginning.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  times = std::move(out);
  return true;
}

// Reads "Player1@30+5" as peer Player1, cut at 30 s and restored 5 s later. Without "+5"
// restoreAfter stays empty and the link stays cut. The first '@' ends the name, and an empty name
// is refused. Whether such a peer exists is checked in create, once the names are known.
bool parseLinkDrop(std::string_view text, LinkDrop& drop, std::string& error) {
  auto fail = [&] {
    error =
        "--drop wants PEER@T or PEER@T+D (a peer name, T seconds not negative, D seconds "
        "above 0), got '" +
        std::string(text) + "'";
    return false;
  };
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return fail();
  LinkDrop out;
  out.peer = std::string(text.substr(0, at));
  const std::string_view times = text.substr(at + 1);
  const std::size_t plus = times.find('+');
  // Without a plus sign substr gets npos as its length and takes the whole rest as T.
  if (!parseSeconds(times.substr(0, plus), out.at) || out.at < 0) return fail();
  if (plus != std::string_view::npos) {
    double after = 0;
    if (!parseSeconds(times.substr(plus + 1), after) || !(after > 0)) return fail();
    out.restoreAfter = after;
  }
  drop = std::move(out);
  return true;
}

bool parsePlaceValue(std::string_view option, std::string_view text, int& place, std::string& value,
                     std::string& error) {
  const std::size_t colon = text.find(':');
  const std::string_view peer = text.substr(0, colon);
  constexpr std::string_view kPrefix = "Player";
  int n = 0;
  bool ok = colon != std::string_view::npos && peer.size() == kPrefix.size() + 1 &&
            peer.starts_with(kPrefix);
  if (ok) {
    n = peer.back() - '0';
    ok = n >= 1 && n <= 4;
  }
  if (!ok) {
    error = std::string(option) + " wants PEER:VALUE with PEER Player1 to Player4 (the order of " +
            "pressing play), got '" + std::string(text) + "'";
    return false;
  }
  place = n;
  value = std::string(text.substr(colon + 1));
  return true;
}

namespace {

// "PEER@T:REST" with PEER a place; false when it is not.
bool parsePlaceTime(std::string_view text, int& place, double& at, std::string_view& rest) {
  const std::size_t atSign = text.find('@');
  if (atSign == std::string_view::npos) return false;
  std::string value;
  std::string ignored;
  if (!parsePlaceValue("", std::string(text.substr(0, atSign)) + ":", place, value, ignored))
    return false;
  const std::string_view times = text.substr(atSign + 1);
  const std::size_t colon = times.find(':');
  if (colon == std::string_view::npos || !parseSeconds(times.substr(0, colon), at) || at < 0)
    return false;
  rest = times.substr(colon + 1);
  return true;
}

}  // namespace

bool parseChatEntry(std::string_view text, ChatEntry& entry, std::string& error) {
  ChatEntry out;
  std::string_view rest;
  if (!parsePlaceTime(text, out.place, out.at, rest)) {
    error =
        "--chat wants PEER@T:TEXT (PEER Player1 to Player4 in the order of pressing play, T "
        "seconds not negative), got '" +
        std::string(text) + "'";
    return false;
  }
  out.text = std::string(rest);
  entry = std::move(out);
  return true;
}

bool parseKeyPress(std::string_view text, KeyPress& press, std::string& error) {
  KeyPress out;
  std::string_view key;
  bool ok = parsePlaceTime(text, out.place, out.at, key);
  if (ok) {
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
      out.key = static_cast<engine::Key>(static_cast<int>(engine::Key::A) + (key[0] - 'A'));
    else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
      out.key = static_cast<engine::Key>(static_cast<int>(engine::Key::Digit0) + (key[0] - '0'));
    else if (key == "Space")
      out.key = engine::Key::Space;
    else if (key == "Enter")
      out.key = engine::Key::Enter;
    else
      ok = false;
  }
  if (!ok) {
    error =
        "--key wants PEER@T:KEY (PEER Player1 to Player4, T seconds not negative, KEY a letter "
        "A to Z, a digit, Space or Enter), got '" +
        std::string(text) + "'";
    return false;
  }
  press = out;
  return true;
}

bool checkSchedule(const HeadlessOptions& options, double duration, std::string& error) {
  for (const ChatEntry& chat : options.chats)
    if (chat.at > duration) {
      std::ostringstream out;
      out << "--chat Player" << chat.place << "@" << chat.at
          << " is past the end of the match (--duration " << duration << ")";
      error = out.str();
      return false;
    }
  for (const KeyPress& key : options.keys)
    if (key.at > duration) {
      std::ostringstream out;
      out << "--key Player" << key.place << "@" << key.at
          << " is past the end of the match (--duration " << duration << ")";
      error = out.str();
      return false;
    }
  for (double t : options.joinAt)
    if (t > duration) {
      std::ostringstream out;
      out << "--join-at " << t << " is past the end of the match (--duration " << duration << ")";
      error = out.str();
      return false;
    }
  for (const LinkDrop& drop : options.drops)
    if (drop.at > duration) {
      std::ostringstream out;
      out << "--drop " << drop.peer << "@" << drop.at
          << " is past the end of the match (--duration " << duration << ")";
      error = out.str();
      return false;
    }
  return true;
}

// record_ reads the stored options_, since the parameter has been moved from by then. This relies
// on options_ being declared before record_ in the class.
HeadlessMatch::HeadlessMatch(HeadlessOptions options, Sink sink)
    : options_(std::move(options)), sink_(std::move(sink)), record_(options_.expectedPlayers) {}

// Receives a line the game reports for one peer, notes the peer's own escape, and hands the line
// to the sink unchanged.
void HeadlessMatch::peerLine(int index, const nlohmann::json& line) {
  // The game says `escaped` on the escaping peer; a peer's own actor is what counts for it.
  if (line.value("event", "") == "escaped") {
    auto* net = client(index);
    const auto actor = line.find("actor");
    // An escape counts for this peer when the line has no integer actor, when there is no client
    // to compare with, or when the actor is its own. If the local actor is 2 and the line says 1,
    // the flag stays down.
    if (actor == line.end() || !actor->is_number_integer() || !net ||
        actor->get<int>() == net->localActorNumber())
      escaped_.at(static_cast<std::size_t>(index)) = true;
  }
  if (sink_) sink_(line);
}

HeadlessMatch::~HeadlessMatch() {
  // The watches listen to clients that the peers own.
  watches_.clear();
  peers_.reset();
}

std::unique_ptr<HeadlessMatch> HeadlessMatch::create(HeadlessOptions options,
                                                     const game::GameContent& given, Sink sink,
                                                     std::string& error) {
  // The peers start through the menus' controls; content that has them already keeps one set.
  game::GameContent content = given;
  game::addMenusToContent(content, {.assetsFolder = options.assetsDir});
  game::addChatToContent(content);
  if (options.quickStart) {
    // Played on its own: one peer, offline, and no menu to choose anything in.
    if (!options.relayAddress.empty() || options.bots || options.mode || options.level ||
        !options.joinAt.empty() || !options.drops.empty() || !options.typedNames.empty() ||
        !options.skins.empty() || !options.privateRooms.empty()) {
      error =
          "--quick-start plays one peer offline without the start menu; it takes no relay, "
          "bots, mode, level, join times, link cuts, names or skins";
      return nullptr;
    }
    options.offline = true;
    options.map = std::string(game::kQuickStartSceneName);
  }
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
  if (options.bots && !options.pilot) {
    error = "bots were asked for, but no pilot was given to steer them";
    return nullptr;
  }
  if (options.mode && !options.offline) {
    error =
        "--mode chooses a single-player mode and needs --offline; online play uses the "
        "online values";
    return nullptr;
  }
  if (!options.joinAt.empty() && static_cast<int>(options.joinAt.size()) != peers) {
    error = "--join-at gives " + std::to_string(options.joinAt.size()) + " times for " +
            std::to_string(peers) + (peers == 1 ? " peer" : " peers");
    return nullptr;
  }
  for (double t : options.joinAt)
    if (!std::isfinite(t) || t < 0) {
      error = "--join-at times must be seconds, not negative";
      return nullptr;
    }
  if (!options.drops.empty() && external) {
    error = "--drop cuts links of the in-process relay; it cannot cut a relay program's";
    return nullptr;
  }
  for (const auto* byPlace : {&options.typedNames, &options.skins})
    for (const auto& [place, value] : *byPlace)
      if (place < 1 || place > peers) {
        error = "Player" + std::to_string(place) + " is not a place of this match of " +
                std::to_string(peers) + (peers == 1 ? " peer" : " peers");
        return nullptr;
      }
  std::vector<int> inputPlaces;
  for (const ChatEntry& chat : options.chats) inputPlaces.push_back(chat.place);
  for (const KeyPress& key : options.keys) inputPlaces.push_back(key.place);
  for (int place : inputPlaces)
    if (place < 1 || place > peers) {
      error = "Player" + std::to_string(place) + " is not a place of this match of " +
              std::to_string(peers) + (peers == 1 ? " peer" : " peers");
      return nullptr;
    }
  for (const auto& [place, skin] : options.skins)
    if (!game::skinIndexOf(skin)) {
      error = "--skin Player" + std::to_string(place) + ": no skin named '" + skin +
              "' (Default, ColeMan, Magnate, Daisy, Secretary, Patroller, OfficerBob)";
      return nullptr;
    }
  if (options.level && (*options.level < 1 || *options.level > 15)) {
    error = "--level wants a level from 1 to 15";
    return nullptr;
  }
  if (options.level && !options.offline) {
    error = "--level chooses a level of an offline match and needs --offline";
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
  for (const LinkDrop& drop : opts.drops) {
    auto found = std::find(match->names_.begin(), match->names_.end(), drop.peer);
    if (found == match->names_.end()) {
      error = "--drop names '" + drop.peer + "', who is not a peer of this match";
      return nullptr;
    }
    if (!std::isfinite(drop.at) || drop.at < 0 ||
        (drop.restoreAfter && !(std::isfinite(*drop.restoreAfter) && *drop.restoreAfter > 0))) {
      error = "--drop times must be seconds: T not negative, D above 0";
      return nullptr;
    }
    match->drops_.push_back(
        {.drop = drop, .peer = static_cast<int>(found - match->names_.begin())});
  }
  match->escaped_.assign(static_cast<std::size_t>(peers), false);
  match->pressed_.assign(static_cast<std::size_t>(peers), false);
  match->refused_.assign(static_cast<std::size_t>(peers), false);
  match->place_.assign(static_cast<std::size_t>(peers), 0);
  match->matchRoom_.assign(static_cast<std::size_t>(peers), std::string());
  match->chatsTyped_.assign(opts.chats.size(), false);
  match->keysDone_.assign(opts.keys.size(), 0);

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
    events->setSink([raw = match.get(), i](const nlohmann::json& line) { raw->peerLine(i, line); });
    if (auto* client = match->client(i))
      match->watches_.push_back(std::make_unique<LinkWatch>(world, *client));
    // The game's state is made with the start menu; the tuning goes in before its remote
    // configuration reads it.
    auto once = std::make_shared<engine::Signal<int>::Id>(0);
    *once = world.sceneLoaded().add([&world, once, countdown = opts.countdown,
                                     levels = opts.level.has_value(),
                                     tutorial = opts.tutorial](int index) {
      if (index != 0) return;
      world.sceneLoaded().remove(*once);
      engine::World::Scope scope(world);
      auto& gm = game::GameManager::instance(world);
      auto tuning = gm.tuning();
      tuning.countDownEnabled = countdown;
      if (levels) tuning.enableLevelManager = true;
      if (tutorial) tuning.enableTutorial = true;
      gm.applyTuning(tuning);
    });
    if (opts.quickStart)
      world.loadScene(opts.map);
    else
      world.loadScene(0);
    if (opts.bots) opts.pilot(world, i, peers);
  }
  return match;
}

void HeadlessMatch::pressPlay(int index) {
  const auto i = static_cast<std::size_t>(index);
  const int place = place_[i];
  game::MenuChoice choice;
  choice.online = !options_.offline;
  choice.mapId = options_.mapId;
  choice.connection.serverAddress =
      harness() ? std::string(relay::SimNetwork::kDefaultServerAddress) : options_.relayAddress;
  choice.defaultName = names_[i];
  if (auto it = options_.typedNames.find(place); it != options_.typedNames.end())
    choice.typedName = it->second;
  if (auto it = options_.skins.find(place); it != options_.skins.end()) choice.skin = it->second;
  choice.privateRoomName =
      i < options_.privateRooms.size() ? options_.privateRooms[i] : std::string();
  if (options_.mode) choice.mode = static_cast<int>(*options_.mode);
  choice.level = options_.level;
  const game::MenuPlay played = game::playThroughMenus(peer(index), choice);
  pressed_[i] = played.menuLoaded;
  if (!played.refusal.empty()) {
    refused_[i] = true;
    if (sink_)
      sink_({{"t", matchSeconds(now())},
             {"peer", names_[i]},
             {"event", "menu_refused"},
             {"reason", played.refusal}});
  }
}

bool HeadlessMatch::play(double duration, std::string& error) {
  // Players press play one after another, half a second apart, as people would, unless the
  // options give their times.
  constexpr double kArrivalGap = 0.5;
  const int peers = peerCount();
  const double first = peers_->frameSeconds();
  std::vector<double> times(static_cast<std::size_t>(peers));
  for (int i = 0; i < peers; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const double wanted =
        options_.joinAt.empty() ? first + kArrivalGap * i : options_.joinAt[index];
    // Nobody presses before the menus are there, and everybody presses within the match.
    times[index] = std::clamp(wanted, first, std::max(first, duration));
  }
  std::vector<int> order(static_cast<std::size_t>(peers));
  for (int i = 0; i < peers; ++i) order[static_cast<std::size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return times[static_cast<std::size_t>(a)] < times[static_cast<std::size_t>(b)];
  });

  // The start menus load in the first frame and open in the next.
  advance(first);
  if (options_.quickStart) {
    // The scene connects by itself; nobody presses anything in a menu.
    place_.assign(place_.size(), 1);
    pressed_.assign(pressed_.size(), true);
    if (duration > now()) advance(duration - now());
    return true;
  }
  constexpr double kMenuOpenSeconds = 1;
  advance(kMenuOpenSeconds, [this] {
    for (int i = 0; i < peerCount(); ++i)
      if (!game::readyStartMenu(peer(i))) return false;
    return true;
  });
  for (std::size_t k = 0; k < order.size(); ++k)
    place_[static_cast<std::size_t>(order[k])] = static_cast<int>(k) + 1;
  for (int i : order) {
    const double at = times[static_cast<std::size_t>(i)];
    if (at > now() + 1e-9) advance(at - now());
    pressPlay(i);
    if (!pressed_[static_cast<std::size_t>(i)]) {
      error = "the start menu did not load on " + names_[static_cast<std::size_t>(i)];
      return false;
    }
  }
  if (duration > now()) advance(duration - now(), [this] { return everyoneDone(); });
  return true;
}

// Carries out the cuts and restores that are due. The flags in DropState make each happen once,
// however many frames follow. Real-time peers have no harness, so for them this does nothing.
void HeadlessMatch::applyDrops() {
  sim::Harness* h = harness();
  if (!h || drops_.empty()) return;
  for (DropState& d : drops_) {
    const double t = now();
    const auto name = names_[static_cast<std::size_t>(d.peer)];
    // The margin keeps a cut at 30 s from slipping a frame when the summed time reads
    // 29.9999999999.
    if (!d.cut && t >= d.drop.at - 1e-9) {
      d.cut = true;
      h->network()->setPartitioned(h->link(d.peer), true);
      if (sink_) sink_({{"t", matchSeconds(t)}, {"peer", name}, {"event", "link_cut"}});
    }
    // Counted from the planned cut, not from the frame that made it: 30+5 restores at the first
    // frame from 35 s on. `cut` is tested first, so a restore cannot come before its cut.
    if (d.cut && !d.restored && d.drop.restoreAfter &&
        t >= d.drop.at + *d.drop.restoreAfter - 1e-9) {
      d.restored = true;
      h->network()->setPartitioned(h->link(d.peer), false);
      if (sink_) sink_({{"t", matchSeconds(t)}, {"peer", name}, {"event", "link_restored"}});
    }
  }
}

int HeadlessMatch::peerAtPlace(int place) const {
  for (std::size_t i = 0; i < place_.size(); ++i)
    if (place_[i] == place) return static_cast<int>(i);
  return -1;
}

void HeadlessMatch::applyInputs() {
  const double t = now();
  for (std::size_t k = 0; k < options_.keys.size(); ++k) {
    const KeyPress& key = options_.keys[k];
    const int index = peerAtPlace(key.place);
    if (keysDone_[k] == 2 || index < 0 || t < key.at - 1e-9) continue;
    auto& input = peer(index).requireSystem<engine::InputSystem>();
    // Held for one frame, as a tap of the key.
    if (keysDone_[k] == 0) {
      input.pressKey(key.key);
      keysDone_[k] = 1;
    } else {
      input.releaseKey(key.key);
      keysDone_[k] = 2;
    }
  }
  // One line a frame for each peer: a keyboard opened for the next line would take the place of
  // the one still open, and its line would be lost.
  std::vector<int> typing;
  for (std::size_t k = 0; k < options_.chats.size(); ++k) {
    const ChatEntry& chat = options_.chats[k];
    const int index = peerAtPlace(chat.place);
    if (chatsTyped_[k] || index < 0 || t < chat.at - 1e-9) continue;
    if (std::find(typing.begin(), typing.end(), index) != typing.end()) continue;
    typing.push_back(index);
    chatsTyped_[k] = true;
    engine::World& world = peer(index);
    // What a person does: the chat button, then the on-screen keyboard's text, confirmed.
    auto* phone = world.findObjectOfType<game::ChatButton>();
    auto* button = phone ? phone->getComponent<engine::Button>() : nullptr;
    engine::World::Scope scope(world);
    if (!button || !button->click()) {
      if (sink_)
        sink_({{"t", matchSeconds(t)},
               {"peer", names_[static_cast<std::size_t>(index)]},
               {"event", "chat_rejected"},
               {"reason", "no_chat"}});
      continue;
    }
    auto& input = world.requireSystem<engine::InputSystem>();
    input.keyboardSetText(chat.text);
    input.keyboardConfirm();
  }
}

void HeadlessMatch::advance(double seconds, const std::function<bool()>& until) {
  // Looking at every peer's objects each frame would cost more than the frame; the moment the
  // match came together is known to a tenth of a second.
  constexpr double kObserveEvery = 0.1;
  applyDrops();
  peers_->advance(seconds, [&] {
    applyDrops();
    applyInputs();
    if (now() < nextObservation_) return true;
    nextObservation_ = now() + kObserveEvery;
    // A person closes an advertisement after looking at it for a while.
    for (int i = 0; i < peerCount(); ++i) {
      auto shown = game::advertisementShownFor(peer(i));
      if (shown && *shown >= options_.adSeconds) {
        engine::World::Scope scope(peer(i));
        game::closeAdvertisement(peer(i));
      }
    }
    if (!record_.met()) record_.observe(now(), views());
    for (int i = 0; i < peerCount(); ++i) {
      const auto index = static_cast<std::size_t>(i);
      if (!matchRoom_[index].empty()) continue;
      auto* net = client(i);
      auto* spawner = peer(i).findObjectOfType<game::SpawnManager>();
      if (net && net->inRoom() && spawner && spawner->myView())
        matchRoom_[index] = net->currentRoom()->name;
    }
    return !(until && until());
  });
}

bool HeadlessMatch::everyoneDone() {
  // What the options scheduled happens first: a cut and its restore, and the rejoin that follows
  // (or the peer's giving up), so that a rejoined peer's world is judged too.
  for (DropState& d : drops_) {
    if (!d.cut) return false;
    if (!d.drop.restoreAfter) continue;
    if (!d.restored) return false;
    auto* net = client(d.peer);
    if (!((net && net->inRoom()) || peer(d.peer).activeSceneIndex() == 0)) return false;
    // What the room kept for it arrives in a burst; it is judged once that has settled.
    if (!d.backAt) d.backAt = now();
    if (now() < *d.backAt + kSettleSeconds) return false;
  }
  for (int i = 0; i < peerCount(); ++i) {
    const auto index = static_cast<std::size_t>(i);
    if (escaped_[index] || refused_[index]) continue;
    if (!pressed_[index] || matchRoom_[index].empty()) return false;
    // Left for good: out of every room and back at the start menu. A peer that lost its link
    // and may rejoin is still in its map.
    auto* net = client(i);
    if ((net && net->inRoom()) || peer(i).activeSceneIndex() != 0) return false;
  }
  return true;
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
      // An offline room is this peer's own, whatever its name: peers in offline rooms never met.
      view.room = client->offlineMode() ? "offline:" + view.peer + ":" + room->name : room->name;
      view.actor = client->localActorNumber();
      view.master = client->isMasterClient();
      view.masterActor = room->masterActor;
      for (const auto& [actor, player] : room->players)
        if (!player.isInactive) view.roomActors.push_back(actor);
    }
    if (auto* spawner = peer(i).findObjectOfType<game::SpawnManager>())
      for (int actor : view.roomActors)
        if (spawner->characterOf(actor)) view.characterActors.push_back(actor);
    // A player who steers the enemy has that for a character.
    if (client && room)
      for (auto* steered : peer(i).findObjectsOfType<game::EnemyManager>())
        if (const int owner = client->ownerOf(kit::viewIdOf(steered->gameObject()));
            owner > 0 && std::find(view.characterActors.begin(), view.characterActors.end(),
                                   owner) == view.characterActors.end())
          view.characterActors.push_back(owner);
    view.escaped = escaped_[static_cast<std::size_t>(i)];
    out.push_back(std::move(view));
  }
  return out;
}

nlohmann::json HeadlessMatch::skinsSeen(int index) {
  nlohmann::json seen = nlohmann::json::array();
  auto* net = client(index);
  auto* spawner = peer(index).findObjectOfType<game::SpawnManager>();
  const relay::Room* room = net && net->inRoom() ? net->currentRoom() : nullptr;
  if (!room || !spawner) return seen;
  for (const auto& [actor, player] : room->players) {
    if (actor == net->localActorNumber()) continue;
    kit::NetworkIdentity* character = spawner->characterOf(actor);
    auto* sync = character ? character->getComponent<game::SyncPlayer>() : nullptr;
    if (!sync) continue;
    std::string skin;
    int models = 0;
    for (std::size_t k = 0; k < sync->skins.size(); ++k)
      if (auto* model = sync->skins[k].get(); model && model->activeSelf()) {
        ++models;
        skin = std::string(game::skinNameAt(static_cast<int>(k)));
      }
    std::string owner;
    for (int j = 0; j < peerCount(); ++j)
      if (auto* other = client(j); j != index && other && other->inRoom() &&
                                   other->localActorNumber() == actor &&
                                   other->currentRoom()->name == room->name)
        owner = names_[static_cast<std::size_t>(j)];
    seen.push_back({{"actor", actor},
                    {"peer", owner},
                    {"nickname", player.nickname},
                    {"skin", skin},
                    {"models", models}});
  }
  return seen;
}

sim::MatchVerdict HeadlessMatch::finish() {
  auto peerViews = views();
  // What each peer in a map sees of the shared world.
  for (int i = 0; i < peerCount(); ++i) {
    auto& view = peerViews[static_cast<std::size_t>(i)];
    if (view.inRoom && peer(i).activeSceneIndex() > 0) {
      engine::World::Scope scope(peer(i));
      view.worldDigest = game::worldDigest(peer(i));
    }
  }
  record_.observe(now(), peerViews);
  auto verdict = record_.judgeEnd(peerViews);
  // Peers that play offline (a single-player mode, the tutorial, the quick start) play alone by
  // design: the summary says so rather than claiming a room they share, and a run of several
  // peers where some played alone did not come together.
  nlohmann::json solo = nlohmann::json::array();
  for (int i = 0; i < peerCount(); ++i)
    if (auto* net = client(i); net && net->inRoom() && net->offlineMode())
      solo.push_back(names_[static_cast<std::size_t>(i)]);
  if (!solo.empty()) verdict.oneRoom = false;
  if (!solo.empty() && peerCount() > 1) {
    std::string who;
    for (const auto& name : solo) who += (who.empty() ? "" : ", ") + name.get<std::string>();
    verdict.problems.push_back(who + " played alone offline, not with the other peers");
    verdict.passed = false;
  }

  nlohmann::json perPeer = nlohmann::json::array();
  int inRoom = 0;
  int spawned = 0;
  int escapedCount = 0;
  for (int i = 0; i < peerCount(); ++i) {
    const auto& view = peerViews[static_cast<std::size_t>(i)];
    auto& world = peer(i);
    auto* spawner = world.findObjectOfType<game::SpawnManager>();
    // Its character: the player's, or the enemy it steers in the quick start.
    int characterView = spawner && spawner->myView() ? spawner->myView()->viewId() : 0;
    if (auto* net = client(i); !characterView && net && net->inRoom())
      for (auto* steered : world.findObjectsOfType<game::EnemyManager>())
        if (net->isMine(steered->viewID())) characterView = steered->viewID();
    const bool hasCharacter = characterView > 0;
    int characters = 0;
    if (spawner)
      for (int j = 0; j < spawner->playerCount(); ++j) characters += spawner->playerAt(j) ? 1 : 0;
    inRoom += view.inRoom ? 1 : 0;
    spawned += hasCharacter ? 1 : 0;
    escapedCount += view.escaped ? 1 : 0;
    auto* net = client(i);
    perPeer.push_back(
        {{"peer", view.peer},
         {"nickname", net ? net->nickname() : std::string()},
         {"skins_seen", skinsSeen(i)},
         {"scene", world.activeSceneName()},
         {"in_room", view.inRoom},
         {"room", view.room},
         {"master", view.master},
         {"actor", view.actor},
         {"players", view.roomActors.size()},
         {"characters", characters},
         {"view_id", characterView},
         {"escaped", view.escaped},
         {"world_digest", view.worldDigest ? nlohmann::json(digestText(*view.worldDigest))
                                           : nlohmann::json(nullptr)},
         {"frames", world.frameCount()}});
  }
  if (sink_)
    sink_(
        {{"t", matchSeconds(now())},
         {"peer", "harness"},
         {"event", "summary"},
         {"map", options_.map},
         {"seed", options_.seed},
         {"countdown", options_.countdown},
         {"offline", options_.offline},
         {"quick_start", options_.quickStart},
         {"bots", options_.bots},
         {"mode", options_.mode ? nlohmann::json(std::string(singlePlayerModeName(*options_.mode)))
                                : nlohmann::json(nullptr)},
         {"escaped", escapedCount},
         {"same_world", verdict.sameWorld},
         {"peers_in_room", inRoom},
         {"peers_spawned", spawned},
         {"rooms", verdict.rooms},
         {"one_room", verdict.oneRoom},
         {"solo", solo},
         {"masters", verdict.masters},
         {"met_at", record_.met() ? nlohmann::json(matchSeconds(record_.metAt())) : nullptr},
         {"passed", verdict.passed},
         {"problems", verdict.problems},
         {"peers", perPeer}});
  return verdict;
}

}  // namespace kh::runtime
