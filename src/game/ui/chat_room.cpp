#include "game/ui/chat_room.h"

#include <algorithm>
#include <memory>

#include "engine/core/world.h"
#include "engine/input/input_system.h"
#include "game/core/match_events.h"
#include "game/net/quick_start.h"
#include "game/ui/start_menu_services.h"

namespace kh::game {
namespace {

constexpr engine::Color kLocalSender{0.7f, 0.8f, 0.9f, 1};
constexpr engine::Color kOtherSender{0.2f, 0.8f, 1.0f, 1};
constexpr engine::Color kRed{1, 0, 0, 1};
constexpr engine::Color kBlue{0, 0, 1, 1};
// A death notice is a nickname and a few words.
constexpr std::size_t kMaxNoticeChars = 2 * kMaxChatMessageChars;
constexpr float kLineHeight = 20;
constexpr float kChatWidth = 460;
constexpr float kContentHeight = 240;
constexpr float kControlsY = -250;

std::string colourTag(engine::Color colour) {
  return "<color=#" + engine::toHtmlRgb(colour) + ">";
}

// The text of a localisation term in the World's language (English built in).
std::string term(engine::World& world, std::string_view name) {
  return MenuServices::of(world).text(name);
}

}  // namespace

// ---------------------------------------------------------------- RoomChat

void RoomChat::awake() {
  registration_.attach(kit::networkClient(world()), this);
}

void RoomChat::onEnable() {
  if (!registration_.client()) registration_.attach(kit::networkClient(world()), this);
  world().setSingleton<DeathMessageReceiver>(this);
}

void RoomChat::onDisable() {
  // A send that was waiting goes with the routine; the chat starts idle when it comes back.
  stopRoutine(sendRoutine_);
  messageQueue_.clear();
  canSend_ = true;
  world().clearSingleton<DeathMessageReceiver>(this);
}

void RoomChat::onDestroy() {
  world().clearSingleton<DeathMessageReceiver>(this);
  registration_.reset();
}

void RoomChat::start() {
  if (auto* field = messageInput.get()) {
    field->setText("");
    field->setInteractable(false);
  }
  // Offline nobody would read a line: no controls to type one.
  if (engine::GameObject* c = controls.get(); c && offline()) c->setActive(false);
}

relay::Client* RoomChat::client() const {
  return registration_.client();
}

bool RoomChat::offline() const {
  relay::Client* c = client();
  return c && c->offlineMode();
}

void RoomChat::open() {
  engine::InputField* field = messageInput.get();
  if (!field) return;
  field->setInteractable(true);
  field->activate();
}

void RoomChat::sendAndClose() {
  engine::InputField* field = messageInput.get();
  if (!field) return;
  if (!field->text().empty()) sendMessage();
  field->setText("");
  field->deactivate();
  field->setInteractable(false);
}

void RoomChat::sendMessage() {
  if (engine::InputField* field = messageInput.get()) send(field->text());
}

void RoomChat::sendMobileMessage(const std::string& msg) {
  send(msg);
}

void RoomChat::send(std::string text) {
  if (const ChatRefusal refusal = checkChatMessage(text); refusal != ChatRefusal::None) {
    reject(refusal);
    return;
  }
  if (!canSend_) {
    enqueue(std::move(text));
    return;
  }
  const double delay = std::max(0.0, nextSendingTime_ - world().timeSeconds());
  enqueue(std::move(text));
  sendRoutine_ = startRoutine(sendRoutine(delay));
}

void RoomChat::enqueue(std::string text) {
  if (static_cast<int>(messageQueue_.size()) < queueCapacity)
    messageQueue_.push_back(std::move(text));
  else
    reject(ChatRefusal::QueueFull);
}

engine::Routine RoomChat::sendRoutine(double delay) {
  canSend_ = false;
  nextSendingTime_ = world().timeSeconds() + delay + sendRate;
  if (delay > 0) co_await engine::WaitSeconds{delay};
  std::string joined;
  for (std::size_t i = 0; i < messageQueue_.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += messageQueue_[i];
  }
  messageQueue_.clear();
  if (relay::Client* c = client(); c && c->inRoom())
    c->rpc(viewId, rpc::SendMessage, relay::RpcTarget::All, {relay::Value(joined)});
  canSend_ = true;
}

void RoomChat::sendDeathMsg(const std::string& msg) {
  relay::Client* c = client();
  if (c && c->inRoom()) {
    c->rpc(viewId, rpc::SendDeathMessage, relay::RpcTarget::All, {relay::Value(msg)});
    return;
  }
  if (checkChatMessage(msg, kMaxNoticeChars) == ChatRefusal::None)
    createLine(colourTag(kRed) + escapeChatText(msg) + "</color>");
}

void RoomChat::createLocalMessage(const std::string& text) {
  if (offline()) return;
  createLine(text);
  MatchEvents::emit(world(), "chat_notice", {{"text", engine::stripRichTextTags(text)}});
}

void RoomChat::reject(ChatRefusal refusal) {
  MatchEvents::emit(world(), "chat_rejected", {{"reason", std::string(chatRefusalName(refusal))}});
  std::string text;
  switch (refusal) {
    case ChatRefusal::Obscenity:
      text = term(world(), "ChatObscenity");
      break;
    case ChatRefusal::TooLong:
      text = term(world(), "ChatTooLong");
      break;
    case ChatRefusal::InvalidText:
      text = term(world(), "ChatInvalidText");
      break;
    case ChatRefusal::OnlyMarkup:
      text = term(world(), "ChatOnlyMarkup");
      break;
    case ChatRefusal::None:
    case ChatRefusal::Blank:      // nothing to send, nothing to say
    case ChatRefusal::QueueFull:  // dropped without a notice
      return;
  }
  createLocalMessage(colourTag(kRed) + text + "</color>");
}

std::string RoomChat::nameTag(int senderActor) const {
  relay::Client* c = client();
  const relay::Room* room = c ? c->currentRoom() : nullptr;
  const relay::Player* sender = room ? room->player(senderActor) : nullptr;
  std::string nickname = sender ? sender->nickname : std::string();
  if (nickname.empty()) nickname = "Someone";
  const bool local = c && senderActor == c->localActorNumber();
  return colourTag(local ? kLocalSender : kOtherSender) + " [ " + escapeChatText(nickname) +
         " ]</color>";
}

void RoomChat::onRpc(const relay::RpcCall& call) {
  if (call.viewId != viewId) return;
  const bool chat = call.method == rpc::SendMessage;
  if (!chat && call.method != rpc::SendDeathMessage) return;
  const relay::Value* arg = call.args && call.args->size() == 1 ? &call.args->front() : nullptr;
  const std::string* text = arg ? arg->get<std::string>() : nullptr;
  if (!text) {
    ++droppedCalls_;
    return;
  }
  if (!chat) {
    if (checkChatMessage(*text, kMaxNoticeChars) != ChatRefusal::None) {
      ++droppedCalls_;
      return;
    }
    const std::string shown = escapeChatText(*text);
    createLine(colourTag(kRed) + shown + "</color>");
    MatchEvents::emit(world(), "chat_notice", {{"text", shown}});
    return;
  }
  if (offline()) return;
  const std::vector<std::string> messageLines =
      receivedChatLines(*text, static_cast<std::size_t>(std::max(queueCapacity, 1)));
  if (messageLines.empty()) {
    ++droppedCalls_;
    return;
  }
  std::string body;
  for (std::size_t i = 0; i < messageLines.size(); ++i) {
    if (i > 0) body.push_back('\n');
    body += messageLines[i];
  }
  const std::string tag = nameTag(call.senderActor);
  createLine(tag + " : " + body);
  const std::string from = engine::stripRichTextTags(tag);
  // " [ name ]": the nickname as the line shows it.
  const std::string nickname = from.size() > 5 ? from.substr(3, from.size() - 5) : from;
  for (const std::string& line : messageLines)
    MatchEvents::emit(world(), "chat", {{"from", nickname}, {"text", line}});
}

engine::Text& RoomChat::createLine(const std::string& richText) {
  engine::GameObject* parent = content.get();
  engine::GameObject& line =
      world().createObject("ChatLine", parent ? &parent->transform() : &transform());
  auto& text = line.addComponent<engine::Text>(richText);
  text.setRichText(true);
  if (const engine::Text* model = message.get()) {
    text.setFontSize(model->fontSize());
    text.setColor(model->color());
  }
  text.setRaycastTarget(false);
  line.addComponent<engine::UiRect>();
  // The whole line goes with its text, so that a long match does not pile up empty lines.
  world().destroy(line, kLineSeconds);
  lines_.emplace_back(&line);
  layoutLines();
  return text;
}

void RoomChat::layoutLines() {
  std::erase_if(lines_,
                [](const engine::Ref<engine::GameObject>& l) { return !l || l->destroyed(); });
  // From the top of the line area down.
  float top = kContentHeight / 2;
  for (const auto& ref : lines_) {
    auto* rect = ref->getComponent<engine::UiRect>();
    auto* text = ref->getComponent<engine::Text>();
    if (!rect || !text) continue;
    const auto rows =
        static_cast<float>(std::count(text->text().begin(), text->text().end(), '\n') + 1);
    rect->size = {kChatWidth, kLineHeight * rows};
    rect->anchoredPosition = {0, top - rect->size.y / 2};
    top -= rect->size.y;
  }
}

void RoomChat::update() {
  // Lines that went leave no gap above the others.
  if (std::any_of(lines_.begin(), lines_.end(),
                  [](const engine::Ref<engine::GameObject>& l) { return !l || l->destroyed(); }))
    layoutLines();
}

std::vector<const engine::Text*> RoomChat::lines() const {
  std::vector<const engine::Text*> out;
  for (const auto& ref : lines_)
    if (ref && !ref->destroyed())
      if (auto* text = ref->getComponent<engine::Text>()) out.push_back(text);
  return out;
}

// ---------------------------------------------------------------- ChatButton

void ChatButton::onChatButtonPressed() {
  stopRoutine(wait_);
  keyboard_ = world().requireSystem<engine::InputSystem>().openKeyboard("");
  wait_ = startRoutine(waitForKeyboard());
}

engine::Routine ChatButton::waitForKeyboard() {
  // A keyboard closed without a confirmation sends nothing; the wait ends with it.
  while (keyboard_ && keyboard_->visible()) co_await engine::NextFrame{};
  std::shared_ptr<engine::ScreenKeyboard> keyboard = std::move(keyboard_);
  keyboard_.reset();
  RoomChat* chat = roomChat.get();
  if (!keyboard || !keyboard->done() || !chat) co_return;
  const std::string& text = keyboard->text();
  if (const ChatRefusal refusal = checkChatMessage(text); refusal == ChatRefusal::Blank ||
                                                          refusal == ChatRefusal::InvalidText ||
                                                          refusal == ChatRefusal::OnlyMarkup) {
    chat->reject(refusal);
    co_return;
  }
  if (MenuServices::of(world()).wordFilter().containsBadWord(text)) {
    chat->reject(ChatRefusal::Obscenity);
    co_return;
  }
  chat->sendMobileMessage(text);
}

// ---------------------------------------------------------------- RoomChatUtility

void RoomChatUtility::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void RoomChatUtility::onDisable() {
  registration_.reset();
}

void RoomChatUtility::start() {
  started_ = true;
  // The room was joined in the start menu, before this scene was there to hear it.
  if (relay::Client* c = registration_.client(); c && c->inRoom()) ownJoin();
}

void RoomChatUtility::onJoinedRoom() {
  if (started_) ownJoin();
}

void RoomChatUtility::ownJoin() {
  RoomChat* chat = roomChat.get();
  if (!chat) return;
  chat->createLocalMessage(colourTag(kBlue) + term(world(), "YouJoined") + "</color>");
}

void RoomChatUtility::onPlayerEnteredRoom(const relay::Player& player) {
  RoomChat* chat = roomChat.get();
  if (!chat) return;
  chat->createLocalMessage(colourTag(kBlue) + escapeChatText(player.nickname) +
                           term(world(), "PlayerJoined") + "</color>");
}

// ---------------------------------------------------------------- the chat area

RoomChat& addRoomChat(engine::World& world, engine::Transform* canvas) {
  engine::World::Construction construction(world);
  engine::GameObject& root = world.createObject("RoomChat", canvas);
  auto& area = root.addComponent<engine::UiRect>();
  // The left of the screen: lines below the HUD's top row, the controls at the bottom.
  area.anchoredPosition = {-390, -40};
  area.size = {kChatWidth, 560};
  auto& chat = root.addComponent<RoomChat>();

  engine::GameObject& content = world.createObject("Content", &root.transform());
  auto& contentRect = content.addComponent<engine::UiRect>();
  contentRect.anchoredPosition = {0, 120};
  contentRect.size = {kChatWidth, kContentHeight};
  chat.content = &content;

  engine::GameObject& controls = world.createObject("Controls", &root.transform());
  chat.controls = &controls;

  engine::GameObject& model = world.createObject("Message", &root.transform());
  auto& modelText = model.addComponent<engine::Text>();
  modelText.setFontSize(14);
  model.setActive(false);
  chat.message = &modelText;

  engine::GameObject& input = world.createObject("Type a message", &controls.transform());
  auto& field = input.addComponent<engine::InputField>();
  field.setCharacterLimit(static_cast<int>(kMaxChatMessageChars));
  auto& inputRect = input.addComponent<engine::UiRect>();
  inputRect.anchoredPosition = {-40, kControlsY};
  inputRect.size = {360, 28};
  field.onSubmit().add([&chat](const std::string&) { chat.sendAndClose(); });
  chat.messageInput = &field;

  auto addButton = [&](const char* name, float x) -> engine::Button& {
    engine::GameObject& o = world.createObject(name, &controls.transform());
    auto& rect = o.addComponent<engine::UiRect>();
    rect.anchoredPosition = {x, kControlsY};
    rect.size = {70, 28};
    return o.addComponent<engine::Button>();
  };
  addButton("Send", 180).onClick().add([&chat] { chat.sendAndClose(); });
  // A touch on the chat area while the field is locked opens it.
  addButton("Open", 180 + 75).onClick().add([&chat] { chat.open(); });
  engine::Button& chatButton = addButton("Chat", 180 + 150);
  auto& phone = chatButton.gameObject().addComponent<ChatButton>();
  phone.roomChat = &chat;
  chatButton.onClick().add([&phone] { phone.onChatButtonPressed(); });

  root.addComponent<RoomChatUtility>().roomChat = &chat;
  return chat;
}

void addChatToContent(GameContent& content) {
  if (!content.scenes) return;
  auto wrapped = std::make_shared<engine::SceneCatalogue>();
  for (int i = 0; i < content.scenes->count(); ++i) {
    engine::SceneBuilder build = content.scenes->builder(i);
    if (i == scenes::StartMenuIndex) {
      wrapped->add(content.scenes->name(i), build);
      continue;
    }
    // The quick start has nobody to talk to; content wrapped twice keeps one chat.
    if (content.scenes->name(i) == kQuickStartSceneName) {
      wrapped->add(content.scenes->name(i), build);
      continue;
    }
    wrapped->add(content.scenes->name(i), [build](engine::World& world) {
      build(world);
      if (world.findObjectOfType<ReferenceHolder>(true) && !world.findObjectOfType<RoomChat>(true))
        addRoomChat(world);
    });
  }
  content.scenes = std::move(wrapped);
}

}  // namespace kh::game
