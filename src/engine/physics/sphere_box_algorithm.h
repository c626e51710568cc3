#pragma once
// Exact contact between a sphere and a box, one point per pair. Bullet's general convex test
// (GJK) is many times slower for this pair, and its persistent manifolds keep up to four
// stale points under a rolling ball, which the solver then works on. Internal to the module.

#include <btBulletDynamicsCommon.h>

namespace kh::engine::bullet {

class SphereBoxAlgorithm : public btActivatingCollisionAlgorithm {
 public:
  // Registered for sphere-box (swapped false) and box-sphere (swapped true).
  struct CreateFunc : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                   const btCollisionObjectWrapper* body0,
                                                   const btCollisionObjectWrapper* body1) override;
  };

  SphereBoxAlgorithm(btPersistentManifold* sharedManifold,
                     const btCollisionAlgorithmConstructionInfo& info,
                     const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                     bool swapped);
  ~SphereBoxAlgorithm() override;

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

// Installs the algorithm on a dispatcher; the create functions live as long as the program.
void registerSphereBox(btCollisionDispatcher& dispatcher);

}  // namespace kh::engine::bullet
