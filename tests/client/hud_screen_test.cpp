// What a person notices on the HUD of the quick start, laid out on the CPU: the game's letters
// all have glyphs, lines that only tell let presses through, and the enemy's controls lie clear
// of the HUD's on a desktop and on a phone.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "client/ui_layout.h"
#include "client/ui_painter.h"
#include "client_fixture.h"
#include "engine/ui/controls.h"
#include "game/core/game_manager.h"
#include "game/net/quick_start.h"
#include "game/ui/hud_install.h"
#include "game/ui/start_menu_content.h"
#include "game/world/reference_holder.h"
#include "runtime/clock.h"
#include "runtime/session.h"

namespace kh::client {
namespace {

// The quick start played on its own, offline, in virtual time.
class QuickStart {
 public:
  QuickStart() {
    char pattern[] = "/tmp/keyhouse-hud-test-XXXXXX";
    if (mkdtemp(pattern)) dataDir_ = pattern;
    session_ = testing::offlineSession(dataDir_);
    world_ = &session_->addWorld("tester");
    {
      engine::World::Scope scope(*world_);
      world_->loadScene(game::kQuickStartSceneName);
    }
    step(2);
  }
  ~QuickStart() {
    session_.reset();
    std::error_code ec;
    if (!dataDir_.empty()) std::filesystem::remove_all(dataDir_, ec);
  }

  engine::World& world() { return *world_; }
  void step(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) session_->step();
  }
  UiFrame layout(int width, int height) {
    UiFrame ui;
    engine::World::Scope scope(*world_);
    UiLayout::build(*world_, width, height, nullptr, ui);
    return ui;
  }

 private:
  std::filesystem::path dataDir_;
  std::unique_ptr<runtime::Session> session_;
  engine::World* world_ = nullptr;
};

const UiElement* named(const UiFrame& ui, const std::string& name) {
  for (const auto& e : ui.elements)
    if (e.object->name() == name) return &e;
  return nullptr;
}

bool under(const engine::GameObject& object, const std::string& ancestor) {
  for (const engine::Transform* t = &object.transform(); t; t = t->parent())
    if (t->gameObject().name() == ancestor) return true;
  return false;
}

bool overlap(const UiBox& a, const UiBox& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(UiPainter, EveryLetterTheGameWritesHasAGlyph) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  std::string note;
  UiPainter::loadFonts(note);
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_TRUE(atlas.Build());
  ImFont* font = atlas.Fonts[0];
  // The endless stone counter, German umlauts, the times sign and a square.
  for (ImWchar c : {ImWchar(0x221E), ImWchar(0x00FC), ImWchar(0x00F6), ImWchar(0x00E4),
                    ImWchar(0x00D7), ImWchar(0x00B2)})
    EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c << " " << note;
  ImGui::DestroyContext(context);
  ImGui::SetCurrentContext(previous);
}

TEST(HudScreen, LinesThatOnlyTellLetPressesThrough) {
  QuickStart quick;
  engine::World& world = quick.world();
  game::ReferenceHolder* hub = game::GameManager::instance(world).referenceHolder.get();
  ASSERT_NE(hub, nullptr);
  {
    engine::World::Scope scope(world);
    hub->showNoti("A key was found upstairs");
    hub->helpMsgTxt->transform().parent()->gameObject().setActive(true);
    hub->helpMsgTxt->setText("Find the key of this door");
    engine::GameObject* ads = world.find("AutoAds");
    ASSERT_NE(ads, nullptr);
    ads->transform().find("AdNotice")->gameObject().setActive(true);
  }
  quick.step(0.1);
  const UiFrame ui = quick.layout(1280, 720);
  for (const char* line : {"NotiText", "helpMsgTxt", "AdNotice"}) {
    SCOPED_TRACE(line);
    const UiElement* e = named(ui, line);
    ASSERT_NE(e, nullptr);
    bool blocked = false;
    EXPECT_EQ(hitTest(ui, e->box.center(), &blocked), nullptr);
    EXPECT_FALSE(blocked);
    UiController controller;
    EXPECT_FALSE(controller.pointerDown(ui, e->box.center())) << "the World gets the press";
  }
}

TEST(HudScreen, TheEnemysControlsLieClearOfTheHudOnADesktopAndAPhone) {
  QuickStart quick;
  for (auto [width, height] : {std::pair{1280, 720}, std::pair{844, 390}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const UiFrame ui = quick.layout(width, height);
    int controls = 0;
    for (const UiElement& mine : ui.elements) {
      if (!under(*mine.object, "EnemyControls") || mine.kind != UiKind::Button) continue;
      ++controls;
      EXPECT_TRUE(mine.box.x >= 0 && mine.box.x + mine.box.w <= width && mine.box.y >= 0 &&
                  mine.box.y + mine.box.h <= height)
          << mine.object->name() << " leaves the screen";
      for (const UiElement& other : ui.elements) {
        if (under(*other.object, "EnemyControls")) continue;
        // Whole-screen overlays (danger, dimming) lie under everything by design.
        if (other.box.w >= width && other.box.h >= height) continue;
        EXPECT_FALSE(overlap(mine.box, other.box))
            << mine.object->name() << " covers " << other.object->name();
      }
    }
    EXPECT_EQ(controls, 4) << "Scan, Guard, Attack and Torch";
  }
}

}  // namespace
}  // namespace kh::client
