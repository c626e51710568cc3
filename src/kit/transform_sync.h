#pragma once
// Position and rotation of a networked object for every peer. The peer that controls the view
// writes them (with a teleport counter) at the client's serialisation rate; the other peers keep
// a short buffer of these states stamped with the server time and show the object a little in
// the past, gliding between states, carrying on briefly along the last motion when states stop,
// and jumping when the counter says the owner teleported.

#include <cstdint>
#include <deque>
#include <optional>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "kit/network_link.h"

namespace kh::kit {

class TransformSynchroniser : public engine::Component, private relay::ClientListener {
 public:
  // Tag of this component's entry in a view's serialised state, which other components of the
  // same view may share.
  static constexpr const char* kStateTag = "kh.transform";

  // How far in the past remote copies are shown, in seconds.
  double interpolationDelay() const { return delay_; }
  void setInterpolationDelay(double seconds) { delay_ = seconds > 0 ? seconds : 0; }
  // Longest time a remote copy moves on past its newest state.
  double maxExtrapolation() const { return maxExtrapolation_; }
  void setMaxExtrapolation(double seconds) { maxExtrapolation_ = seconds > 0 ? seconds : 0; }

  // On the controlling peer: the next state sent makes the remote copies jump there. On a
  // remote copy: the next state received is shown at once.
  void teleport();
  // Drops the buffered states (after a change of owner, say); the copy glides from where it is
  // to the next state that arrives.
  void clearBuffer();
  // A remote copy jumps to the pose the owner teleported to, known by other means (a reliable
  // call). Ignored when the counter is not newer than the one already seen.
  void acceptTeleport(engine::Vec3 position, engine::Quat rotation, std::uint32_t counter);

  std::uint32_t teleportCounter() const { return counter_; }
  std::size_t bufferedStates() const { return buffer_.size(); }
  // Raised on remote copies when they jump for a teleport.
  engine::Signal<>& teleported() { return teleported_; }

  void onEnable() override;
  void onDisable() override;
  void update() override;

 private:
  struct Snapshot {
    double time;
    engine::Vec3 position;
    engine::Quat rotation;
    bool shown = false;  // where the copy stood when a glide began, not a state of the owner
  };

  void registerView();
  void unregisterView();
  void snap(engine::Vec3 position, engine::Quat rotation, double time);
  void apply(double renderTime);

  void onSerializeView(int viewId, relay::ValueArray& out) override;
  void onDeserializeView(int viewId, int senderActor, const relay::ValueArray& state,
                         double serverTime) override;
  void onOwnershipTransferred(int viewId, int previousOwner, int newOwner) override;

  ListenerRegistration registration_;
  int registeredView_ = 0;
  double delay_ = 0.1;
  double maxExtrapolation_ = 0.25;
  std::uint32_t counter_ = 0;
  bool snapNext_ = false;
  bool wasAuthority_ = true;
  std::deque<Snapshot> buffer_;
  std::optional<Snapshot> previous_;  // the last state dropped from the front
  engine::Signal<> teleported_;
};

}  // namespace kh::kit
