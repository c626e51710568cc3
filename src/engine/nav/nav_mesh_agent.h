#pragma once
// A character that walks the navigation mesh. The NavigationSystem moves it every frame after
// the per-frame work of components; its height follows floors and stairs.
//
// Paths: setDestination samples the point onto the mesh and returns at once. A small move of
// the destination along a complete path (a chased target walking on) is applied at once; any
// other destination is planned by the system later in the same frame, so pathPending() is true
// from the call until then (until the next frame's update when called after it). A path is also
// re-planned when area passability changes or after a warp.
//
// remainingDistance(): along the path to its end; 0 without a path (so "arrived" checks pass),
// infinity while a path is pending and not yet known.
//
// With updatePosition false the agent still simulates and nextPosition() advances, but the
// transform is left to whoever drives it; updateRotation false leaves the rotation alone.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/nav/navigation_system.h"

class dtPathCorridor;

namespace kh::engine {

class NavMeshAgent : public Component {
 public:
  NavMeshAgent();
  ~NavMeshAgent() override;

  // Attached to the mesh (only while active and enabled).
  bool isOnNavMesh() const { return onMesh_; }

  // False when the agent is not on the mesh or the point is not near it.
  bool setDestination(Vec3 target);
  // The requested destination on the mesh, or the agent's position when it has none.
  Vec3 destination() const { return hasDestination_ ? destination_ : position_; }
  bool hasPath() const { return hasPath_ && !pathPending_; }
  bool pathPending() const { return pathPending_; }
  NavPathStatus pathStatus() const { return pathStatus_; }
  // Corners from the agent to the end of its path (empty without a path).
  std::vector<Vec3> pathCorners() const;
  float remainingDistance() const;
  void resetPath();

  // Moves the agent to the nearest point of the mesh near `position` (keeping its destination,
  // which is re-planned); false when there is no mesh there.
  bool warp(Vec3 position);

  Vec3 velocity() const { return velocity_; }
  Vec3 desiredVelocity() const { return desiredVelocity_; }
  // Simulated position of the transform (the mesh point raised by baseOffset).
  Vec3 nextPosition() const { return position_ + Vec3::up() * baseOffset_; }

  float speed() const { return speed_; }
  void setSpeed(float metresPerSecond) { speed_ = std::max(0.0f, metresPerSecond); }
  float angularSpeed() const { return angularSpeed_; }
  void setAngularSpeed(float degreesPerSecond) { angularSpeed_ = std::max(0.0f, degreesPerSecond); }
  float acceleration() const { return acceleration_; }
  void setAcceleration(float metresPerSecond2) { acceleration_ = std::max(0.0f, metresPerSecond2); }
  float stoppingDistance() const { return stoppingDistance_; }
  void setStoppingDistance(float metres) { stoppingDistance_ = std::max(0.0f, metres); }
  // Slows down before the end of the path instead of stopping at full speed.
  bool autoBraking() const { return autoBraking_; }
  void setAutoBraking(bool on) { autoBraking_ = on; }
  // Halts along the path (decelerating) without forgetting it.
  bool isStopped() const { return stopped_; }
  void setStopped(bool stopped) { stopped_ = stopped; }
  bool updatePosition() const { return updatePosition_; }
  void setUpdatePosition(bool on);
  bool updateRotation() const { return updateRotation_; }
  void setUpdateRotation(bool on) { updateRotation_ = on; }
  // Height of the transform above the mesh.
  float baseOffset() const { return baseOffset_; }
  void setBaseOffset(float metres) { baseOffset_ = metres; }
  // Body size; informational (agents do not avoid each other).
  float radius() const { return radius_; }
  void setRadius(float metres) { radius_ = std::max(0.0f, metres); }
  float height() const { return height_; }
  void setHeight(float metres) { height_ = std::max(0.0f, metres); }
  // Areas this agent may walk; bit i is area i.
  std::uint32_t areaMask() const { return areaMask_; }
  void setAreaMask(std::uint32_t mask);

  void onEnable() override;
  void onDisable() override;
  void onDestroy() override;

 private:
  friend class NavigationSystem;

  void attach();
  void detach();
  // No path, nothing pending, nothing left to walk.
  void forgetPath();
  void tick(double dt);
  void followTransform();
  void plan();
  bool retarget(Vec3 target);
  void refreshCorners();
  void move(float dt);
  void writeTransform();

  NavigationSystem* system_ = nullptr;
  std::unique_ptr<dtPathCorridor> corridor_;
  bool registered_ = false;
  bool onMesh_ = false;
  Vec3 position_;     // on the mesh
  Vec3 lastWritten_;  // transform position after our last write, to notice outside moves
  Vec3 velocity_;
  Vec3 desiredVelocity_;
  float currentSpeed_ = 0;

  bool hasDestination_ = false;
  Vec3 destination_;
  std::uint32_t destinationPoly_ = 0;
  Vec3 plannedDestination_;  // destination the current path was made for
  bool pathPending_ = false;
  bool hasPath_ = false;
  NavPathStatus pathStatus_ = NavPathStatus::Invalid;
  std::vector<Vec3> corners_;  // from the next corner to the end
  bool cornersReachEnd_ = true;
  float remaining_ = 0;
  std::uint64_t areaVersion_ = 0;

  float speed_ = 3.5f;
  float angularSpeed_ = 120.0f;
  float acceleration_ = 8.0f;
  float stoppingDistance_ = 0;
  bool autoBraking_ = true;
  bool stopped_ = false;
  bool updatePosition_ = true;
  bool updateRotation_ = true;
  float baseOffset_ = 0;
  float radius_ = 0.5f;
  float height_ = 2.0f;
  std::uint32_t areaMask_ = kNavAllAreas;
};

}  // namespace kh::engine
