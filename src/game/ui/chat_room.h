#pragma once
// The room chat of a map scene. RoomChat sends typed messages to every peer through a rate
// limit (the first after a quiet second at once, later ones held back and sent together, at most
// queueCapacity waiting), receives chat and death notices and shows each line for five seconds.
// ChatButton is the phone's way in: the on-screen keyboard, the bad-word filter, then RoomChat.
// RoomChatUtility writes the join lines. In offline play only death notices show.
//
// Nothing a player wrote styles anyone's screen: received text and nicknames are checked and
// escaped (chat_text.h) before they are put into a line, and a message that no peer of this game
// would send is dropped and counted. Typed messages that are malformed, too long or blank are
// not sent; the typist sees why (blank ones are just not sent).

#include <deque>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/ui/controls.h"
#include "engine/ui/graphics.h"
#include "game/core/network_catalogue.h"
#include "game/net/game_content.h"
#include "game/ui/chat_text.h"
#include "game/world/reference_holder.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class ScreenKeyboard;
}

namespace kh::game {

inline constexpr int kRoomChatViewId = scene_views::kRoomChat;

class RoomChat : public engine::Component,
                 public DeathMessageReceiver,
                 private relay::ClientListener {
 public:
  static constexpr double kLineSeconds = 5;

  // Scene references: the line template (font size and colour of every line), the parent of the
  // lines and the typed-text field.
  engine::Ref<engine::Text> message;
  engine::Ref<engine::GameObject> content;
  engine::Ref<engine::InputField> messageInput;
  // The field and the buttons, hidden in offline play.
  engine::Ref<engine::GameObject> controls;
  // Least seconds between two sends, and most messages waiting at once.
  double sendRate = 1;
  int queueCapacity = 10;
  int viewId = kRoomChatViewId;

  // Makes the field usable and focuses it; also what a touch on the chat area does.
  void open();
  // Sends the field's text (if any), then clears, unfocuses and locks the field.
  void sendAndClose();
  // The field's text through the rate limit.
  void sendMessage();
  // `msg` through the rate limit.
  void sendMobileMessage(const std::string& msg);
  // "SendDeathMessage" to every peer (shown on this one when it is in no room).
  void sendDeathMsg(const std::string& msg) override;
  // A line on this peer only (none in offline play), gone after kLineSeconds.
  void createLocalMessage(const std::string& text);
  // A refusal the typist sees (and the match hears as chat_rejected).
  void reject(ChatRefusal refusal);

  bool canSend() const { return canSend_; }
  double nextSendingTime() const { return nextSendingTime_; }
  std::size_t queued() const { return messageQueue_.size(); }
  // The lines on screen now, oldest first.
  std::vector<const engine::Text*> lines() const;
  // Received calls that no peer of this game would send, dropped.
  int droppedCalls() const { return droppedCalls_; }

  void awake() override;
  void start() override;
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;
  void update() override;

 private:
  relay::Client* client() const;
  bool offline() const;
  void send(std::string text);
  void enqueue(std::string text);
  engine::Routine sendRoutine(double delay);
  // A new line of rich text under `content`; its text goes after kLineSeconds, and the line
  // with it.
  engine::Text& createLine(const std::string& richText);
  void layoutLines();
  std::string nameTag(int senderActor) const;

  void onRpc(const relay::RpcCall& call) override;

  std::deque<std::string> messageQueue_;
  bool canSend_ = true;
  double nextSendingTime_ = 0;
  int droppedCalls_ = 0;
  std::vector<engine::Ref<engine::GameObject>> lines_;
  engine::RoutineHandle sendRoutine_;
  kit::ListenerRegistration registration_;
};

// The chat button: opens the on-screen keyboard, and sends what the user confirms unless it is
// blank or the bad-word filter (every language it knows) finds a word in it.
class ChatButton : public engine::Component {
 public:
  engine::Ref<RoomChat> roomChat;

  void onChatButtonPressed();
  // The keyboard waiting for the user, or null.
  engine::ScreenKeyboard* keyboard() const { return keyboard_.get(); }

 private:
  engine::Routine waitForKeyboard();

  std::shared_ptr<engine::ScreenKeyboard> keyboard_;
  engine::RoutineHandle wait_;
};

// The join lines: this player's own when it is in the room (when the chat starts in one, and on
// every later join), and every other player's as they enter.
class RoomChatUtility : public engine::Component, private relay::ClientListener {
 public:
  engine::Ref<RoomChat> roomChat;

  void start() override;
  void onEnable() override;
  void onDisable() override;

 private:
  void onJoinedRoom() override;
  void onPlayerEnteredRoom(const relay::Player& player) override;
  void ownJoin();

  bool started_ = false;
  kit::ListenerRegistration registration_;
};

// The chat area of a map scene (line area, field, send and chat buttons) under `canvas`, its
// RoomChat registered as the World's death-message receiver while it lives.
RoomChat& addRoomChat(engine::World& world, engine::Transform* canvas = nullptr);

// Every map scene of the content (a scene with a scene hub) gains the chat area after what it
// builds itself.
void addChatToContent(GameContent& content);

}  // namespace kh::game
