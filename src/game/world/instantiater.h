#pragma once
// Places this peer's own networked copies of a few templates where the component stands: every
// peer that loads a scene holding it creates its own copies.

#include <string>
#include <vector>

#include "engine/core/object.h"

namespace kh::game {

class Instantiater : public engine::Component {
 public:
  // Spawn templates, instantiated in this order by name.
  std::vector<std::string> objs;

  // The view ids of the copies made (0 for one the relay refused).
  const std::vector<int>& viewIds() const { return viewIds_; }

  void awake() override;

 private:
  std::vector<int> viewIds_;
};

}  // namespace kh::game
