// Enemies in a real house with several peers: only the master client thinks, every peer shows
// the same stuns and deaths, a new master carries on, a late joiner sees a dead enemy dead, a
// hidden player is left alone, and calls from peers that may not send them change nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/nav/nav_mesh_agent.h"
#include "engine/physics/collider.h"
#include "game/actors/enemy_ai.h"
#include "game/world/instantiation_manager_base.h"
#include "game_interaction/house_match.h"
#include "kit/transform_sync.h"

namespace kh::game::test {
namespace {

using engine::Vec3;
using State = AICharacterControl::State;

class EnemyMatch : public HouseMatch {
 public:
  explicit EnemyMatch(int peers, double latency = 0.02) : HouseMatch(peers, latency) {
    for (int i = 0; i < peers; ++i) holdEnemies(peer(i), false);
  }

  // Everyone plays, and the master client's start puts the enemies in.
  void start(int playing) {
    // Only the first peers join. The others stay out and can join later, as the late joiner test
    // does.
    for (int i = 0; i < playing; ++i) play(i);
    run(0.5);
    // The start of the match puts them in on the master client.
    EXPECT_FALSE(enemies(0).empty());
    run(3);
  }

  // Searches the World anew at each call, so the result reflects what exists now. Match copies
  // across peers by view ID, not by position in this list.
  std::vector<AICharacterControl*> enemies(int i) {
    return peer(i).findObjectsOfType<AICharacterControl>();
  }
  // Peer i's copy of the enemy with this view.
  AICharacterControl* enemy(int i, int view) {
    for (auto* e : enemies(i))
      if (e->viewID() == view) return e;
    // Null where the peer has no such enemy, for example before it has joined the match.
    return nullptr;
  }
  AICharacterControl& dedoro(int i) {
    for (auto* e : enemies(i))
      if (e->thisEnemy == AICharacterControl::EnemyType::Dedoro) return *e;
    // ADD_FAILURE records the failure but does not stop the test, and a reference has to be
    // returned, so the first enemy stands in. That needs at least one enemy on the peer.
    ADD_FAILURE() << "no Dedoro on peer " << i;
    return *enemies(i).front();
  }
  // States the peer reported for the enemy, in order.
  std::vector<std::string> states(int i, int view) {
    // Built from the peer's event log, so it is a history and not the current state. It stays
    // empty on a peer that only mirrors the enemy.
    std::vector<std::string> out;
    for (const auto& e : events(i, "enemy_state"))
      if (e["enemy"] == view) out.push_back(e["state"]);
    return out;
  }
  // Every other player far away, so only the one we place can be found.
  void parkOthers(int except) {
    // Passing -1 matches no index and so parks everyone. A peer that has not joined has no local
    // player and is skipped.
    for (int i = 0; i < peers(); ++i)
      if (i != except && local(i)) {
        engine::World::Scope scope(peer(i));
        local(i)->teleport(hub(i).getWaitingAreaSpawnPoint() + Vec3{0, 200, 0});
      }
  }
  // Peer i's player stands right in front of the enemy.
  void standBefore(int i, AICharacterControl& e, float metres) {
    // The position comes from the copy handed in, so pass peer i's own copy: the copies may differ
    // slightly between peers.
    engine::World::Scope scope(peer(i));
    const Vec3 at = e.transform().position() + e.transform().forward() * metres;
    local(i)->teleport(at);
  }
  // Sends the bare call to everyone, the sender included, without going through the enemy's own
  // methods. This lets a test send what a peer would not normally send.
  void rpcFrom(int i, int view, std::string_view method, relay::ValueArray args = {}) {
    client(i).rpc(view, method, relay::RpcTarget::All, args);
  }
};

TEST(Enemies, OnlyTheMasterThinksAndTheOthersMirrorItsBody) {
  EnemyMatch match(2);
  match.start(2);
  ASSERT_FALSE(match.enemies(0).empty());
  ASSERT_EQ(match.enemies(0).size(), match.enemies(1).size());
  // With both players out of reach the enemy has nobody to chase and keeps to its patrol.
  match.parkOthers(-1);
  const int view = match.dedoro(0).viewID();
  const Vec3 start = match.dedoro(0).transform().position();
  match.run(8);
  AICharacterControl& thinking = *match.enemy(0, view);
  AICharacterControl& mirror = *match.enemy(1, view);
  // Only the master's copy has a running agent, so whatever the mirror does must come from the
  // network.
  EXPECT_TRUE(thinking.getComponent<engine::NavMeshAgent>()->isActiveAndEnabled());
  EXPECT_FALSE(mirror.getComponent<engine::NavMeshAgent>()->isActiveAndEnabled());
  EXPECT_FALSE(thinking.wayPoints().empty());
  EXPECT_GT(Vec3::distance(thinking.transform().position(), start), 1.0f) << "it patrols";
  // The mirror follows with some delay, so the copies need only agree to within a metre.
  EXPECT_LT(Vec3::distance(thinking.transform().position(), mirror.transform().position()), 1.0f);
  EXPECT_TRUE(match.states(1, view).empty()) << "only the peer that thinks reports";
  // The mirror walks as the thinking copy does.
  auto forward = [&](AICharacterControl& e) {
    return e.getComponent<ThirdPersonCharacter>()->forwardAmount();
  };
  EXPECT_GT(forward(thinking), 0.1f);
  EXPECT_GT(forward(mirror), 0.1f);
  match.expectOneWorld();
}

TEST(Enemies, ChaseTheSeenPlayerAndStrikeIt) {
  EnemyMatch match(2);
  match.start(2);
  match.parkOthers(0);
  AICharacterControl& e = match.dedoro(0);
  const int view = e.viewID();
  SyncPlayer& me = *match.local(0);
  // The enemy keeps moving, so the player is put back in front of it every 0.1 s, for at most 40
  // tries or 4 seconds.
  for (int k = 0; k < 40 && !e.follows(); ++k) {
    match.standBefore(0, e, 2.5f);
    match.run(0.1);
  }
  ASSERT_TRUE(e.follows());
  bool struck = false;
  // Polled every 0.1 s for up to 10 seconds, stopping at the first hit. The player is no longer
  // moved, so the enemy has to close the gap itself.
  for (int k = 0; k < 100 && !struck; ++k) {
    match.run(0.1);
    struck = me.gotHit();
  }
  const auto seen = match.states(0, view);
  ASSERT_FALSE(seen.empty());
  // The chase must be reported first; the strike may stand anywhere in the list.
  EXPECT_EQ(seen.front(), "chase");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "strike"), seen.end());
  EXPECT_TRUE(struck);
  EXPECT_FALSE(match.events(0, "player_struck").empty());
  EXPECT_TRUE(match.states(1, view).empty());
}

TEST(Enemies, AHiddenPlayerIsNeverPickedAndAChaseOfOneStops) {
  EnemyMatch match(2);
  match.start(2);
  match.parkOthers(0);
  AICharacterControl& e = match.dedoro(0);
  SyncPlayer& me = *match.local(0);
  // Chased first, then hidden in place.
  for (int k = 0; k < 40 && !e.follows(); ++k) {
    match.standBefore(0, e, 2.5f);
    match.run(0.1);
  }
  ASSERT_TRUE(e.follows()) << match.states(0, e.viewID()).size();
  {
    engine::World::Scope scope(match.peer(0));
    // Hidden at the very spot where it stands, so the chase cannot end merely because the player
    // moved away.
    me.hide(me.transform().position());
  }
  match.run(0.1);
  EXPECT_FALSE(e.follows());
  // Checked at every step for 4 seconds, so a brief pick in between is caught too.
  for (int k = 0; k < 40; ++k) {
    match.run(0.1);
    EXPECT_FALSE(e.follows()) << "step " << k;
  }
  EXPECT_FALSE(me.gotHit());
}

// The master client thinks with its copy of the other peer's player, whose own flag never
// changes: it must go by what that player's peer says.
TEST(Enemies, APlayerOfAnotherPeerWhoHidesOrEscapesIsLeftAlone) {
  struct Case {
    const char* name;
    void (*leave)(SyncPlayer& me);
  };
  const Case cases[] = {
      {"hides", [](SyncPlayer& me) { me.hide(me.transform().position()); }},
      {"escapes", [](SyncPlayer& me) { me.markEscaped(); }},
  };
  for (const Case& c : cases) {
    EnemyMatch match(2);
    match.start(2);
    match.parkOthers(1);
    AICharacterControl& e = match.dedoro(0);
    SyncPlayer& me = *match.local(1);
    for (int k = 0; k < 40 && !e.follows(); ++k) {
      match.standBefore(1, e, 2.5f);
      match.run(0.1);
    }
    ASSERT_TRUE(e.follows()) << c.name;
    {
      engine::World::Scope scope(match.peer(1));
      c.leave(me);
    }
    match.run(0.3);
    EXPECT_FALSE(e.follows()) << c.name;
    for (int k = 0; k < 40; ++k) {
      if (std::string(c.name) == "escapes") match.standBefore(1, e, 0.8f);
      match.run(0.1);
      EXPECT_FALSE(e.follows()) << c.name << " step " << k;
    }
    EXPECT_FALSE(me.gotHit()) << c.name;
    EXPECT_TRUE(match.events(1, "player_died").empty()) << c.name;
  }
}

// The escape as the link goes down never reaches the room; the rejoin tells it.
TEST(Enemies, APlayerWhoEscapedWhileCutOffIsLeftAloneOnceBack) {
  EnemyMatch match(3);
  match.start(3);
  match.parkOthers(2);
  AICharacterControl& e = match.dedoro(0);
  SyncPlayer& me = *match.local(2);
  match.harness().network()->setPartitioned(match.harness().link(2), true);
  {
    engine::World::Scope scope(match.peer(2));
    me.markEscaped();
  }
  match.run(25);
  ASSERT_FALSE(match.client(2).inRoom());
  match.harness().network()->setPartitioned(match.harness().link(2), false);
  ASSERT_TRUE(match.harness().runUntil([&] { return match.client(2).inRoom(); }, 30));
  match.run(1);
  for (int k = 0; k < 40; ++k) {
    match.standBefore(2, e, 2.5f);
    match.run(0.1);
    EXPECT_FALSE(e.follows()) << "step " << k;
  }
}

// Over a slow link the calls come late; the stun and the death still end on every peer at the
// moment they end on the master client, so the peers never disagree on a standing enemy.
TEST(Enemies, StunsAndDeathsEndOnEveryPeerWhenTheyEndOnTheMaster) {
  struct Case {
    const char* name;
    void (*hurt)(AICharacterControl& e);
  };
  const Case cases[] = {
      {"stun", [](AICharacterControl& e) { e.takeDamage(); }},
      {"death",
       [](AICharacterControl& e) {
         e.gameObject().getComponentInChildren<EnemyDamage>()->applyDamage(1000);
       }},
  };
  for (const Case& c : cases) {
    EnemyMatch match(3, 0.25);
    match.start(3);
    match.parkOthers(-1);
    const int view = match.dedoro(0).viewID();
    {
      engine::World::Scope scope(match.peer(0));
      c.hurt(*match.enemy(0, view));
    }
    // Frame by frame: the first frame at which each peer's copy stands again.
    std::vector<double> upAt(3, -1);
    match.run(1);
    for (int k = 0; k < 60 * 20 && std::count(upAt.begin(), upAt.end(), -1.0) > 0; ++k) {
      match.run(1.0 / 60);
      for (int i = 0; i < 3; ++i)
        if (upAt[static_cast<std::size_t>(i)] < 0 && !match.enemy(i, view)->isHurt())
          upAt[static_cast<std::size_t>(i)] = match.peer(i).time().unscaledTime;
    }
    for (int i = 0; i < 3; ++i) {
      ASSERT_GT(upAt[static_cast<std::size_t>(i)], 0) << c.name << " peer " << i;
      EXPECT_NEAR(upAt[static_cast<std::size_t>(i)], upAt[0], 0.05) << c.name << " peer " << i;
    }
  }
}

TEST(Enemies, AStoneStunsTheEnemyOnEveryPeerForFourSeconds) {
  EnemyMatch match(2);
  match.start(2);
  match.parkOthers(-1);
  const int view = match.dedoro(0).viewID();
  // The mirror's copy of a stone decides nothing.
  {
    engine::World::Scope scope(match.peer(1));
    // Called directly on peer 1's copy. As peer 1 is not the master, neither copy may end up
    // stunned, which is checked on the master after the messages had time to travel.
    match.enemy(1, view)->takeDamage();
  }
  match.run(0.3);
  EXPECT_FALSE(match.enemy(0, view)->isHurt());
  {
    engine::World::Scope scope(match.peer(0));
    match.enemy(0, view)->takeDamage();
  }
  match.run(0.3);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(match.enemy(i, view)->isHurt()) << "peer " << i;
  EXPECT_EQ(match.states(0, view).back(), "stunned");
  // Both peers show the stun, but it is logged once on the peer that decided it.
  EXPECT_EQ(match.events(0, "enemy_stunned").size(), 1u);
  // Together with the 0.3 s above this is 4.3 s after the hit, just past the four seconds of the
  // stun.
  match.run(4);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(match.enemy(i, view)->isHurt()) << "peer " << i;
}

TEST(Enemies, CallsFromAPeerThatMayNotSendThemAreIgnored) {
  EnemyMatch match(2);
  match.start(2);
  match.parkOthers(-1);
  const int view = match.dedoro(0).viewID();
  struct Case {
    std::string_view method;
    relay::ValueArray args;
  };
  // All of these are sent by peer 1, which is not the master.
  const Case cases[] = {{rpc::Bat, {}},
                        {rpc::Damage, {}},
                        {rpc::Die, {}},
                        {rpc::SetDestination, {relay::Value(relay::Vector3{50, 0, 50})}},
                        {rpc::SyncAI, {relay::Value(10.0f), relay::Value(std::int32_t{2})}}};
  for (const Case& c : cases) {
    // Read again for each case. The rise by exactly one shows that the call did arrive and was
    // dropped, where an unchanged enemy alone could also mean that the message got lost.
    const int before = match.enemy(0, view)->droppedCalls();
    match.rpcFrom(1, view, c.method, c.args);
    match.run(0.3);
    // The call goes to all peers, the sender included, so the sender's own copy has to refuse it
    // as well.
    for (int i = 0; i < 2; ++i) {
      AICharacterControl& e = *match.enemy(i, view);
      EXPECT_FALSE(e.isHurt()) << c.method << " peer " << i;
      EXPECT_FALSE(e.isAttacking()) << c.method << " peer " << i;
    }
    EXPECT_EQ(match.enemy(0, view)->droppedCalls(), before + 1) << c.method;
  }
  EXPECT_TRUE(match.events(0, "enemy_killed").empty());
  match.expectOneWorld();
}

TEST(Enemies, ASecondStunCallCutsTheStunShortWithoutFreezingTheEnemy) {
  EnemyMatch match(2);
  match.start(2);
  match.parkOthers(-1);
  const int view = match.dedoro(0).viewID();
  // Both calls come from the master and so are accepted. The second ends the stun that the first
  // began, so the enemy is free after 0.5 s instead of four.
  match.rpcFrom(0, view, rpc::Damage);
  match.rpcFrom(0, view, rpc::Damage);
  match.run(0.5);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(match.enemy(i, view)->isHurt()) << "peer " << i;
  // It thinks again: a stone stuns it anew.
  {
    engine::World::Scope scope(match.peer(0));
    match.enemy(0, view)->takeDamage();
  }
  match.run(0.3);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(match.enemy(i, view)->isHurt()) << "peer " << i;
}

TEST(Enemies, ANewMasterTakesOverMidChaseWithoutAJump) {
  EnemyMatch match(2);
  match.start(2);
  // Only peer 1's player can be found, so the enemy is chasing the future master's own player when
  // the role changes.
  match.parkOthers(1);
  AICharacterControl& e0 = match.dedoro(0);
  const int view = e0.viewID();
  for (int k = 0; k < 40 && !e0.follows(); ++k) {
    // Placed by peer 1's copy, since that is the World in which this player is moved.
    match.standBefore(1, *match.enemy(1, view), 4);
    match.run(0.1);
  }
  ASSERT_TRUE(e0.follows());
  AICharacterControl& e1 = *match.enemy(1, view);
  // Taken just before the handover, to measure any jump on the copy that takes over.
  const Vec3 before = e1.transform().position();
  ASSERT_TRUE(match.client(0).setMasterClient(match.client(1).localActorNumber()));
  match.run(0.1);
  ASSERT_TRUE(match.client(1).isMasterClient());
  // Only 0.1 s has passed, so a larger distance would mean the enemy was moved instead of walking
  // on.
  EXPECT_LT(Vec3::distance(e1.transform().position(), before), 1.0f);
  EXPECT_TRUE(e1.getComponent<engine::NavMeshAgent>()->isActiveAndEnabled());
  // Gives the former master time to switch its agent off and settle into following the new one.
  match.run(2);
  EXPECT_FALSE(e0.getComponent<engine::NavMeshAgent>()->isActiveAndEnabled());
  EXPECT_FALSE(match.states(1, view).empty()) << "the new master reports";
  EXPECT_LT(Vec3::distance(e0.transform().position(), e1.transform().position()), 1.0f);
  match.expectOneWorld();
}

TEST(Enemies, AMasterThatDropsMidChaseHandsTheEnemiesOverWithinSeconds) {
  // The drop at several moments of the watch's period: the first request may come before the
  // room counts the master as quiet and be refused.
  for (double phase : {0.0, 0.5, 1.0}) {
    EnemyMatch match(2);
    match.start(2);
    match.parkOthers(0);
    AICharacterControl& e0 = match.dedoro(0);
    const int view = e0.viewID();
    for (int k = 0; k < 40 && !e0.follows(); ++k) {
      match.standBefore(0, e0, 2.5f);
      match.run(0.1);
    }
    ASSERT_TRUE(e0.follows());
    // Shifts the drop against the watch's period, so that its first request falls at a different
    // point of the quiet time in each round.
    match.run(phase);
    // Cuts peer 0 off without stopping its World. A request made just before 2.5 s is refused and
    // the next follows 1.5 s later, so the role should move after about 4 s, within the 6 allowed
    // below.
    match.harness().network()->setPartitioned(match.harness().link(0), true);
    // The room lets a peer take the role from a master quiet for 2.5 s; the watch asks every
    // 1.5 s, again after a refusal.
    ASSERT_TRUE(match.harness().runUntil([&] { return match.client(1).isMasterClient(); }, 6))
        << "phase " << phase;
    match.run(1);
    AICharacterControl& e1 = *match.enemy(1, view);
    EXPECT_TRUE(e1.getComponent<engine::NavMeshAgent>()->isActiveAndEnabled());
    EXPECT_FALSE(match.states(1, view).empty()) << "the new master reports";
  }
}

TEST(Enemies, ALateJoinerSeesADeadEnemyStayDeadThenRevive) {
  EnemyMatch match(2);
  // The match has two peers but only the first plays, so the second one misses the death entirely.
  match.start(1);
  match.parkOthers(-1);
  const int view = match.dedoro(0).viewID();
  {
    engine::World::Scope scope(match.peer(0));
    // Goes through the EnemyDamage component in the enemy's children, with far more damage than a
    // stun would need.
    match.enemy(0, view)->gameObject().getComponentInChildren<EnemyDamage>()->applyDamage(1000);
  }
  match.run(6);
  EXPECT_TRUE(match.enemy(0, view)->isDead());
  EXPECT_EQ(match.events(0, "enemy_killed").size(), 1u);
  match.play(1);
  match.run(0.5);
  // Checked for null first, as the joiner has to be given a copy of the enemy before its state can
  // be compared.
  ASSERT_NE(match.enemy(1, view), nullptr);
  // The death happened before this peer joined, so the state has to reach it separately from the
  // original call.
  EXPECT_TRUE(match.enemy(1, view)->isDead());
  match.expectOneWorld();
  match.run(4);
  // Reviving passes through the hurt state, so at this moment the enemy is no longer simply dead
  // but not yet free. Five seconds later both copies must be free.
  EXPECT_TRUE(match.enemy(1, view)->isHurt()) << "revives with the others";
  match.run(5);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(match.enemy(i, view)->isHurt()) << "peer " << i;
  match.expectOneWorld();
}

TEST(Enemies, AnEnemyPushedOffTheMeshRecoversAtItsFloorsPoint) {
  EnemyMatch match(1);
  match.start(1);
  match.parkOthers(-1);
  AICharacterControl& e = match.dedoro(0);
  auto* agent = e.getComponent<engine::NavMeshAgent>();
  {
    engine::World::Scope scope(match.peer(0));
    // The agent is off while the transform is moved and then starts again at a place where there
    // is no mesh.
    agent->setEnabled(false);
    e.transform().setPosition({500, -40, 500});
    agent->setEnabled(true);
  }
  match.run(0.2);
  // Proves that the push worked and that recovery is not immediate; otherwise the checks below
  // could pass without any recovery.
  ASSERT_FALSE(agent->isOnNavMesh());
  match.run(6);
  EXPECT_TRUE(agent->isOnNavMesh());
  const Vec3 point = match.hub(0).groundFloorEnemyPos->position();
  // A wide margin, since the enemy can walk on after it has been put back. It is still far from
  // the spot at (500, -40, 500).
  EXPECT_LT(Vec3::distance(e.transform().position(), point), 15.0f);
  EXPECT_FALSE(match.events(0, "enemy_recovered").empty());
}

TEST(Enemies, AThrownStoneStunsOnEveryPeerAndALyingOneDoesNot) {
  EnemyMatch match(2);
  match.start(2);
  match.parkOthers(-1);
  const int view = match.dedoro(0).viewID();
  // Each peer simulates its own copy of the stone; only the master's copy decides.
  for (int i = 0; i < 2; ++i) {
    AICharacterControl& e = *match.enemy(i, view);
    const Vec3 chest = e.transform().position() + Vec3{0, 1.2f, 0};
    engine::World::Scope scope(match.peer(i));
    // Starts 1.5 m behind the chest and flies forward at 8 m/s, so it arrives after about 0.19 s,
    // well within the 0.5 s run below.
    throwStone(match.peer(i), chest - e.transform().forward() * 1.5f, e.transform().forward() * 8,
               "p0");
  }
  match.run(0.5);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(match.enemy(i, view)->isHurt()) << "peer " << i;
    // Exactly one cry: a second would mean that the peer handled the same stun twice.
    EXPECT_EQ(match.played(i, "DedoroHurt"), 1) << "the cry on peer " << i;
  }
  // Two copies of the stone were thrown and both hit, yet the master logs a single stun.
  EXPECT_EQ(match.events(0, "enemy_stunned").size(), 1u);
  EXPECT_EQ(match.events(0, "stone_thrown").size(), 1u);
  match.run(4);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(match.enemy(i, view)->isHurt()) << "peer " << i;
  EXPECT_TRUE(match.peer(0).findObjectsOfType<ThrowHitManager>().empty()) << "stones are gone";

  // A stone lying on the floor under the enemy stuns nobody.
  AICharacterControl& e = *match.enemy(0, view);
  {
    engine::World::Scope scope(match.peer(0));
    // Has the tag and a collider like a thrown stone, but no ThrowHitManager and no speed.
    // Touching the enemy must not be enough.
    engine::GameObject& lying = match.peer(0).createObject("Stone");
    lying.setTag("Stone");
    lying.addComponent<engine::SphereCollider>().setRadius(0.3f);
    lying.transform().setPosition(e.transform().position() + Vec3{0, 0.5f, 0});
  }
  match.run(0.5);
  EXPECT_FALSE(e.isHurt());
}

TEST(Enemies, ATrapPinsAndHurtsThePlayerWhoStepsInAndSnapsEverywhere) {
  EnemyMatch match(2);
  match.start(2);
  SyncPlayer& victim = *match.local(1);
  const Vec3 at = victim.transform().position();
  // Created by the master 1.5 m above the place where the victim stands, so that it drops to the
  // floor there.
  const int view = match.client(0).instantiate("Trap", relay::Vector3{at.x, at.y + 1.5f, at.z},
                                               relay::Quaternion{}, {}, false);
  ASSERT_GT(view, 0);
  match.run(0.3);
  // Still there on the victim's peer, so the landing itself has not used it up.
  ASSERT_EQ(match.peer(1).findObjectsOfType<Trap>().size(), 1u);
  {
    // Step off and back in once the trap lies on the floor.
    engine::World::Scope scope(match.peer(1));
    // Two metres aside, so that coming back is a fresh entry into a trap at rest.
    victim.teleport(at + Vec3{2, 0, 0});
  }
  match.run(1.5);
  {
    engine::World::Scope scope(match.peer(1));
    victim.teleport(at);
  }
  match.run(1);
  // One step into the trap hurts once, even though the victim stays on the spot for the whole
  // second.
  EXPECT_EQ(victim.trapDmgCount(), 1);
  EXPECT_FALSE(victim.canInput()) << "pinned";
  EXPECT_EQ(match.events(1, "trap_hit").size(), 1u);
  EXPECT_TRUE(match.events(0, "trap_hit").empty()) << "judged on the victim's own peer";
  // The trap must vanish on both peers, although only the victim's peer judged the hit.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(match.peer(i).findObjectsOfType<Trap>().empty()) << "peer " << i;
  // The master's count has to drop with the trap, or a trap that is gone would still be counted.
  EXPECT_EQ(GameManager::instance(match.peer(0)).trapCount, 0);
  // The pin is temporary: 1 + 3 = 4 seconds after stepping in, the player can move again.
  match.run(3);
  EXPECT_TRUE(victim.canInput());
}

}  // namespace
}  // namespace kh::game::test
