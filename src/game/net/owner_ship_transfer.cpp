/*
 * Counts the relay's ownership callbacks that name this object's own view, listening from awake()
 * to onDestroy(); a takeover request needs a client and a positive view id, and the calls that
 * follow for that view show up only in the counters.
 */
#include "game/net/owner_ship_transfer.h"

#include "engine/core/world.h"
#include "game/core/network.h"

namespace kh::game {

void OwnerShipTransfer::awake() {
  listening_ = networkClient(world());
  if (listening_) listening_->addListener(this);
}

void OwnerShipTransfer::onDestroy() {
  if (listening_) listening_->removeListener(this);
  listening_ = nullptr;
}

bool OwnerShipTransfer::requestTakeOver() {
  relay::Client* c = networkClient(world());
  return c && viewId > 0 && c->requestOwnership(viewId);
}

void OwnerShipTransfer::onOwnershipRequest(int view, const relay::Player&) {
  if (view == viewId) ++requestsSeen_;
}

void OwnerShipTransfer::onOwnershipTransferred(int view, int, int) {
  if (view == viewId) ++transfersSeen_;
}

void OwnerShipTransfer::onOwnershipTransferFailed(int view, int) {
  if (view == viewId) ++failuresSeen_;
}

}  // namespace kh::game
