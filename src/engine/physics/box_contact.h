#pragma once
// Exact contacts of a sphere or a capsule with a box. Bullet's general convex test (GJK, with
// EPA once the shapes overlap) is many times slower for these pairs, which every walker's
// capsule meets in every floor and wall it stands by; and its persistent manifolds keep up to
// four stale points under a rolling ball, which the solver then works on. Here every step gives
// fresh points: one for a sphere, one to three for a capsule (its nearest point and the ends of
// its segment that touch, so that a capsule lying on a box rests on two). The box is sharp (its
// full extents), the round shapes exact. Internal to the module.

#include <btBulletDynamicsCommon.h>

namespace kh::engine::bullet {

// Where a sphere at `center` (in box space) meets a box of half extents `half`.
struct BoxContact {
  btVector3 surface;  // nearest point of the box surface, in box space
  btVector3 normal;   // out of the box towards the centre, in box space
  btScalar distance;  // from the centre to the surface, negative inside
};
BoxContact boxContact(const btVector3& center, const btVector3& half);

// The parameter in [0, 1] of the point of segment a-b (in box space) nearest to the box, or
// deepest inside it. The signed distance along a segment is convex, so a bisection on its slope
// finds it; the answer is within 1e-6 of the segment's length.
btScalar nearestOnSegment(const btVector3& a, const btVector3& b, const btVector3& half);

class BoxContactAlgorithm : public btActivatingCollisionAlgorithm {
 public:
  // Registered for round-box (swapped false) and box-round (swapped true), round being a
  // sphere or a capsule.
  struct CreateFunc : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                   const btCollisionObjectWrapper* body0,
                                                   const btCollisionObjectWrapper* body1) override;
  };

  BoxContactAlgorithm(btPersistentManifold* sharedManifold,
                      const btCollisionAlgorithmConstructionInfo& info,
                      const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                      bool swapped);
  ~BoxContactAlgorithm() override;

  void processCollision(const btCollisionObjectWrapper* body0,
                        const btCollisionObjectWrapper* body1, const btDispatcherInfo& info,
                        btManifoldResult* result) override;
  btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                 btManifoldResult*) override {
    return 1;
  }
  void getAllContactManifolds(btManifoldArray& manifolds) override {
    if (manifold_ && ownsManifold_) manifolds.push_back(manifold_);
  }

 private:
  btPersistentManifold* manifold_;
  bool ownsManifold_ = false;
  bool swapped_;  // body 0 is the box
};

// Installs the algorithms on a dispatcher; the create functions live as long as the program.
void registerBoxContacts(btCollisionDispatcher& dispatcher);

}  // namespace kh::engine::bullet
