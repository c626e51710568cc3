#pragma once
// The escape machinery: the generator (its running sound), the fuse box (the fuse in place) and
// the card scanner (lit green once somebody escapes), each a scene object with a network view
// that is the same on every peer. A change replaces the view's earlier buffered call with a new
// one sent to all, so every peer runs it now and a later joiner when the buffer reaches it.
// A call is honoured only when the room records the step it shows ("Generator", "FuseBox", or
// the card with both machines for the scanner): the peer that acted writes that first.
//
// Also the junk spawner, which produces a loose item only while a collider tagged "Scanner" is
// near on the same floor, and the two marker components.

#include <string>
#include <string_view>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "kit/network_link.h"
#include "relay/client/client_listener.h"

namespace kh::engine {
class AudioSource;
class Collider;
class Material;
}  // namespace kh::engine

namespace kh::game {

// Shared by the three machines: the buffered call and its checked receipt.
class BufferedSceneCall : public engine::Component, private relay::ClientListener {
 public:
  int viewId() const { return kit::viewIdOf(gameObject()); }
  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 protected:
  // Replaces the earlier copies of the call in the room's buffer and sends it to all.
  void sendBuffered(std::string_view method);
  virtual std::string_view method() const = 0;
  // Whether the room's shared state (or this peer's own write of it) backs the change.
  virtual bool allowed() const = 0;
  virtual void handle() = 0;

 private:
  void onRpc(const relay::RpcCall& call) override;
  kit::ListenerRegistration registration_;
};

class GeneratorHandler : public BufferedSceneCall {
 public:
  void startGenerator() { sendBuffered(method()); }
  // Runs the generator's sound, from its start.
  void rpcHandleGenerator();
  bool running() const { return running_; }

  void awake() override;

 protected:
  std::string_view method() const override;
  bool allowed() const override;
  void handle() override { rpcHandleGenerator(); }

 private:
  engine::Ref<engine::AudioSource> source_;
  bool running_ = false;
};

class FuseBoxHandler : public BufferedSceneCall {
 public:
  // The fuse inside the box, inactive until the box is fixed.
  engine::Ref<engine::GameObject> fuse;

  void showFuse() { sendBuffered(method()); }
  void rpcHandleFuseBox();
  bool fixed() const { return fuse && fuse->activeSelf(); }

 protected:
  std::string_view method() const override;
  bool allowed() const override;
  void handle() override { rpcHandleFuseBox(); }
};

class ScannerHandler : public BufferedSceneCall {
 public:
  static constexpr const char* kEmissionColor = "_EmissionColor";
  float intensity = 1;

  void setScannerColor() { sendBuffered(method()); }
  void rpcHandleEmissionColor();
  bool lit() const { return lit_; }
  engine::Color emissionColorValue() const { return emissionColorValue_; }
  engine::Material* haloMaterial() const { return haloMaterial_.get(); }

  void start() override;

 protected:
  std::string_view method() const override;
  bool allowed() const override;
  void handle() override { rpcHandleEmissionColor(); }

 private:
  std::shared_ptr<engine::Material> haloMaterial_;
  engine::Color emissionColorValue_{0, 1, 0, 1};
  bool lit_ = false;
};

// A trigger at the spot of a loose item: the item is there only while a "Scanner" collider is
// near on the same floor. Taking the item destroys the spawner, so it never comes back.
class JunkSpawner : public engine::Component {
 public:
  static constexpr float kFloorReach = 3;
  std::string spawnObj;

  engine::GameObject* pooledObj() const { return pooledObj_.get(); }

  void start() override;
  void onTriggerEnter(engine::Collider& other) override;
  void onTriggerExit(engine::Collider& other) override;

 private:
  engine::Ref<engine::GameObject> pooledObj_;
};

class InteractiveItem : public engine::Component {
 public:
  enum class Item : int { Scanner = 0, BasementDoor = 1 };
  Item itemType = Item::Scanner;
  Item getItemType() const { return itemType; }
};

// Marks the scanner object.
class Scanner : public engine::Component {};

}  // namespace kh::game
