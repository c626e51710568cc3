#pragma once
// The headless match: every peer opens the start menu and presses play at its time (half a
// second after the one before, unless told otherwise), then the match runs until every peer has
// escaped or left, or for its duration; at the end the peers' views are judged (see
// sim/match_verdict.h) and a summary line says what they saw, whether the match came together
// and whether they saw the same world. With the in-process relay the whole match runs in virtual
// time and is the same for the same seed; against a relay program it runs on the wall clock in a
// Session, with every peer's save folder in the user's data folder.
//
// The players stand unless a pilot is given: a bot library puts one at the controls of each
// peer's World (the runtime does not know bots; the program wires them in).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/remote_transport.h"
#include "engine/core/world.h"
#include "engine/input/input_system.h"
#include "game/net/game_content.h"
#include "relay/client/client.h"
#include "sim/harness.h"
#include "sim/match_verdict.h"

namespace kh::runtime {

class LinkWatch;

// The single-player modes of the start menu, by their numbers.
enum class SinglePlayerMode : std::uint8_t {
  Ghost = 0,
  Easy = 1,
  Normal = 2,
  Hard = 3,
  NightMare = 4
};
// What choosing the mode writes into the game state before an offline start.
struct ModeValues {
  bool ghostMode = false;
  float enemyAiSpeed = 2;
  int enemyNos = 1;
};
ModeValues singlePlayerModeValues(SinglePlayerMode mode);
std::string_view singlePlayerModeName(SinglePlayerMode mode);

// A peer's link to the relay cut at `at` seconds and, when `restoreAfter` is given, restored that
// many seconds later.
struct LinkDrop {
  std::string peer;
  double at = 0;
  std::optional<double> restoreAfter;
};

// The peer at `place` (1: the first to press play) types `text` in the room chat at `at` seconds:
// the chat button, then the on-screen keyboard, confirmed.
struct ChatEntry {
  int place = 1;
  double at = 0;
  std::string text;
};

// The peer at `place` presses `key` for one frame at `at` seconds.
struct KeyPress {
  int place = 1;
  double at = 0;
  engine::Key key = engine::Key::Space;
};

// The command line's values, each checked whole: false, with the reason in `error`, for anything
// that is not exactly one of them.
// "Ghost", "Easy", "Normal", "Hard" or "NightMare".
bool parseSinglePlayerMode(std::string_view text, SinglePlayerMode& mode, std::string& error);
// "T1,T2,...": seconds, finite and not negative.
bool parseJoinTimes(std::string_view text, std::vector<double>& times, std::string& error);
// "PEER@T" or "PEER@T+D": a peer name, then seconds (T not negative, D positive).
bool parseLinkDrop(std::string_view text, LinkDrop& drop, std::string& error);
// "PEER@T:TEXT": PEER a place Player1 to Player4, T seconds not negative, then the text (any).
bool parseChatEntry(std::string_view text, ChatEntry& entry, std::string& error);
// "PEER@T:KEY": KEY a letter A to Z, a digit, Space or Enter.
bool parseKeyPress(std::string_view text, KeyPress& press, std::string& error);

// Puts a bot at the controls of peer `index` (of `count`) in its World; called once per peer
// when the match is made.
using Pilot = std::function<void(engine::World& world, int index, int count)>;

struct HeadlessOptions {
  int peers = 4;
  // Players of the whole match, when other processes play some of them; `peers` when 0.
  int expectedPlayers = 0;
  std::string map = "Veldmoor";
  int mapId = 2;
  bool countdown = false;
  std::uint64_t seed = 1;
  bool offline = false;  // one peer in offline mode
  // Nicknames by peer; "Player<n>" (from 1) for those not given.
  std::vector<std::string> names;
  // Peer i joins (or creates) the private room privateRooms[i] by name when that is given and
  // not empty, instead of a random room of the map.
  std::vector<std::string> privateRooms;
  // "HOST:PORT" of a relay program; empty for the in-process relay.
  std::string relayAddress;
  // The folder of the peers' save folders, kept after the run so that the next run continues
  // from it: with a relay program peer <name> saves in <dataDir>/headless-<name> (needed there),
  // with the in-process relay peer i (from 0) in <dataDir>/peer-<i>. Empty in-process: fresh
  // folders, removed at the end.
  std::filesystem::path dataDir;
  std::shared_ptr<device::RemoteServiceTransport> remoteService;
  // Diagnostics (warnings and errors of the peers); standard error when empty.
  std::function<void(std::string_view)> diagnostics;
  // Every peer's player is steered by `pilot` (which must then be given).
  bool bots = false;
  Pilot pilot;
  // The single-player mode of an offline match; none keeps the game state's values.
  std::optional<SinglePlayerMode> mode;
  // The second at which each peer presses play, one per peer; empty: half a second apart.
  std::vector<double> joinAt;
  // Links cut (and restored) during the match; in-process relay only.
  std::vector<LinkDrop> drops;
  // By place (1: the first peer to press play): the name typed into the name entry, and the
  // skin chosen on the skin screen before play. A peer without a typed name types its peer name
  // when the menu asks for one.
  std::map<int, std::string> typedNames;
  std::map<int, std::string> skins;
  // The level chosen in the level menu of an offline match; the level menu is switched on for it.
  std::optional<int> level;
  // Seconds an advertisement stays on screen before the player closes it.
  double adSeconds = 5;
  // The multiplayer button offers the tutorial (EnableTutorial) to a player who has not closed
  // it yet; such a player plays it, offline in Ghost mode.
  bool tutorial = false;
  // The game's data folder (localisation, word lists, advertisements, documents); without it
  // the built-in texts and words apply and no advertisement loads.
  std::filesystem::path assetsDir;
  // Lines typed in the room chat, and keys pressed, at their times.
  std::vector<ChatEntry> chats;
  std::vector<KeyPress> keys;
  // One peer plays the quick-start scene on its own, without the start menu: the enemy it
  // steers is its character.
  bool quickStart = false;
};

// "PEER:VALUE" where PEER is a place "Player1" to "Player4"; `option` names the option in the
// error.
bool parsePlaceValue(std::string_view option, std::string_view text, int& place, std::string& value,
                     std::string& error);

// Whether the times of the options fit in a match of `duration` seconds: every join and every
// cut before the end. False with the reason.
bool checkSchedule(const HeadlessOptions& options, double duration, std::string& error);

class HeadlessMatch {
 public:
  using Sink = std::function<void(const nlohmann::json&)>;
  // The peers and how their time passes: virtual time or the wall clock.
  class Peers;

  // Null, with the reason in `error`, when the options make no match (a map that is not in the
  // content, a name that cannot name a save folder, a relay run without a data folder).
  static std::unique_ptr<HeadlessMatch> create(HeadlessOptions options,
                                               const game::GameContent& content, Sink sink,
                                               std::string& error);
  ~HeadlessMatch();
  HeadlessMatch(const HeadlessMatch&) = delete;
  HeadlessMatch& operator=(const HeadlessMatch&) = delete;

  // Loads the start menus, presses play on each peer at its time and runs until every peer has
  // escaped or left, or until `duration` seconds have passed since the start. False, with the
  // reason, when a start menu did not load.
  bool play(double duration, std::string& error);
  // Runs on for `seconds` (cuts and restores links as scheduled), or until `until` holds when
  // given (checked every round).
  void advance(double seconds, const std::function<bool()>& until = {});

  // Every peer has pressed play and has escaped, or has left the room of its match for good; and
  // every scheduled cut has happened, and every restored peer is back in a room (or gave up).
  bool everyoneDone();
  // The peer's player escaped (the game's `escaped` event for its own actor).
  bool escaped(int index) const { return escaped_.at(static_cast<std::size_t>(index)); }

  double now() const;
  int peerCount() const;
  engine::World& peer(int index);
  relay::Client* client(int index);
  const std::string& name(int index) const { return names_.at(static_cast<std::size_t>(index)); }
  // The in-process run's harness (its network and relay); null against a relay program.
  sim::Harness* harness();

  // What each peer sees now.
  std::vector<sim::PeerView> views();
  // The views judged (see sim::MatchRecord::judgeEnd); the summary line goes to the sink.
  sim::MatchVerdict finish();
  // Whether and when every peer had met in one room with every character and one master.
  const sim::MatchRecord& record() const { return record_; }

 private:
  HeadlessMatch(HeadlessOptions options, Sink sink);
  // A line from peer `index`'s World on its way to the sink.
  void peerLine(int index, const nlohmann::json& line);
  void applyDrops();
  // The chat lines and keys that are due.
  void applyInputs();
  int peerAtPlace(int place) const;
  void pressPlay(int index);
  // For every other player's copy on peer `index`: its owner and the skin model it shows.
  nlohmann::json skinsSeen(int index);

  struct DropState {
    LinkDrop drop;
    int peer = -1;
    bool cut = false;
    bool restored = false;
    std::optional<double> backAt;  // first seen back in a room after the restore
  };
  // A rejoined peer is judged this long after it is back.
  static constexpr double kSettleSeconds = 2;

  HeadlessOptions options_;
  Sink sink_;
  std::vector<std::string> names_;
  std::vector<bool> escaped_;
  std::vector<bool> pressed_;
  // The menu would not let the peer start (a refused name, a locked level).
  std::vector<bool> refused_;
  // Place of each peer in the order of pressing play (1 for the first).
  std::vector<int> place_;
  // The room each peer's match took place in, once it was there with a character.
  std::vector<std::string> matchRoom_;
  std::vector<DropState> drops_;
  std::vector<bool> chatsTyped_;
  // Per key press: 0 due, 1 held for this frame, 2 done.
  std::vector<int> keysDone_;
  std::unique_ptr<Peers> peers_;
  std::vector<std::unique_ptr<LinkWatch>> watches_;
  sim::MatchRecord record_;
  double nextObservation_ = 0;
};

}  // namespace kh::runtime
