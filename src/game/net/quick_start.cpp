#include "game/net/quick_start.h"

#include "game/core/match_events.h"
#include "game/core/network_catalogue.h"

namespace kh::game {

void AutoConnect::onEnable() {
  registration_.attach(kit::networkClient(world()), this);
}

void AutoConnect::onDisable() {
  registration_.reset();
}

void AutoConnect::start() {
  initConnect();
}

void AutoConnect::initConnect() {
  relay::Client* c = registration_.client();
  if (!c) return;
  c->setNickname(userName);
  // Switching closes whatever link there was; that is not a disconnect anyone asked for.
  switching_ = true;
  c->setOfflineMode(true);
  switching_ = false;
  stopRoutine(connecting_);
  connecting_ = startRoutine(connectRoutine());
}

engine::Routine AutoConnect::connectRoutine() {
  co_await engine::WaitUntil{[this] {
    relay::Client* c = registration_.client();
    return !c || c->isConnected();
  }};
  relay::Client* c = registration_.client();
  if (!c) co_return;
  c->joinRandomRoom({}, maxPlayers);
  co_await engine::WaitUntil{[this] {
    relay::Client* client = registration_.client();
    return !client || (client->isConnected() && client->inRoom());
  }};
}

void AutoConnect::onConnectedToMaster() {
  relay::Client* c = registration_.client();
  if (c && !c->inLobby() && !c->offlineMode()) c->joinLobby();
}

void AutoConnect::onJoinRandomFailed(relay::ErrorCode, const std::string&) {
  relay::Client* c = registration_.client();
  if (!c) return;
  relay::RoomOptions options;
  options.maxPlayers = maxPlayers;
  options.isOpen = true;
  options.isVisible = true;
  c->createRoom("", options);
}

void AutoConnect::onJoinedRoom() {
  relay::Client* c = registration_.client();
  // A retry in the room already made the character once.
  if (!c || (characterView_ > 0 && c->object(characterView_))) return;
  characterView_ = c->instantiate(std::string(network_objects::VaviruDezizi),
                                  {kSpawnPosition.x, kSpawnPosition.y, kSpawnPosition.z}, {});
  MatchEvents::emit(world(), "quick_start", {{"view_id", characterView_}});
}

void AutoConnect::onDisconnected(relay::DisconnectCause cause) {
  if (!switching_ && cause == relay::DisconnectCause::DisconnectByClientLogic) mainMenu();
}

void AutoConnect::quit() {
  if (relay::Client* c = registration_.client()) c->disconnect();
}

void AutoConnect::mainMenu() {
  world().loadSceneAsync(scenes::StartMenuIndex);
}

void addQuickStartObjects(engine::World& world) {
  engine::World::Construction construction(world);
  world.createObject("AutoConnect").addComponent<AutoConnect>();
}

}  // namespace kh::game
