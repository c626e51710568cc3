#include "engine/physics/box_contact.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kh::engine::bullet {

BoxContact boxContact(const btVector3& center, const btVector3& half) {
  const btVector3 clamped(std::clamp(center.x(), -half.x(), half.x()),
                          std::clamp(center.y(), -half.y(), half.y()),
                          std::clamp(center.z(), -half.z(), half.z()));
  const btVector3 outside = center - clamped;
  const btScalar outsideSq = outside.length2();
  if (outsideSq > SIMD_EPSILON * SIMD_EPSILON) {
    const btScalar length = std::sqrt(outsideSq);
    return {clamped, outside / length, length};
  }
  // The centre is inside: leave through the nearest face.
  int axis = 0;
  btScalar depth = half[0] - std::fabs(center[0]);
  for (int i = 1; i < 3; ++i)
    if (btScalar d = half[i] - std::fabs(center[i]); d < depth) {
      depth = d;
      axis = i;
    }
  BoxContact contact{center, btVector3(0, 0, 0), -depth};
  contact.normal[axis] = center[axis] < 0 ? -1 : 1;
  contact.surface[axis] = contact.normal[axis] * half[axis];
  return contact;
}

btScalar nearestOnSegment(const btVector3& a, const btVector3& b, const btVector3& half) {
  const btVector3 along = b - a;
  // How fast the signed distance changes along the segment at t (where it has a kink, one of
  // the rates on either side, which is all the bisection needs).
  auto slope = [&](btScalar t) {
    const btVector3 p = a + along * t;
    btVector3 out(0, 0, 0);
    int deepest = 0;
    btScalar deepestExcess = -BT_LARGE_FLOAT;
    for (int i = 0; i < 3; ++i) {
      const btScalar excess = std::fabs(p[i]) - half[i];
      if (excess > 0) out[i] = p[i] < 0 ? -excess : excess;
      if (excess > deepestExcess) {
        deepestExcess = excess;
        deepest = i;
      }
    }
    if (const btScalar length = out.length(); length > SIMD_EPSILON) return out.dot(along) / length;
    return p[deepest] < 0 ? -along[deepest] : along[deepest];
  };
  // Most pairs end here: a capsule standing on a floor or along a wall is nearest at an end.
  if (slope(0) >= 0) return 0;
  if (slope(1) <= 0) return 1;
  btScalar lo = 0, hi = 1;
  for (int i = 0; i < 20; ++i) {  // 2^-20 of the segment
    const btScalar mid = (lo + hi) / 2;
    (slope(mid) > 0 ? hi : lo) = mid;
  }
  return (lo + hi) / 2;
}

btCollisionAlgorithm* BoxContactAlgorithm::CreateFunc::CreateCollisionAlgorithm(
    btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* body0,
    const btCollisionObjectWrapper* body1) {
  void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BoxContactAlgorithm));
  return new (memory) BoxContactAlgorithm(info.m_manifold, info, body0, body1, m_swapped);
}

BoxContactAlgorithm::BoxContactAlgorithm(btPersistentManifold* sharedManifold,
                                         const btCollisionAlgorithmConstructionInfo& info,
                                         const btCollisionObjectWrapper* body0,
                                         const btCollisionObjectWrapper* body1, bool swapped)
    : btActivatingCollisionAlgorithm(info, body0, body1),
      manifold_(sharedManifold),
      swapped_(swapped) {
  if (!manifold_ &&
      m_dispatcher->needsCollision(body0->getCollisionObject(), body1->getCollisionObject())) {
    manifold_ =
        m_dispatcher->getNewManifold(body0->getCollisionObject(), body1->getCollisionObject());
    ownsManifold_ = true;
  }
}

BoxContactAlgorithm::~BoxContactAlgorithm() {
  if (ownsManifold_ && manifold_) m_dispatcher->releaseManifold(manifold_);
}

void BoxContactAlgorithm::processCollision(const btCollisionObjectWrapper* body0,
                                           const btCollisionObjectWrapper* body1,
                                           const btDispatcherInfo&, btManifoldResult* result) {
  if (!manifold_) return;
  const btCollisionObjectWrapper* roundWrap = swapped_ ? body1 : body0;
  const btCollisionObjectWrapper* boxWrap = swapped_ ? body0 : body1;
  const auto* box = static_cast<const btBoxShape*>(boxWrap->getCollisionShape());
  result->setPersistentManifold(manifold_);
  // Fresh points replace what was kept.
  if (ownsManifold_) manifold_->clearManifold();

  const btTransform& boxPose = boxWrap->getWorldTransform();
  const btTransform& roundPose = roundWrap->getWorldTransform();
  const btVector3 half = box->getHalfExtentsWithMargin();
  const btScalar threshold = manifold_->getContactBreakingThreshold();
  // A sphere of `radius` at `center` (world) and `local` (box space) against the box.
  auto touch = [&](const btVector3& center, const btVector3& local, btScalar radius) {
    const BoxContact contact = boxContact(local, half);
    const btScalar distance = contact.distance - radius;
    if (distance > threshold) return;
    const btVector3 normalOnBox = boxPose.getBasis() * contact.normal;
    // Bullet takes the point on body 1 and the normal there, pointing towards body 0.
    if (swapped_)
      result->addContactPoint(-normalOnBox, center - normalOnBox * radius, distance);
    else
      result->addContactPoint(normalOnBox, boxPose * contact.surface, distance);
  };

  const btCollisionShape* round = roundWrap->getCollisionShape();
  if (round->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
    const btVector3 center = roundPose.getOrigin();
    touch(center, boxPose.invXform(center), static_cast<const btSphereShape*>(round)->getRadius());
  } else {
    const auto* capsule = static_cast<const btCapsuleShape*>(round);
    btVector3 axis(0, 0, 0);
    axis[capsule->getUpAxis()] = capsule->getHalfHeight();
    const btScalar radius = capsule->getRadius();
    const btVector3 ends[2] = {roundPose * axis, roundPose * -axis};
    const btVector3 local[2] = {boxPose.invXform(ends[0]), boxPose.invXform(ends[1])};
    const btScalar t = nearestOnSegment(local[0], local[1], half);
    touch(ends[0].lerp(ends[1], t), local[0].lerp(local[1], t), radius);
    // The ends too where they are apart from that point, so a capsule lying on a box rests on
    // its length, not on one point.
    const btScalar length = (local[1] - local[0]).length();
    for (int end = 0; end < 2; ++end)
      if (std::fabs(btScalar(end) - t) * length > radius * btScalar(0.5))
        touch(ends[end], local[end], radius);
  }
  if (ownsManifold_) result->refreshContactPoints();
}

void registerBoxContacts(btCollisionDispatcher& dispatcher) {
  static BoxContactAlgorithm::CreateFunc roundBox;
  static BoxContactAlgorithm::CreateFunc boxRound = [] {
    BoxContactAlgorithm::CreateFunc f;
    f.m_swapped = true;
    return f;
  }();
  for (int round : {SPHERE_SHAPE_PROXYTYPE, CAPSULE_SHAPE_PROXYTYPE}) {
    dispatcher.registerCollisionCreateFunc(round, BOX_SHAPE_PROXYTYPE, &roundBox);
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, round, &boxRound);
  }
}

}  // namespace kh::engine::bullet
