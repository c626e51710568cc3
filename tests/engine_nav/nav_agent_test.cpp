/*
 * Walks agents over the baked house mesh and checks their path state and position from step to
 * step. Each test builds its own world around the shared mesh, spawns an agent, gives it a
 * destination and steps the world. A new destination stays pending until a step plans it, so the
 * tests step once before they look at the path. Attaching to the mesh needs no step: it happens
 * when the component is added, enabled or warped, or when the mesh is set.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/nav/nav_mesh_agent.h"
#include "engine_nav/house_fixture.h"

using namespace kh::engine;
using namespace kh::engine::test;

namespace {

constexpr double kFrame = 1.0 / 60.0;

struct AgentWorld {
  World world;
  NavigationSystem& nav = world.requireSystem<NavigationSystem>();
  // The mesh is in place before anything can be spawned, so a new agent can attach to it at once.
  AgentWorld() { nav.setMesh(houseMesh()); }

  // The position is set before the component is added because the agent attaches where its object
  // stands at that moment. The world owns both, so the reference is valid only while the world
  // lives.
  NavMeshAgent& spawn(Vec3 at) {
    GameObject& object = world.createObject("walker");
    object.transform().setPosition(at);
    return object.addComponent<NavMeshAgent>();
  }
  // Steps until the agent arrives (or the frame budget runs out); returns the frames used.
  int walk(NavMeshAgent& agent, int maxFrames) {
    // Counting starts at 1, so a successful walk is above 0 even if it takes one step, and callers
    // test for that against the -1 of a timeout.
    for (int frame = 1; frame <= maxFrames; ++frame) {
      world.step(kFrame);
      // Reaching the end of a partial path also counts as arrival, so callers that care check
      // pathStatus as well.
      if (!agent.pathPending() && agent.remainingDistance() <= agent.stoppingDistance())
        return frame;
    }
    return -1;
  }
  float heightOfMeshBelow(Vec3 p) { return nav.samplePosition(p, 0.5f).position.y; }
};

TEST(NavMeshAgent, WalksUpstairsAndBackArrivingWithinStoppingDistance) {
  AgentWorld w;
  NavMeshAgent& agent = w.spawn(kGroundWest);
  ASSERT_TRUE(agent.isOnNavMesh());
  agent.setStoppingDistance(0.5f);
  EXPECT_FALSE(agent.pathPending());
  EXPECT_EQ(agent.remainingDistance(), 0.0f);  // no path yet: "arrived"

  // Each walk starts where the last one ended, so the agent goes up the ramp, down again and
  // through the doorway, then back west.
  for (Vec3 goal : {kUpperFloor, kEastRoom, kGroundWest}) {
    ASSERT_TRUE(agent.setDestination(goal));
    EXPECT_TRUE(agent.pathPending());
    // An infinite distance keeps a plain "remaining <= stopping distance" check from reporting
    // arrival before the path is planned.
    EXPECT_TRUE(std::isinf(agent.remainingDistance()));
    w.world.step(kFrame);
    ASSERT_FALSE(agent.pathPending());
    ASSERT_TRUE(agent.hasPath());
    EXPECT_EQ(agent.pathStatus(), NavPathStatus::Complete);
    float previous = agent.remainingDistance();
    // The upper floor goal is directly above the start, only 3 m away in a straight line. More
    // than 4 shows that the distance is measured along the path by way of the ramp.
    EXPECT_GT(previous, 4.0f);
    EXPECT_GT(agent.desiredVelocity().length(), 0.1f);

    bool arrived = false;
    for (int frame = 0; frame < 60 * 30 && !arrived; ++frame) {
      w.world.step(kFrame);
      float remaining = agent.remainingDistance();
      // The distance left may not grow from frame to frame, apart from a millimetre of rounding.
      // Straight-line distance would fail this, since the way to the ramp first leads away from
      // the goal.
      ASSERT_LE(remaining, previous + 1e-3f) << "frame " << frame;
      previous = remaining;
      Vec3 p = agent.transform().position();
      // Height follows floors and the ramp.
      ASSERT_NEAR(p.y, w.heightOfMeshBelow(p), 0.2f) << p.x << "," << p.z;
      arrived = remaining <= agent.stoppingDistance();
    }
    ASSERT_TRUE(arrived);
    Vec3 p = agent.transform().position();
    // The straight line cannot be longer than the path left, so the stopping distance bounds it
    // too. The extra 0.2 allows for the mesh lying slightly off the real floor.
    float straight = Vec3::distance(p, goal);
    EXPECT_LE(straight, agent.stoppingDistance() + 0.2f);
    EXPECT_NEAR(p.y, goal.y, 0.2f);
    // Standing still once arrived.
    w.world.step(kFrame);
    EXPECT_EQ(agent.transform().position(), p);
    EXPECT_EQ(agent.desiredVelocity(), Vec3{});
  }
}

TEST(NavMeshAgent, FollowingAMovingTargetNeverLeavesThePathPending) {
  AgentWorld w;
  NavMeshAgent& agent = w.spawn(kGroundMiddle);
  // With braking on, the agent would slow down whenever it got close to the target it is
  // following.
  agent.setAutoBraking(false);
  Vec3 target{3.0f, 0, 6};
  ASSERT_TRUE(agent.setDestination(target));
  w.world.step(kFrame);
  for (int frame = 0; frame < 120; ++frame) {
    // At 60 frames a second this is 1.2 m/s. Over 120 frames z falls from 6 to 3.6.
    target.z -= 0.02f;  // a target walking away
    ASSERT_TRUE(agent.setDestination(target));
    // Checked before the step: a small shift of the destination has to be absorbed into the
    // existing path at once. If it went pending each time, a target that moves every frame would
    // keep the agent waiting.
    ASSERT_FALSE(agent.pathPending()) << "frame " << frame;
    EXPECT_NEAR(agent.destination().z, target.z, 0.01f);
    w.world.step(kFrame);
  }
  EXPECT_LT(Vec3::distance(agent.transform().position(), target), 1.0f);
  // A far jump of the destination is planned again.
  ASSERT_TRUE(agent.setDestination(kEastRoom));
  EXPECT_TRUE(agent.pathPending());
}

TEST(NavMeshAgent, WarpBringsAnAgentBackOntoTheMesh) {
  AgentWorld w;
  // Far outside the 12 by 8 m building, so there is no mesh to attach to.
  NavMeshAgent& agent = w.spawn({30, 0, 30});
  EXPECT_FALSE(agent.isOnNavMesh());
  EXPECT_FALSE(agent.setDestination(kEastRoom));
  EXPECT_FALSE(agent.warp({40, 0, 40}));
  EXPECT_FALSE(agent.isOnNavMesh());

  // The point hangs 0.6 m above the ground floor. Warp drops it onto the mesh, keeping x and
  // bringing y to about 0.
  ASSERT_TRUE(agent.warp({2, 0.6f, 2}));
  EXPECT_TRUE(agent.isOnNavMesh());
  Vec3 p = agent.transform().position();
  EXPECT_NEAR(p.x, 2, 0.01f);
  EXPECT_NEAR(p.y, 0, 0.15f);
  ASSERT_TRUE(agent.setDestination(kGroundMiddle));
  EXPECT_GT(w.walk(agent, 600), 0);

  // A disabled agent is off the mesh; enabling attaches it where it stands.
  agent.setEnabled(false);
  EXPECT_FALSE(agent.isOnNavMesh());
  EXPECT_FALSE(agent.setDestination(kEastRoom));
  agent.setEnabled(true);
  EXPECT_TRUE(agent.isOnNavMesh());
}

TEST(NavMeshAgent, WithoutUpdatePositionOnlyTheSimulationMoves) {
  AgentWorld w;
  NavMeshAgent& agent = w.spawn(kGroundMiddle);
  // From here nextPosition carries the simulated movement while the transform stays where it was.
  agent.setUpdatePosition(false);
  agent.setUpdateRotation(false);
  Quat rotation = agent.transform().rotation();
  ASSERT_TRUE(agent.setDestination(kEastRoom));
  w.world.run(1.0);
  EXPECT_EQ(agent.transform().position(), kGroundMiddle);
  EXPECT_EQ(agent.transform().rotation(), rotation);
  EXPECT_GT(agent.nextPosition().x, kGroundMiddle.x + 1.0f);
  EXPECT_GT(agent.velocity().length(), 1.0f);

  // Handing the transform back makes it jump to the simulated position.
  agent.setUpdatePosition(true);
  w.world.step(kFrame);
  EXPECT_NEAR(Vec3::distance(agent.transform().position(), agent.nextPosition()), 0, 1e-4f);
}

TEST(NavMeshAgent, LockedDoorwayStopsTheAgentUntilItOpens) {
  AgentWorld w;
  w.nav.setAreaPassable(kDoorArea, false);
  NavMeshAgent& agent = w.spawn(kGroundMiddle);
  ASSERT_TRUE(agent.setDestination(kEastRoom));
  // The agent walks to the end of the partial path and counts as arrived there, on the near side
  // of the wall at x = 8.
  ASSERT_GT(w.walk(agent, 600), 0);
  EXPECT_EQ(agent.pathStatus(), NavPathStatus::Partial);
  EXPECT_LT(agent.transform().position().x, 8.0f);
  // One more second shows that it stays there and does not creep through the closed doorway.
  w.world.run(1.0);
  EXPECT_LT(agent.transform().position().x, 8.0f);

  // Opening re-plans the path without a new destination.
  w.nav.setAreaPassable(kDoorArea, true);
  w.world.step(kFrame);
  EXPECT_EQ(agent.pathStatus(), NavPathStatus::Complete);
  ASSERT_GT(w.walk(agent, 600), 0);
  EXPECT_LT(Vec3::distance(agent.transform().position(), kEastRoom), 0.1f);

  // Closing it while the agent walks back through stops it on this side again.
  ASSERT_TRUE(agent.setDestination(kGroundMiddle));
  // This step plans a complete path through the open doorway, so closing it afterwards has to
  // invalidate a path already in use.
  w.world.step(kFrame);
  w.nav.setAreaPassable(kDoorArea, false);
  ASSERT_GT(w.walk(agent, 600), 0);
  EXPECT_EQ(agent.pathStatus(), NavPathStatus::Partial);
  EXPECT_GT(agent.transform().position().x, 8.0f);
}

TEST(NavMeshAgent, AutoBrakingSlowsDownBeforeTheEnd) {
  for (bool braking : {true, false}) {
    AgentWorld w;
    // A straight 6 m walk inside one room, so no corner affects the speed measured near the end.
    NavMeshAgent& agent = w.spawn({1, 0, 6});
    agent.setAutoBraking(braking);
    ASSERT_TRUE(agent.setDestination({7, 0, 6}));
    // Negative means not measured yet. The speed is stored once, on the first frame with less than
    // 0.1 m to go, and the assertion after the loop fails if that never happened.
    float speedNearEnd = -1;
    for (int frame = 0; frame < 600; ++frame) {
      w.world.step(kFrame);
      if (agent.remainingDistance() < 0.1f && speedNearEnd < 0)
        speedNearEnd = agent.velocity().length();
      if (agent.remainingDistance() <= 0) break;
    }
    ASSERT_GE(speedNearEnd, 0) << braking;
    if (braking)
      EXPECT_LT(speedNearEnd, 0.6f * agent.speed());
    else
      EXPECT_NEAR(speedNearEnd, agent.speed(), 0.05f);
    // Holds in both modes: without braking the agent arrives at full speed but still may not
    // overshoot.
    EXPECT_LT(Vec3::distance(agent.transform().position(), agent.destination()), 0.01f);
    EXPECT_NEAR(agent.destination().x, 7, 0.01f);
  }
}

TEST(NavMeshAgent, TransformMovedByOthersIsFollowed) {
  AgentWorld w;
  NavMeshAgent& agent = w.spawn(kGroundMiddle);
  ASSERT_TRUE(agent.setDestination(kGroundWest));
  // Plans the path first, so that the teleport interrupts a walk in progress.
  w.world.step(kFrame);
  // A teleport (as a transform synchroniser does) re-attaches and re-plans from there.
  agent.transform().setPosition({10, 0, 2});
  w.world.step(kFrame);
  EXPECT_TRUE(agent.isOnNavMesh());
  EXPECT_NEAR(agent.nextPosition().x, 10, 0.1f);
  EXPECT_TRUE(agent.hasPath());
  // The way back now leads through the doorway, so the agent gets 1200 frames, or 20 s.
  EXPECT_GT(w.walk(agent, 60 * 20), 0);
  EXPECT_LT(Vec3::distance(agent.transform().position(), kGroundWest), 0.1f);
}

TEST(NavMeshAgent, NewMeshReattachesAndClearLeavesAgentsOffMesh) {
  AgentWorld w;
  NavMeshAgent& agent = w.spawn(kGroundMiddle);
  ASSERT_TRUE(agent.setDestination(kEastRoom));
  w.nav.clear();
  // No step has run since the clear, so agents have to be detached by the call itself.
  EXPECT_FALSE(agent.isOnNavMesh());
  EXPECT_FALSE(agent.hasPath());
  w.world.step(kFrame);  // no mesh: nothing moves, nothing breaks
  EXPECT_EQ(agent.transform().position(), kGroundMiddle);
  w.nav.setMesh(houseMesh());
  EXPECT_TRUE(agent.isOnNavMesh());
  EXPECT_TRUE(agent.setDestination(kEastRoom));
}

}  // namespace
