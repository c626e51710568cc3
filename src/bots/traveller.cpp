#include "bots/traveller.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "game/world/door_handler.h"

namespace kh::bots {

namespace {

// Whether `object` lies in the drawer (items put in one hang under it).
bool inside(const engine::GameObject& object, const engine::GameObject& drawer) {
  for (const engine::Transform* t = object.transform().parent(); t; t = t->parent())
    if (&t->gameObject() == &drawer) return true;
  return false;
}

}  // namespace

Traveller::Status Traveller::goTo(engine::Vec3 point, float within) {
  goal_ = point;
  within_ = within;
  doorStep_ = DoorStep::None;
  door_ = nullptr;
  drawer_ = nullptr;
  drawerTries_ = 0;
  tapper_.cancel();
  status_ = walker_.walkTo(point, within) == PathWalker::Status::Walking ? Status::Travelling
                                                                         : Status::Unreachable;
  if (status_ == Status::Travelling && lockedOnWay()) {
    walker_.stop();
    status_ = Status::Unreachable;
  }
  return status_;
}

void Traveller::stop() {
  walker_.stop();
  tapper_.cancel();
  doorStep_ = DoorStep::None;
  door_ = nullptr;
  drawer_ = nullptr;
  status_ = Status::Idle;
}

bool Traveller::lockedOnWay() const {
  return house_.doorOn(walker_.path().corners, kDoorWidth, [](const game::DoorHandler& door) {
    return !door.target() && door.isDoorLocked();
  }) != nullptr;
}

Traveller::Status Traveller::update(double dt) {
  if (status_ != Status::Travelling) return status_;
  if (doorStep_ == DoorStep::ShuttingDrawer) {
    updateDrawer(dt);
    return status_;
  }
  if (doorStep_ != DoorStep::None) {
    updateDoor(dt);
    return status_;
  }
  const PathWalker::Status walking = walker_.update(dt);
  const float ahead = walking == PathWalker::Status::Stuck ? kDoorLookAhead + 0.5f : kDoorLookAhead;
  switch (walking) {
    case PathWalker::Status::Arrived:
      status_ = Status::Arrived;
      return status_;
    case PathWalker::Status::Unreachable:
    case PathWalker::Status::Idle:
      status_ = Status::Unreachable;
      return status_;
    case PathWalker::Status::Walking:
    case PathWalker::Status::Stuck:
      break;
  }
  const DoorSight* sight = house_.shutDoorOn(walker_.ahead(ahead), kDoorWidth);
  if (sight && sight->door) {
    if (sight->door->isDoorLocked()) {
      // The way leads through a door nobody can open yet.
      walker_.stop();
      status_ = Status::Unreachable;
      return status_;
    }
    door_ = sight->door.get();
    doorway_ = sight->doorway;
    doorTries_ = 0;
    // Straight in front of it, on this side.
    const engine::Vec3 feet = controls_.feet();
    const engine::Vec3 toDoor = doorway_ - feet;
    const float side = toDoor.x * sight->passage.x + toDoor.z * sight->passage.z < 0 ? -1.0f : 1.0f;
    doorFront_ = doorway_ - sight->passage * (side * kDoorStandOff);
    doorFront_.y = feet.y;
    if (walker_.walkTo(doorFront_, 0.2f) == PathWalker::Status::Walking) {
      doorStep_ = DoorStep::Approaching;
    } else {
      walker_.stop();
      tapper_.aim(door_->gameObject(), doorway_);
      doorStep_ = DoorStep::Tapping;
    }
    return status_;
  }
  if (walking == PathWalker::Status::Stuck) {
    walker_.stop();
    if (!shutDrawerInTheWay()) status_ = Status::Stuck;
  }
  return status_;
}

bool Traveller::shutDrawerInTheWay() {
  if (drawerTries_ >= kDrawerTries) return false;
  const engine::Vec3 feet = controls_.feet();
  const DrawerSight* best = nullptr;
  std::optional<engine::Bounds> bestBounds;
  float bestDistance = kDrawerInTheWay;
  for (const DrawerSight& sight : house_.drawers()) {
    game::DrawerHandler* drawer = sight.drawer.get();
    if (!drawer || !drawer->target()) continue;
    auto bounds = colliderBounds(drawer->gameObject());
    if (!bounds || std::fabs(bounds->center.y - feet.y) > 1.6f) continue;
    const engine::Vec3 lo = bounds->min(), hi = bounds->max();
    const float distance = std::hypot(feet.x - std::clamp(feet.x, lo.x, hi.x),
                                      feet.z - std::clamp(feet.z, lo.z, hi.z));
    if (distance >= bestDistance) continue;
    // Shut, it would hide what somebody still wants from it.
    bool holds = false;
    for (const Thing& thing : house_.things())
      if (thing.object && inside(*thing.object, drawer->gameObject())) holds = true;
    for (const Thing& thing : house_.arms())
      if (thing.object && inside(*thing.object, drawer->gameObject())) holds = true;
    if (holds) continue;
    best = &sight;
    bestBounds = bounds;
    bestDistance = distance;
  }
  if (!best) return false;
  ++drawerTries_;
  drawer_ = best->drawer.get();
  // Its top, near the front that stands out of the chest: what the eye sees of it from close by.
  const engine::Vec3 front = drawer_->transform().forward();
  const float depth =
      std::fabs(front.x) * bestBounds->extents.x + std::fabs(front.z) * bestBounds->extents.z;
  const engine::Vec3 aim = bestBounds->center + front * (depth * 0.6f) +
                           engine::Vec3{0, bestBounds->extents.y - 0.01f, 0};
  tapper_.aim(drawer_->gameObject(), aim);
  drawerTappedAt_ = -1;
  doorStep_ = DoorStep::ShuttingDrawer;
  return true;
}

void Traveller::updateDrawer(double dt) {
  game::DrawerHandler* drawer = drawer_.get();
  auto giveUp = [&] {
    drawer_ = nullptr;
    doorStep_ = DoorStep::None;
    tapper_.cancel();
    walker_.stop();
    status_ = Status::Stuck;
  };
  if (!drawer) {
    giveUp();
    return;
  }
  if (!drawer->target()) {
    // Shutting: on once it is out of the way.
    controls_.steer({});
    if (drawer->isDrawerOperating()) return;
    ++drawersShut_;
    backOnTheWay();
    return;
  }
  if (drawerTappedAt_ >= 0) {
    controls_.steer({});
    if (world_.timeSeconds() - drawerTappedAt_ > kDoorAnswerSeconds) giveUp();
    return;
  }
  switch (tapper_.update(dt)) {
    case Tapper::Status::Tapped:
      drawerTappedAt_ = world_.timeSeconds();
      break;
    case Tapper::Status::Aiming:
      break;
    default:
      doorTrouble_ = "drawer " + std::to_string(drawer->drawerID) + ": " +
                     (tapper_.blocker() ? "the ray meets " + tapper_.blocker()->name()
                                        : std::string("could not aim"));
      giveUp();
      break;
  }
}

void Traveller::backOnTheWay() {
  doorStep_ = DoorStep::None;
  door_ = nullptr;
  drawer_ = nullptr;
  tapper_.cancel();
  if (walker_.walkTo(goal_, within_) != PathWalker::Status::Walking) {
    walker_.stop();
    status_ = Status::Unreachable;
  }
}

void Traveller::updateDoor(double dt) {
  game::DoorHandler* door = door_.get();
  if (!door || door->target()) {
    if (door && doorStep_ == DoorStep::Waiting) ++doorsOpened_;
    backOnTheWay();
    return;
  }
  if (doorStep_ == DoorStep::Approaching) {
    switch (walker_.update(dt)) {
      case PathWalker::Status::Walking:
        return;
      case PathWalker::Status::Stuck:
        walker_.stop();
        if (shutDrawerInTheWay()) return;
        [[fallthrough]];
      case PathWalker::Status::Arrived:
      default:
        // Close enough or not, it tries from where it got to.
        walker_.stop();
        tapper_.aim(door->gameObject(), doorway_);
        doorStep_ = DoorStep::Tapping;
        return;
    }
  }
  auto tryAgain = [&](const std::string& why) {
    doorTrouble_ = "door " + std::to_string(door->doorID) + ": " + why;
    if (++doorTries_ >= kDoorTries) {
      // The door will not open for us; another way, or another errand.
      doorStep_ = DoorStep::None;
      door_ = nullptr;
      tapper_.cancel();
      walker_.stop();
      status_ = Status::Stuck;
      return;
    }
    tapper_.aim(door->gameObject(), doorway_);
    doorStep_ = DoorStep::Tapping;
  };
  if (doorStep_ == DoorStep::Tapping) {
    switch (tapper_.update(dt)) {
      case Tapper::Status::Tapped:
        doorStep_ = DoorStep::Waiting;
        doorTappedAt_ = world_.timeSeconds();
        break;
      case Tapper::Status::Blocked:
        tryAgain(tapper_.blocker() ? "the ray meets " + tapper_.blocker()->name() : "out of reach");
        break;
      case Tapper::Status::TimedOut:
      case Tapper::Status::Idle:
        tryAgain("could not aim");
        break;
      case Tapper::Status::Aiming:
        break;
    }
    return;
  }
  controls_.steer({});
  if (world_.timeSeconds() - doorTappedAt_ > kDoorAnswerSeconds) tryAgain("the tap did nothing");
}

}  // namespace kh::bots
