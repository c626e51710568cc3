/*
 * Steps a World by hand and compares the callbacks its components receive with the exact expected
 * order. Recorder components append to a log shared by the test, which is cleared between phases
 * so that a comparison covers one phase only. The tests pin down which effects are immediate, such
 * as waking on activation, and which wait for a step, such as start and the removal of destroyed
 * objects. The rest covers templates, Ref handles and component searches through the hierarchy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/world.h"

using namespace kh::engine;

namespace {

// Records every lifecycle call it receives, tagged with its label.
class Recorder : public Component {
 public:
  // Only a reference to the log is kept, so the vector must outlive the component. The tests
  // declare it before the World, which is therefore destroyed first.
  Recorder(std::vector<std::string>& log, std::string label)
      : log_(log), label_(std::move(label)) {}
  void awake() override { log_.push_back(label_ + ".awake"); }
  void onEnable() override { log_.push_back(label_ + ".onEnable"); }
  void start() override { log_.push_back(label_ + ".start"); }
  void fixedUpdate() override { log_.push_back(label_ + ".fixedUpdate"); }
  void update() override { log_.push_back(label_ + ".update"); }
  void lateUpdate() override { log_.push_back(label_ + ".lateUpdate"); }
  void onDisable() override { log_.push_back(label_ + ".onDisable"); }
  void onDestroy() override { log_.push_back(label_ + ".onDestroy"); }

 private:
  std::vector<std::string>& log_;
  std::string label_;
};

// Finds a sibling in awake; used to check that construction wakes components together.
class NeedsSibling : public Component {
 public:
  // The result is stored at the moment of waking, because a later lookup would find the sibling
  // whatever the order had been.
  void awake() override { sawSibling = getComponent<Recorder>() != nullptr; }
  bool sawSibling = false;
};

}  // namespace

TEST(Lifecycle, OrderWithinFirstFrameAndTeardown) {
  std::vector<std::string> log;
  World world;
  GameObject& object = world.createObject("a");
  object.addComponent<Recorder>(log, "a");
  // Both calls happen inside addComponent, before a step; only start waits for the first frame.
  EXPECT_EQ(log, (std::vector<std::string>{"a.awake", "a.onEnable"}));

  log.clear();
  world.step(0.02);
  EXPECT_EQ(log,
            (std::vector<std::string>{"a.start", "a.fixedUpdate", "a.update", "a.lateUpdate"}));

  log.clear();
  // destroy only marks the object. It still goes through the whole next frame, and onDisable and
  // onDestroy follow after lateUpdate.
  world.destroy(object);
  EXPECT_TRUE(log.empty()) << "destruction waits for the end of the frame";
  world.step(0.02);
  EXPECT_EQ(log, (std::vector<std::string>{"a.fixedUpdate", "a.update", "a.lateUpdate",
                                           "a.onDisable", "a.onDestroy"}));
  EXPECT_EQ(world.objectCount(), 0u);
}

TEST(Lifecycle, InactiveObjectWakesOnlyWhenActivated) {
  std::vector<std::string> log;
  World world;
  GameObject& parent = world.createObject("parent");
  GameObject& child = world.createObject("child", &parent.transform());
  // The parent must be inactive before the component is added, otherwise awake would run at once.
  parent.setActive(false);
  child.addComponent<Recorder>(log, "c");
  world.step(0.02);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(child.activeInHierarchy());
  // activeSelf is the child's own flag and stays true; activeInHierarchy also depends on the
  // parents.
  EXPECT_TRUE(child.activeSelf());

  // Activating the parent wakes the child at once, without a step, and awake comes before
  // onEnable.
  parent.setActive(true);
  EXPECT_EQ(log, (std::vector<std::string>{"c.awake", "c.onEnable"}));
  log.clear();
  parent.setActive(false);
  EXPECT_EQ(log, (std::vector<std::string>{"c.onDisable"}));
}

TEST(Lifecycle, DisabledComponentStartsWhenFirstEnabled) {
  std::vector<std::string> log;
  World world;
  auto& r = world.createObject("a").addComponent<Recorder>(log, "a");
  // Disabling comes after awake and onEnable but before the first step, so start is held back
  // until the component is enabled again.
  r.setEnabled(false);
  // A step of 0.005 is too short to trigger fixedUpdate, and so are two of them together, which is
  // why neither log contains it. The 0.02 steps in the first test do trigger it.
  world.step(0.005);
  EXPECT_EQ(log, (std::vector<std::string>{"a.awake", "a.onEnable", "a.onDisable"}));
  log.clear();
  r.setEnabled(true);
  world.step(0.005);
  EXPECT_EQ(log, (std::vector<std::string>{"a.onEnable", "a.start", "a.update", "a.lateUpdate"}));
}

TEST(Lifecycle, TemplateWakesComponentsAfterWholeHierarchyIsBuilt) {
  auto templates = std::make_shared<TemplateLibrary>();
  std::vector<std::string> log;
  templates->add("Crate", [&](GameObject& root) {
    // NeedsSibling is added before the Recorder it looks for. With the immediate waking of a plain
    // addComponent it would find nothing, so sawSibling is true only if waking waits until the
    // builder has finished.
    root.addComponent<NeedsSibling>();
    root.addComponent<Recorder>(log, "crate");
    root.world().createObject("lid", &root.transform()).addComponent<Recorder>(log, "lid");
  });
  World world({.templates = templates});
  GameObject* crate = world.instantiate("Crate", {1, 2, 3});
  ASSERT_NE(crate, nullptr);
  EXPECT_TRUE(crate->getComponent<NeedsSibling>()->sawSibling);
  EXPECT_EQ(crate->templateName(), "Crate");
  EXPECT_EQ(crate->transform().position(), (Vec3{1, 2, 3}));
  // Waking goes object by object: the crate gets awake and onEnable before the lid gets its awake.
  EXPECT_EQ(log, (std::vector<std::string>{"crate.awake", "crate.onEnable", "lid.awake",
                                           "lid.onEnable"}));
  EXPECT_NE(crate->getComponentInChildren<Recorder>(), nullptr);
  // An unknown template name gives a null pointer, so callers must check the result.
  EXPECT_EQ(world.instantiate("Missing"), nullptr);
}

TEST(Lifecycle, RefTurnsNullAfterDestroyAndChildrenGoToo) {
  World world;
  GameObject& parent = world.createObject("p");
  GameObject& child = world.createObject("c", &parent.transform());
  Ref<GameObject> parentRef(parent), childRef(child);
  world.destroy(parent);
  EXPECT_TRUE(parentRef) << "still there until the end of the frame";
  // destroyed() turns true at once, while a Ref stays non-null until the step ends. Code that runs
  // in between can tell the two states apart.
  EXPECT_TRUE(parent.destroyed());
  world.step(0.01);
  EXPECT_FALSE(parentRef);
  // The child was never destroyed directly; it goes with its parent.
  EXPECT_FALSE(childRef);
}

TEST(Lifecycle, DelayedDestroyWaitsScaledTime) {
  World world;
  Ref<GameObject> ref(world.createObject("a"));
  world.destroy(*ref, 0.5);
  // 0.4 falls short of the delay of 0.5, and the further 0.2 brings the total to 0.6, past it.
  world.run(0.4, 50);
  EXPECT_TRUE(ref);
  world.run(0.2, 50);
  EXPECT_FALSE(ref);
}

TEST(Lifecycle, ComponentLookupsAcrossHierarchyAndScenes) {
  std::vector<std::string> log;
  World world;
  GameObject& root = world.createObject("root");
  GameObject& mid = world.createObject("mid", &root.transform());
  GameObject& leaf = world.createObject("leaf", &mid.transform());
  leaf.addComponent<Recorder>(log, "leaf");
  root.addComponent<NeedsSibling>();
  EXPECT_NE(root.getComponentInChildren<Recorder>(), nullptr);
  // The upward search goes from leaf past mid, which has no such component, to root.
  EXPECT_NE(leaf.getComponentInParent<NeedsSibling>(), nullptr);
  // The path lists the object names from the root down, separated by slashes.
  EXPECT_EQ(world.find("root/mid/leaf"), &leaf);
  EXPECT_EQ(world.findObjectsOfType<Recorder>().size(), 1u);
  // Deactivating mid also makes leaf inactive, so both searches skip its Recorder unless they are
  // passed true to include inactive objects.
  mid.setActive(false);
  EXPECT_EQ(root.getComponentInChildren<Recorder>(), nullptr);
  EXPECT_NE(root.getComponentInChildren<Recorder>(true), nullptr);
  EXPECT_TRUE(world.findObjectsOfType<Recorder>().empty());
  EXPECT_EQ(world.findObjectsOfType<Recorder>(true).size(), 1u);
}
