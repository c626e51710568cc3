#pragma once
// Small components that scenes and spawn templates attach where they need them:
// - ComponentEnabler sets a networked object up differently on the peer that owns it (its own
//   cameras and controls) and on every other peer, whose copy gets trigger colliders only;
// - WorldSpaceOverlayUI draws world-space interface over the level geometry (one overlay copy
//   of each material, shared by the graphics that shared the original);
// - LoadingCircle spins a loading indicator;
// - RemoveParent moves its object to the top of the scene when it is made.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/ui/graphics.h"

namespace kh::game {

class ComponentEnabler : public engine::Component {
 public:
  // Enabled on the owner's copy, disabled on the others.
  std::vector<engine::Ref<engine::Component>> components;
  // Active on the owner's copy, inactive on the others.
  std::vector<engine::Ref<engine::GameObject>> objectsToDisableIfNotMine;
  // Inactive on the owner's copy, active on the others.
  std::vector<engine::Ref<engine::GameObject>> objectsToEnableIfNotMine;

  void setComponentStatus();
  // A networked copy made with instantiation data stands at its first element, a 3-D vector;
  // without data (the game's own spawns pass none), or with data of another shape, it stays
  // where it was made.
  void onNetworkInstantiate();

  void start() override;
};

class WorldSpaceOverlayUI : public engine::Component {
 public:
  // The depth-test comparison property of the interface material.
  static constexpr const char* shaderTestMode = "unity_GUIZTestMode";
  // Depth comparisons as the material takes them; Always draws over everything.
  enum class CompareFunction : int {
    Disabled = 0,
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8
  };

  CompareFunction desiredUIComparison = CompareFunction::Always;
  // Empty: every graphic below the object.
  std::vector<engine::Ref<engine::Graphic>> uiElementsToApplyTo;
  // Each source material and its overlay copy (the key keeps the source alive).
  std::map<std::shared_ptr<engine::UiMaterial>, std::shared_ptr<engine::UiMaterial>>
      materialMappings;

  void start() override;
};

class LoadingCircle : public engine::Component {
 public:
  float rotateSpeed = 200;  // degrees per second

  void update() override;
};

class RemoveParent : public engine::Component {
 public:
  void awake() override;
};

}  // namespace kh::game
