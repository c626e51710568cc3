#pragma once
// How kit components find their network view and decide who acts for a character: the peer
// that controls the view (its owner, or the master client for a room view or a departed owner)
// acts; every other peer mirrors. Without a network client or outside a room a World acts for
// all of its objects.

#include "engine/core/object.h"
#include "relay/client/client.h"

namespace kh::kit {

// Anything on an object that knows its network view id. The game's network view can implement
// this; NetworkIdentity is a plain one.
class ViewIdSource {
 public:
  virtual ~ViewIdSource() = default;
  // 0: not networked.
  virtual int viewId() const = 0;
};

class NetworkIdentity : public engine::Component, public ViewIdSource {
 public:
  int viewId() const override { return viewId_; }
  void setViewId(int viewId) { viewId_ = viewId; }

 private:
  int viewId_ = 0;
};

// The relay client of a World; null when it has no network system.
relay::Client* networkClient(engine::World& world);

// The view id of the object (0 when it has no view source).
int viewIdOf(const engine::GameObject& object);

// True where this World acts for the object: not networked, no client, not in a room, or the
// view is this peer's to control.
bool hasAuthority(const engine::GameObject& object);

// Whether `senderActor` is the peer entitled to speak for the view: its owner, or the master
// client when the owner is the room or is no longer an active player.
bool senderControlsView(const relay::Client& client, int viewId, int senderActor);

// Registers a listener with the World's client while it lives; tolerates a missing client and a
// client that outlives or dies before the holder.
class ListenerRegistration {
 public:
  ListenerRegistration() = default;
  ~ListenerRegistration() { reset(); }
  ListenerRegistration(const ListenerRegistration&) = delete;
  ListenerRegistration& operator=(const ListenerRegistration&) = delete;

  void attach(relay::Client* client, relay::ClientListener* listener);
  void reset();
  relay::Client* client() const { return client_; }

 private:
  relay::Client* client_ = nullptr;
  relay::ClientListener* listener_ = nullptr;
};

}  // namespace kh::kit
