/*
 * Gives each test its own World and PhysicsWorld, with short helpers that create an object, place
 * it and add a collider or body. The helpers return references to the new components, so tests can
 * go on configuring them or reach the object through gameObject(). Time passes only through steps.
 */
#pragma once
// A World with physics, helpers to build colliders, and a component that logs contacts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/world.h"
#include "engine/physics/physics_world.h"

namespace kh::engine::testing {

// Writes callbacks as "enter", "exit" or "hit" plus the other object's name, in order of arrival.
// Collisions are also kept whole, so collisions holds one entry for each "hit" in events.
struct ContactLog : Component {
  std::vector<std::string> events;
  std::vector<Collision> collisions;
  void onTriggerEnter(Collider& other) override {
    events.push_back("enter " + other.gameObject().name());
  }
  void onTriggerExit(Collider& other) override {
    events.push_back("exit " + other.gameObject().name());
  }
  void onCollisionEnter(const Collision& collision) override {
    events.push_back("hit " + collision.gameObject->name());
    collisions.push_back(collision);
  }
};

class PhysicsTest : public ::testing::Test {
 protected:
  World world;
  // Initialised from world, so it must stay declared after it.
  PhysicsWorld& physics = world.requireSystem<PhysicsWorld>();

  GameObject& object(const std::string& name, Vec3 position, bool isStatic = false) {
    GameObject& o = world.createObject(name);
    o.setStatic(isStatic);
    // Position and static flag are set before a caller adds a collider, so the collider starts in
    // its final place.
    o.transform().setPosition(position);
    return o;
  }
  BoxCollider& box(const std::string& name, Vec3 position, Vec3 size, bool isStatic = true,
                   bool trigger = false) {
    auto& c = object(name, position, isStatic).addComponent<BoxCollider>();
    c.setSize(size);
    c.setTrigger(trigger);
    return c;
  }
  SphereCollider& sphere(const std::string& name, Vec3 position, float radius, bool isStatic = true,
                         bool trigger = false) {
    auto& c = object(name, position, isStatic).addComponent<SphereCollider>();
    c.setRadius(radius);
    c.setTrigger(trigger);
    return c;
  }
  // A ball with a body that ignores gravity unless asked.
  Rigidbody& ball(const std::string& name, Vec3 position, bool gravity = false) {
    // Passes false for isStatic, since sphere makes static objects by default and this one has to
    // move.
    auto& collider = sphere(name, position, 0.5f, false);
    auto& body = collider.gameObject().addComponent<Rigidbody>();
    body.setUseGravity(gravity);
    return body;
  }
  // Frames of exactly one fixed step each.
  void steps(int count) {
    for (int i = 0; i < count; ++i) world.step(0.02);
  }
};

// Compares each component on its own, so a failure names the axis. Inline because several test
// files include this header.
inline void expectNear(Vec3 actual, Vec3 expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

}  // namespace kh::engine::testing
