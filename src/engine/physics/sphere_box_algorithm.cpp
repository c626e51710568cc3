/*
 * Replaces Bullet's collision test for sphere and box pairs with a direct nearest-point
 * calculation. registerSphereBox installs one create function for each order of the two shapes;
 * the dispatcher then builds an algorithm per pair and calls processCollision on it. That call
 * moves the sphere centre into box space, finds the nearest surface point and reports at most one
 * contact back in world space. The manifold is either passed in or acquired by the constructor,
 * and ownsManifold_ decides who may clear, refresh and release it.
 */
#include "engine/physics/sphere_box_algorithm.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kh::engine::bullet {

btCollisionAlgorithm* SphereBoxAlgorithm::CreateFunc::CreateCollisionAlgorithm(
    btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* body0,
    const btCollisionObjectWrapper* body1) {
  // The memory comes from the dispatcher, which also takes it back, so the object is built in
  // place and must not be deleted.
  void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(SphereBoxAlgorithm));
  return new (memory) SphereBoxAlgorithm(info.m_manifold, info, body0, body1, m_swapped);
}

SphereBoxAlgorithm::SphereBoxAlgorithm(btPersistentManifold* sharedManifold,
                                       const btCollisionAlgorithmConstructionInfo& info,
                                       const btCollisionObjectWrapper* body0,
                                       const btCollisionObjectWrapper* body1, bool swapped)
    : btActivatingCollisionAlgorithm(info, body0, body1),
      manifold_(sharedManifold),
      swapped_(swapped) {
  // With no manifold passed in and a pair that is filtered out, manifold_ stays null and
  // processCollision does nothing.
  if (!manifold_ &&
      m_dispatcher->needsCollision(body0->getCollisionObject(), body1->getCollisionObject())) {
    manifold_ =
        m_dispatcher->getNewManifold(body0->getCollisionObject(), body1->getCollisionObject());
    ownsManifold_ = true;
  }
}

SphereBoxAlgorithm::~SphereBoxAlgorithm() {
  if (ownsManifold_ && manifold_) m_dispatcher->releaseManifold(manifold_);
}

void SphereBoxAlgorithm::processCollision(const btCollisionObjectWrapper* body0,
                                          const btCollisionObjectWrapper* body1,
                                          const btDispatcherInfo&, btManifoldResult* result) {
  if (!manifold_) return;
  const btCollisionObjectWrapper* sphereWrap = swapped_ ? body1 : body0;
  const btCollisionObjectWrapper* boxWrap = swapped_ ? body0 : body1;
  const auto* sphere = static_cast<const btSphereShape*>(sphereWrap->getCollisionShape());
  const auto* box = static_cast<const btBoxShape*>(boxWrap->getCollisionShape());
  // Must come before addContactPoint, which writes into the manifold set here.
  result->setPersistentManifold(manifold_);
  // A sphere touches a box at one point: the fresh one replaces what was kept.
  if (ownsManifold_) manifold_->clearManifold();

  const btTransform& boxPose = boxWrap->getWorldTransform();
  const btVector3 center = sphereWrap->getWorldTransform().getOrigin();
  const btScalar radius = sphere->getRadius();
  // In box space the box is axis-aligned and centred on the origin, so each axis can be clamped by
  // itself.
  const btVector3 local = boxPose.invXform(center);
  const btVector3 half = box->getHalfExtentsWithMargin();

  btVector3 surface = local;  // nearest point of the box surface, in box space
  btVector3 normal;           // out of the box towards the sphere, in box space
  btScalar distance;          // between the surfaces, negative when they overlap
  btVector3 clamped(std::clamp(local.x(), -half.x(), half.x()),
                    std::clamp(local.y(), -half.y(), half.y()),
                    std::clamp(local.z(), -half.z(), half.z()));
  // Zero when the centre lies within the box. With half extents of 1, radius 0.5 and a centre at
  // (1.3, 0, 0), outside is (0.3, 0, 0) and distance is 0.3 - 0.5 = -0.2.
  btVector3 outside = local - clamped;
  btScalar outsideSq = outside.length2();
  // Compares squares, and keeps the division below away from a length near zero. A centre right on
  // the surface takes the other branch.
  if (outsideSq > SIMD_EPSILON * SIMD_EPSILON) {
    btScalar length = std::sqrt(outsideSq);
    surface = clamped;
    normal = outside / length;
    distance = length - radius;
  } else {
    // The centre is inside: leave through the nearest face.
    int axis = 0;
    // Depth is the way from the centre to a face. For half extents (1, 2, 3), centre (0.4, -1.7,
    // 0) and radius 0.5 the depths are 0.6, 0.3 and 3, so Y wins: the normal is (0, -1, 0), the
    // surface point (0.4, -2, 0) and the distance -0.8.
    btScalar depth = half[0] - std::fabs(local[0]);
    for (int i = 1; i < 3; ++i)
      if (btScalar d = half[i] - std::fabs(local[i]); d < depth) {
        depth = d;
        axis = i;
      }
    normal.setZero();
    normal[axis] = local[axis] < 0 ? -1 : 1;
    // The other two coordinates still hold those of the centre.
    surface[axis] = normal[axis] * half[axis];
    distance = -depth - radius;
  }
  // Small gaps still make a contact. For a wider one, an owned manifold stays empty, having been
  // cleared above.
  if (distance > manifold_->getContactBreakingThreshold()) return;

  // A normal is only rotated, while the point also needs the box's translation. When the box is
  // body 0, the point handed over is the sphere's own, one radius from its centre towards the box,
  // and the normal is flipped.
  const btVector3 normalOnBox = boxPose.getBasis() * normal;
  const btVector3 pointOnBox = boxPose * surface;
  // Bullet takes the point on body 1 and the normal there, pointing towards body 0.
  if (swapped_)
    result->addContactPoint(-normalOnBox, center - normalOnBox * radius, distance);
  else
    result->addContactPoint(normalOnBox, pointOnBox, distance);
  if (ownsManifold_) result->refreshContactPoints();
}

void registerSphereBox(btCollisionDispatcher& dispatcher) {
  // The dispatcher keeps only pointers to these, hence the static storage.
  static SphereBoxAlgorithm::CreateFunc sphereBox;
  static SphereBoxAlgorithm::CreateFunc boxSphere = [] {
    SphereBoxAlgorithm::CreateFunc f;
    f.m_swapped = true;
    return f;
  }();
  dispatcher.registerCollisionCreateFunc(SPHERE_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, &sphereBox);
  dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, SPHERE_SHAPE_PROXYTYPE, &boxSphere);
}

}  // namespace kh::engine::bullet
