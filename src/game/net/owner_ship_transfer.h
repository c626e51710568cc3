#pragma once
// Listens to the relay's ownership callbacks for its own network view, and asks for the view's
// ownership on request. Nothing else in the game calls it; it is there for objects whose control
// a peer may take over.

#include "engine/core/object.h"
#include "relay/client/client.h"
#include "relay/client/client_listener.h"

namespace kh::game {

class OwnerShipTransfer : public engine::Component, private relay::ClientListener {
 public:
  int viewId = 0;

  // False when there is no room or no view to ask for.
  bool requestTakeOver();

  // The ownership callbacks seen for this view (for diagnostics; nothing acts on them).
  int requestsSeen() const { return requestsSeen_; }
  int transfersSeen() const { return transfersSeen_; }
  int failuresSeen() const { return failuresSeen_; }

  void awake() override;
  void onDestroy() override;

 private:
  void onOwnershipRequest(int view, const relay::Player& requester) override;
  void onOwnershipTransferred(int view, int previousOwner, int newOwner) override;
  void onOwnershipTransferFailed(int view, int requestedOwner) override;

  relay::Client* listening_ = nullptr;
  int requestsSeen_ = 0;
  int transfersSeen_ = 0;
  int failuresSeen_ = 0;
};

}  // namespace kh::game
