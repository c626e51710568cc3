#include "bots/objective_bot.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "engine/nav/navigation_system.h"
#include "engine/physics/physics_world.h"
#include "game/actors/sync_player.h"
#include "game/core/game_manager.h"
#include "game/core/match_events.h"
#include "game/world/door_handler.h"
#include "game/world/interaction_handler.h"
#include "game/world/reference_holder.h"
#include "kit/network_link.h"
#include "relay/client/client.h"

namespace kh::bots {

using engine::Vec3;

namespace {

// How near the player gets to the place it taps from.
constexpr float kStandArrival = 0.1f;
// Rounds carried beside the loaded ones that make more not worth a detour.
constexpr int kAmmoEnough = 8;
// Of the arms lying near, this many nearest are weighed.
constexpr std::size_t kArmsPlanned = 2;

std::string kindName(ItemKind kind) {
  return std::string(game::PickUpItem::stateName(kind));
}

// A thing's place in the order every peer agrees on: networked items by view id, fixed
// objects by where they stand.
std::tuple<int, float, float> thingOrder(const Thing& thing) {
  return {thing.viewId, thing.bounds.center.x, thing.bounds.center.z};
}

}  // namespace

ObjectiveBot::ObjectiveBot(engine::World& world, const BotPersonality& personality)
    : WorldSystem(world),
      controls_(world),
      house_(world),
      traveller_(world, controls_, house_),
      tapper_(world, controls_),
      spots_(world, tapper_.ray()),
      gear_(world, controls_),
      survival_(world, controls_, house_, gear_),
      personality_(personality) {
  survival_.setPersonality(personality_);
}

bool ObjectiveBot::playing() const {
  if (world().activeSceneIndex() <= 0 || !controls_.attached()) return false;
  auto* character = controls_.character();
  auto* sync = character->getComponent<game::SyncPlayer>();
  return !sync || (sync->setUpDone() && sync->canInput() && !sync->gotHit());
}

bool ObjectiveBot::escapedHere() const {
  auto* character = controls_.character();
  auto* handler = character ? character->getComponent<game::InteractionHandler>() : nullptr;
  return handler && handler->escaped();
}

void ObjectiveBot::setActivity(const std::string& what) {
  if (what == activity_) return;
  activity_ = what;
  game::MatchEvents::emit(world(), "bot", {{"doing", activity_}});
}

void ObjectiveBot::onUpdate(double dt) {
  controls_.update();
  if (escaped_) return;
  const bool had = controls_.attached();
  const engine::GameObject* before = controls_.character();
  controls_.attach();
  if (controls_.character() != before || (had && !controls_.attached())) {
    // A new character (a new map, a rejoin): start over.
    traveller_.stop();
    tapper_.cancel();
    errand_.reset();
    phase_ = Phase::Choosing;
  }
  if (escapedHere()) {
    escaped_ = true;
    setActivity("escaped");
    traveller_.stop();
    return;
  }
  if (!playing()) {
    // Struck, or not yet set up: hands off; an errand under way starts over when it can play
    // again (a respawn puts it elsewhere).
    if (controls_.attached()) controls_.steer({});
    survival_.reset();
    if (errand_ || phase_ != Phase::Choosing) {
      traveller_.stop();
      tapper_.cancel();
      errand_.reset();
      phase_ = Phase::Choosing;
    }
    return;
  }

  const double now = world().timeSeconds();
  if (now >= nextLook_) {
    nextLook_ = now + kLookAroundEvery;
    lookAround();
  }
  gear_.update();
  // At the scanner with everything done, escaping beats running.
  const bool escaping = errand_ && errand_->scanner && phase_ == Phase::Tapping;
  if (!escaping && survival_.update(dt)) {
    if (errand_ || phase_ != Phase::Choosing) {
      traveller_.stop();
      tapper_.cancel();
      errand_.reset();
      phase_ = Phase::Choosing;
    }
    setActivity(survival_.activity());
    return;
  }

  switch (phase_) {
    case Phase::Choosing:
      // Weighing every errand is the costly part of a decision: not every frame when there is
      // nothing to do.
      if (now >= nextChoice_) choose(true);
      break;
    case Phase::Exploring:
    case Phase::Travelling:
      switch (traveller_.update(dt)) {
        case Traveller::Status::Arrived:
          if (phase_ == Phase::Exploring) {
            ++wayPoint_;  // on to the next one of the round
            phase_ = Phase::Choosing;
          } else if (errand_ && errand_->scanner && !partyHere()) {
            phase_ = Phase::Waiting;
            setActivity("waiting at the scanner for the others");
          } else if (engine::GameObject* target = errand_ ? errand_->target.get() : nullptr) {
            phase_ = Phase::Tapping;
            tapper_.aim(*target, errand_->aim);
          } else {
            // Gone while we walked (somebody took it).
            errand_.reset();
            phase_ = Phase::Choosing;
          }
          break;
        case Traveller::Status::Unreachable:
        case Traveller::Status::Stuck:
        case Traveller::Status::Idle:
          if (phase_ == Phase::Exploring) {
            ++wayPoint_;
            phase_ = Phase::Choosing;
          } else {
            fail(traveller_.status() == Traveller::Status::Stuck ? "stuck on the way"
                                                                 : "no way there");
          }
          break;
        case Traveller::Status::Travelling:
          break;
      }
      break;
    case Phase::Waiting:
      controls_.steer({});
      if (partyHere()) {
        if (engine::GameObject* target = errand_ ? errand_->target.get() : nullptr) {
          setActivity("escaping");
          phase_ = Phase::Tapping;
          tapper_.aim(*target, errand_->aim);
        } else {
          errand_.reset();
          phase_ = Phase::Choosing;
        }
      }
      break;
    case Phase::Tapping:
      switch (tapper_.update(dt)) {
        case Tapper::Status::Tapped:
          phase_ = Phase::Checking;
          tappedAt_ = now;
          break;
        case Tapper::Status::Blocked:
          fail(tapper_.blocker() ? "the ray meets " + tapper_.blocker()->name() : "out of reach");
          break;
        case Tapper::Status::TimedOut:
        case Tapper::Status::Idle:
          fail("could not aim");
          break;
        case Tapper::Status::Aiming:
          break;
      }
      break;
    case Phase::Checking:
      controls_.steer({});
      if (done()) {
        if (errand_)
          if (Setback* s = setback(errand_->target.get())) s->tries = 0;
        errand_.reset();
        phase_ = Phase::Choosing;
      } else if (now - tappedAt_ > kTapAnswerSeconds) {
        fail("the tap did nothing");
      }
      break;
  }
}

void ObjectiveBot::lookAround() {
  house_.refresh();
  // An errand that somebody else finished, or that became possible in a better form (the
  // scanner), is dropped for a new choice.
  if (phase_ == Phase::Travelling && !stillWorthIt()) {
    traveller_.stop();
    errand_.reset();
    phase_ = Phase::Choosing;
  }
  // Looking round the house ends as soon as there is something to do.
  const double now = world().timeSeconds();
  if (phase_ == Phase::Exploring && now >= nextChoice_ && !choose(false))
    nextChoice_ = now + kIdleChoiceEvery;
}

bool ObjectiveBot::scannerReady() const {
  return house_.flag(ItemKind::IdCard) && house_.flag(ItemKind::Generator) &&
         house_.flag(ItemKind::FuseBox);
}

bool ObjectiveBot::scannerWithinReach() const {
  if (!scannerReady()) return false;
  for (const Thing& thing : house_.things()) {
    Errand errand;
    if (thing.isScanner && plan(thing, errand)) return true;
  }
  return false;
}

bool ObjectiveBot::stillWorthIt() const {
  if (!errand_) return false;
  if (!errand_->scanner && scannerWithinReach()) return false;
  if (!errand_->goal || !errand_->goal->activeInHierarchy()) return false;
  if (errand_->drawer) {
    auto* drawer = errand_->target ? errand_->target->getComponent<game::DrawerHandler>() : nullptr;
    return drawer && !drawer->target();
  }
  if (errand_->scanner || errand_->clearing) return true;
  if (errand_->kind == ItemKind::Generator || errand_->kind == ItemKind::FuseBox)
    return !house_.flag(errand_->kind);
  if (isMachine(errand_->kind)) return true;
  return !house_.flag(errand_->kind);
}

bool ObjectiveBot::done() const {
  if (!errand_) return true;
  if (errand_->drawer) {
    auto* drawer = errand_->target ? errand_->target->getComponent<game::DrawerHandler>() : nullptr;
    return !drawer || drawer->target();
  }
  if (errand_->scanner) return escapedHere();
  const engine::GameObject* goal = errand_->goal.get();
  if (errand_->clearing) return !goal || !goal->activeInHierarchy();
  if (errand_->kind == ItemKind::Generator || errand_->kind == ItemKind::FuseBox)
    return house_.flag(errand_->kind);
  if (errand_->kind == ItemKind::WoodenPlanks) return !goal || !goal->activeInHierarchy();
  return !goal || !goal->activeInHierarchy() || house_.flag(errand_->kind);
}

ObjectiveBot::Setback* ObjectiveBot::setback(const engine::GameObject* object) {
  if (!object) return nullptr;
  std::erase_if(setbacks_, [](const Setback& s) { return !s.object; });
  for (Setback& s : setbacks_)
    if (s.object.get() == object) return &s;
  setbacks_.push_back({const_cast<engine::GameObject*>(object), 0, 0});
  return &setbacks_.back();
}

bool ObjectiveBot::asideNow(const engine::GameObject* object) const {
  for (const Setback& s : setbacks_)
    if (s.object.get() == object) return s.until > world().timeSeconds();
  return false;
}

void ObjectiveBot::fail(std::string why) {
  lastSetback_ = activity_ + ": " + why;
  game::MatchEvents::emit(world(), "bot_setback", {{"doing", activity_}, {"why", why}});
  traveller_.stop();
  tapper_.cancel();
  if (errand_)
    if (Setback* s = setback(errand_->target.get()); s && ++s->tries >= kTriesBeforeAside) {
      // Others are tried meanwhile.
      s->tries = 0;
      s->until = world().timeSeconds() + kAsideSeconds;
    }
  errand_.reset();
  phase_ = Phase::Choosing;
}

bool ObjectiveBot::plan(const Thing& thing, Errand& errand) const {
  engine::GameObject* object = thing.object.get();
  if (!object) return false;
  errand.goal = object;
  errand.target = object;
  errand.kind = thing.kind;
  errand.scanner = thing.isScanner;
  errand.aim = thing.bounds.center;
  engine::Bounds bounds = thing.bounds;
  if (!thing.isScanner && !isMachine(thing.kind))
    if (const DrawerSight* held = house_.drawerHolding(thing.bounds.center);
        held && held->drawer && !held->drawer->target()) {
      // It lies in a shut drawer: the drawer first, tapped on its front, which stands a little
      // proud of the chest.
      auto& drawer = held->drawer->gameObject();
      auto drawerBounds = colliderBounds(drawer);
      if (!drawerBounds) return false;
      const Vec3 front = drawer.transform().forward();
      const float depth = std::fabs(front.x) * drawerBounds->extents.x +
                          std::fabs(front.z) * drawerBounds->extents.z;
      errand.drawer = true;
      errand.target = &drawer;
      errand.aim = drawerBounds->center + front * (depth - 0.005f);
      bounds = *drawerBounds;
    }
  auto stand = spots_.standFor(*errand.target.get(), errand.aim, bounds, controls_.feet(),
                               traveller_.walker());
  if (!stand) return planClearing(*errand.target.get(), errand.aim, bounds, errand);
  errand.stand = stand->at;
  errand.length = stand->length;
  return true;
}

bool ObjectiveBot::planClearing(engine::GameObject& target, Vec3 aim, const engine::Bounds& bounds,
                                Errand& errand) const {
  const Vec3 feet = controls_.feet();
  std::vector<engine::GameObject*> covers = spots_.coversOf(target, aim, bounds);
  std::sort(covers.begin(), covers.end(), [&](engine::GameObject* a, engine::GameObject* b) {
    return Vec3::distance(feet, a->transform().position()) <
           Vec3::distance(feet, b->transform().position());
  });
  for (engine::GameObject* cover : covers) {
    auto* item = cover->getComponent<game::PickUpItem>();
    auto coverBounds = colliderBounds(*cover);
    if (!item || !item->enabled() || !coverBounds || asideNow(cover)) continue;
    auto stand =
        spots_.standFor(*cover, coverBounds->center, *coverBounds, feet, traveller_.walker());
    if (!stand) continue;
    errand.target = cover;
    errand.goal = cover;
    errand.kind = item->getItemType();
    errand.drawer = false;
    errand.clearing = true;
    errand.aim = coverBounds->center;
    errand.stand = stand->at;
    errand.length = stand->length;
    return true;
  }
  return false;
}

bool ObjectiveBot::partyHere() const {
  if (partySize_ <= 1) return true;
  relay::Client* net = kit::networkClient(world());
  const relay::Room* room = net && net->inRoom() ? net->currentRoom() : nullptr;
  // Offline, or cut off from the room: nobody to wait for that could see us go.
  if (!room || net->offlineMode()) return true;
  // A closed room takes nobody new: waiting longer would not bring them.
  return !room->isOpen || room->activePlayerCount() >= partySize_;
}

int ObjectiveBot::ownerOf(const Thing& thing, int players) {
  // Networked items by view id, fixed objects by where they stand: the same on every peer, and
  // the same for the rest of the match whatever else is taken.
  const auto [view, x, z] = thingOrder(thing);
  const long id = view > 0 ? view
                           : static_cast<long>(std::lround(x * 10)) * 7919 +
                                 static_cast<long>(std::lround(z * 10));
  return static_cast<int>(((id % players) + players) % players);
}

bool ObjectiveBot::choose(bool orExplore) {
  const double now = world().timeSeconds();
  const bool ready = scannerReady();
  // The errands are shared out by a split every peer computes alike: the thing's id, modulo the
  // players of the room in actor order. A bot with none of its own left helps after a while.
  const auto players = house_.players();
  int rank = 0;
  for (const auto& player : players) {
    if (player.local) break;
    ++rank;
  }
  const int count = std::max<int>(1, static_cast<int>(players.size()));
  const bool helping = now - lastOwnErrand_ > personality_.helpAfter;

  struct Candidate {
    Errand errand;
    const Thing* thing;
    bool own;
  };
  std::vector<Candidate> candidates;
  bool anyOwn = false;
  for (const Thing& thing : house_.things()) {
    engine::GameObject* object = thing.object.get();
    if (!object || asideNow(object)) continue;
    if (thing.isScanner) {
      if (!ready) continue;
    } else if (isMachine(thing.kind)) {
      if (auto need = needs(thing.kind); need && !house_.flag(*need)) continue;
      if (thing.kind != ItemKind::WoodenPlanks && house_.flag(thing.kind)) continue;
    }
    // Everybody escapes: the scanner is nobody's in particular.
    const bool own = thing.isScanner || ownerOf(thing, count) == rank;
    if (!own && !helping) continue;
    Errand errand;
    // A drawer or a cover that failed is set aside under its own name.
    if (!plan(thing, errand) || asideNow(errand.target.get())) continue;
    anyOwn = anyOwn || own;
    candidates.push_back({errand, &thing, own});
  }
  if (anyOwn) lastOwnErrand_ = now;
  // A firearm near the way while none is held, or rounds for the one held: worth a detour.
  const int held = gear_.heldWeapon();
  const Vec3 feet = controls_.feet();
  std::vector<const Thing*> arms;
  for (const Thing& thing : house_.arms()) {
    engine::GameObject* object = thing.object.get();
    if (!object || asideNow(object)) continue;
    const bool firearm = thing.kind == ItemKind::Pistol || thing.kind == ItemKind::Shotgun ||
                         thing.kind == ItemKind::AssaultRifle;
    if (firearm ? held != 0 : weaponNumberOf(thing.kind) != held || gear_.carried() >= kAmmoEnough)
      continue;
    if (Vec3::distance(feet, thing.bounds.center) <= personality_.armsDetour)
      arms.push_back(&thing);
  }
  // Planning a walk costs the most: the nearest few only (a house holds dozens of rounds).
  std::sort(arms.begin(), arms.end(), [&](const Thing* a, const Thing* b) {
    return Vec3::distance(feet, a->bounds.center) < Vec3::distance(feet, b->bounds.center);
  });
  if (arms.size() > kArmsPlanned) arms.resize(kArmsPlanned);
  for (const Thing* thing : arms) {
    Errand errand;
    if (!plan(*thing, errand) || errand.length > personality_.armsDetour) continue;
    candidates.push_back({errand, thing, true});
  }

  auto describe = [](const Candidate& c) {
    if (c.thing->isScanner) return std::string("escaping");
    if (c.errand.clearing)
      return "picking up " + kindName(c.errand.kind) + " lying on " + kindName(c.thing->kind);
    if (c.errand.drawer) return "opening a drawer for " + kindName(c.thing->kind);
    if (isMachine(c.thing->kind)) return "using the " + kindName(c.thing->kind);
    return "fetching " + kindName(c.thing->kind);
  };
  // The scanner first, then its own errands, the nearest first.
  auto better = [](const Candidate& a, const Candidate& b) {
    return std::make_tuple(!a.thing->isScanner, !a.own, a.errand.length, thingOrder(*a.thing)) <
           std::make_tuple(!b.thing->isScanner, !b.own, b.errand.length, thingOrder(*b.thing));
  };
  const auto best = std::min_element(candidates.begin(), candidates.end(), better);
  if (best == candidates.end()) {
    if (!orExplore) return false;
    // Nothing to do from here: look round the house meanwhile.
    explore();
    if (phase_ == Phase::Choosing) nextChoice_ = now + kIdleChoiceEvery;
    return false;
  }
  errand_ = best->errand;
  setActivity(describe(*best) + (best->own ? "" : " (helping)"));
  phase_ = traveller_.goTo(errand_->stand, kStandArrival) == Traveller::Status::Travelling
               ? Phase::Travelling
               : Phase::Choosing;
  if (phase_ == Phase::Choosing) fail("no way there");
  return true;
}

void ObjectiveBot::explore() {
  auto* gm = game::GameManager::existing(world());
  game::ReferenceHolder* hub = gm ? gm->referenceHolder.get() : nullptr;
  std::vector<engine::Transform*> points;
  if (hub) {
    for (auto* list : {&hub->wayPointsGroundFloorTransforms, &hub->wayPointsUpperFloorTransforms,
                       &hub->wayPointsBasementFloorTransforms})
      for (engine::Transform* t : *list)
        if (t) points.push_back(t);
  }
  setActivity("exploring");
  if (points.empty()) {
    controls_.steer({});
    return;
  }
  // Players start at different points of the round, so that they spread through the house.
  int rank = 0;
  for (const auto& player : house_.players()) {
    if (player.local) break;
    ++rank;
  }
  const int n = static_cast<int>(points.size());
  for (int tries = 0; tries < n; ++tries) {
    const int index = ((wayPoint_ + rank * (n / 4 + 1)) % n + n) % n;
    if (traveller_.goTo(points[static_cast<std::size_t>(index)]->position(), 0.6f) ==
        Traveller::Status::Travelling) {
      phase_ = Phase::Exploring;
      return;
    }
    ++wayPoint_;
  }
  controls_.steer({});
}

void installObjectiveBot(engine::World& world, int index, int count) {
  installObjectiveBotAs(world, index, count, BotPersonality{});
}

void installObjectiveBotAs(engine::World& world, int, int count,
                           const BotPersonality& personality) {
  auto* bot = world.system<ObjectiveBot>();
  if (!bot) bot = &world.addSystem<ObjectiveBot>(personality);
  bot->setPartySize(count);
}

}  // namespace kh::bots
