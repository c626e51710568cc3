// Frames drawn under Xvfb with Mesa's software renderer, checked for what a person would notice:
// the game's start menu with its buttons and labels over the night, buttons where the UI model
// puts them on a desktop and on a phone, the HUD's pick-up notice after a click on an item, the
// game's flashlight brighter than the corners of a dark house, outlines, skin pictures.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "client/frontend.h"
#include "client/look.h"
#include "client_fixture.h"
#include "engine/physics/physics_world.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/renderer.h"
#include "game/ui/start_menu_screen.h"
#include "game/world/interaction_handler.h"
#include "game/world/pick_up_item.h"
#include "kit/character_input.h"
#include "test_display.h"
#include "ui_models.h"

namespace kh::client::testing {
namespace {

struct Shot {
  Image image;
  UiFrame ui;
};

// Draws a World at a size and returns the picture with the layout it was drawn from.
Shot draw(ClientFixture& f, engine::World& world, int width, int height) {
  std::string error;
  EXPECT_TRUE(f.resize(width, height, error)) << error;
  f.frontend().draw(world);
  return {f.frontend().capture(), f.frontend().ui()};
}

const UiElement* elementOf(const UiFrame& ui, const engine::Component* c) {
  for (const auto& e : ui.elements)
    if (e.component == c) return &e;
  return nullptr;
}

// Share of a box's pixels that differ from the colour at a point outside every control.
double inked(const Image& image, const UiBox& box, const std::uint8_t* background) {
  return image.shareUnlike(int(box.x) + 2, int(box.y) + 2, int(box.x + box.w) - 2,
                           int(box.y + box.h) - 2, background[0], background[1], background[2]);
}

#define KH_FIXTURE(f)                              \
  KH_REQUIRE_DISPLAY();                            \
  std::string problem_;                            \
  ClientFixture* f = ClientFixture::get(problem_); \
  ASSERT_NE(f, nullptr) << problem_

TEST(Screenshot, StartMenuShowsItsButtonsWithLabelsOverTheNightOnDesktopAndPhone) {
  KH_FIXTURE(f);
  engine::World* menu = f->freshMenu(problem_);
  ASSERT_NE(menu, nullptr) << problem_;
  {
    engine::World::Scope scope(*menu);
    auto screens = menu->findObjectsOfType<game::StartMenuScreen>();
    ASSERT_EQ(screens.size(), 1u);
    // The terms are asked once per save folder.
    if (game::StartMenuScreen::shown(screens[0]->tos)) {
      ASSERT_TRUE(screens[0]->press("AcceptTerms"));
    }
  }
  f->stepMenu(0.1);
  for (auto [width, height] : {std::pair{1280, 720}, std::pair{844, 390}}) {
    SCOPED_TRACE(width);
    Shot shot = draw(*f, *menu, width, height);
    keepShot(shot.image, "start_menu_" + std::to_string(width));
    int buttons = 0;
    for (const UiElement& e : shot.ui.elements) {
      if (e.kind != UiKind::Button || !e.interactable) continue;
      ++buttons;
      // Unlike what lies just beside it, and with a light label inside.
      const int y = int(e.box.center().y);
      const std::uint8_t* beside = shot.image.pixel(std::max(0, int(e.box.x) - 3), y);
      EXPECT_GT(inked(shot.image, e.box, beside), 0.5) << e.object->name() << " is not drawn";
      int light = 0;
      for (int py = int(e.box.y); py < int(e.box.y + e.box.h); ++py)
        for (int px = int(e.box.x); px < int(e.box.x + e.box.w); ++px)
          light += shot.image.pixel(px, py)[0] > 170;
      EXPECT_GT(light, 15) << "no label on " << e.object->name();
    }
    // Modes, maps, skins, multiplayer, share, rate, terms, privacy, quit.
    EXPECT_GE(buttons, 12);
    // Behind the menu lies the night rather than one flat colour: beside every control shine
    // the moon and the house's lit windows, while the middle of the screen stays dark.
    int lit = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        bool covered = false;
        for (const UiElement& e : shot.ui.elements) covered |= e.box.contains({float(x), float(y)});
        const std::uint8_t* p = shot.image.pixel(x, y);
        lit += !covered && (p[0] * 3 + p[1] * 6 + p[2]) / 10 > 120;
      }
    EXPECT_GT(lit, 150);
    EXPECT_LT(shot.image.meanLuma(0, height / 2, width, height / 2 + 4), 60);
  }
}

TEST(Screenshot, MenuButtonsAreWhereTheUiModelPutsThemOnDesktopAndPhone) {
  KH_FIXTURE(f);
  engine::World world;
  StandInMenu menu;
  buildMenu(world, menu);
  world.step(1.0 / 60);
  struct Size {
    int width, height;
    const char* name;
  };
  for (Size size : {Size{1280, 720, "menu_desktop"}, Size{844, 390, "menu_phone"}}) {
    SCOPED_TRACE(size.name);
    Shot shot = draw(*f, world, size.width, size.height);
    keepShot(shot.image, size.name);
    const float scale = std::min(size.width / 1280.0f, size.height / 720.0f);
    const UiElement* play = elementOf(shot.ui, menu.play);
    ASSERT_NE(play, nullptr);
    // The button's centre: 80 canvas units above the screen's centre.
    EXPECT_NEAR(play->box.center().x, size.width / 2.0, 1);
    EXPECT_NEAR(play->box.center().y, size.height / 2.0 - 80 * scale, 1);
    const std::uint8_t* background = shot.image.pixel(size.width / 2, int(play->box.y - 10));
    for (const engine::Button* b : {menu.play, menu.modes, menu.quit}) {
      const UiElement* e = elementOf(shot.ui, b);
      ASSERT_NE(e, nullptr);
      EXPECT_GT(inked(shot.image, e->box, background), 0.9) << b->gameObject().name();
      // The label: light pixels inside the button.
      double light = 0;
      for (int y = int(e->box.y); y < int(e->box.y + e->box.h); ++y)
        for (int x = int(e->box.x); x < int(e->box.x + e->box.w); ++x)
          light += shot.image.pixel(x, y)[0] > 180;
      EXPECT_GT(light, 30) << "no label on " << b->gameObject().name();
    }
    // Between two buttons there is only the background.
    const UiElement* modes = elementOf(shot.ui, menu.modes);
    const int gapY = int((play->box.y + play->box.h + modes->box.y) / 2);
    EXPECT_LT(shot.image.shareUnlike(int(play->box.x), gapY, int(play->box.x + play->box.w),
                                     gapY + 1, background[0], background[1], background[2]),
              0.05);
    // The title's rich text keeps its red.
    int red = 0;
    for (int y = 0; y < size.height / 3; ++y)
      for (int x = 0; x < size.width; ++x) {
        const std::uint8_t* p = shot.image.pixel(x, y);
        red += p[0] > 170 && p[1] < 90 && p[2] < 90;
      }
    EXPECT_GT(red, 40) << "the title's red letters are missing";
  }
}

TEST(Screenshot, TheHudAfterAPickUpByAClickNamesTheItemInYellow) {
  KH_FIXTURE(f);
  engine::World* world = f->match(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  auto* character = InputMapper::localCharacter(*world);
  engine::Camera* camera = engine::Camera::main(*world);
  ASSERT_TRUE(character && camera);
  auto& physics = world->requireSystem<engine::PhysicsWorld>();
  // A loose item on the floor, and a place 1.3 m from it from where the game's tap ray meets it.
  engine::GameObject* item = nullptr;
  engine::Vec3 stand;
  {
    engine::World::Scope scope(*world);
    using Kind = game::PickUpItem::State;
    for (auto* p : world->findObjectsOfType<game::PickUpItem>()) {
      // Something one carries away (not the machinery, the planks, an alarm or a med kit).
      if (p->item == Kind::Generator || p->item == Kind::WoodenPlanks || p->item == Kind::FuseBox ||
          p->item == Kind::Alarm || p->item == Kind::MedKit)
        continue;
      const engine::Vec3 at = p->transform().position();
      for (int k = 0; k < 8 && !item; ++k) {
        const float a = float(k) * 45 * engine::kDegToRad;
        const engine::Vec3 feet = at + engine::Vec3{std::sin(a) * 1.3f, 0, std::cos(a) * 1.3f};
        const engine::Vec3 eye = feet + engine::Vec3{0, 1.6f, 0};
        const engine::Vec3 to = at - eye;
        auto hit = game::InteractionHandler::tapTarget(physics, {eye, to.normalized()});
        // Free floor to stand on: nothing in the way of a body either.
        auto body = physics.raycast(feet + engine::Vec3{0, 0.9f, 0}, (at - feet).normalized(), 1.1f,
                                    engine::kDefaultRaycastLayers, engine::TriggerQuery::Ignore);
        if (hit && hit->gameObject &&
            &hit->gameObject->transform().root() == &p->transform().root() && !body)
          item = &p->gameObject(), stand = feet;
      }
      if (item) break;
    }
  }
  ASSERT_NE(item, nullptr) << "no loose item to reach";
  {
    engine::World::Scope scope(*world);
    character->transform().setPosition(stand + engine::Vec3{0, 0.05f, 0});
  }
  f->step(0.2);
  f->aim(item->transform().position() - camera->transform().position());
  f->step(1.0 / 60);
  f->aim(item->transform().position() - camera->transform().position());
  f->frontend().draw(*world);
  // A click into the world takes the pointer; the next taps under the crosshair.
  for (int click = 0; click < 2; ++click) {
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
      SDL_Event e{};
      e.type = type;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = 640;
      e.button.y = 360;
      SDL_PushEvent(&e);
      f->frontend().pollEvents(*world);
      f->step(1.0 / 60);
    }
  }
  f->frontend().input().releasePointer(*world);
  f->step(0.2);
  Shot shot = draw(*f, *world, 1280, 720);
  keepShot(shot.image, "hud_pickup");
  // The notice: "You picked up" and the item's name in the game's yellow.
  const UiElement* notice = nullptr;
  for (const UiElement& e : shot.ui.elements)
    if (e.kind == UiKind::Text &&
        static_cast<const engine::Text*>(e.component)->text().find("You picked up") !=
            std::string::npos)
      notice = &e;
  ASSERT_NE(notice, nullptr) << "no pick-up notice after the tap on " << item->name();
  int yellow = 0;
  for (int y = std::max(0, int(notice->box.y));
       y < std::min(720, int(notice->box.y + notice->box.h)); ++y)
    for (int x = std::max(0, int(notice->box.x));
         x < std::min(1280, int(notice->box.x + notice->box.w)); ++x) {
      const std::uint8_t* p = shot.image.pixel(x, y);
      // Yellow, also under the red the HUD lays over the screen when an enemy is near.
      yellow += p[0] > 180 && p[1] > 150 && p[2] < 90;
    }
  EXPECT_GT(yellow, 30) << "the item's name is not yellow";
}

TEST(Screenshot, GameOverSummaryShowsItsTextAndButton) {
  KH_FIXTURE(f);
  engine::World world;
  engine::Button& mainMenu = buildGameOver(world);
  world.step(1.0 / 60);
  Shot shot = draw(*f, world, 844, 390);
  keepShot(shot.image, "game_over_phone");
  int green = 0;
  for (int y = 0; y < 390; ++y)
    for (int x = 0; x < 844; ++x) {
      const std::uint8_t* p = shot.image.pixel(x, y);
      green += p[1] > 180 && p[0] < 80 && p[2] < 80;
    }
  EXPECT_GT(green, 30) << "the title is not green";
  const UiElement* e = elementOf(shot.ui, &mainMenu);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->interactable);
  // Inside the panel and fully on the phone's screen.
  EXPECT_GE(e->box.x, 0);
  EXPECT_LE(e->box.y + e->box.h, 390);
}

TEST(Screenshot, FlashlightSpotIsBrighterThanTheCornersOfTheDarkHouse) {
  KH_FIXTURE(f);
  engine::World* world = f->match(problem_);
  ASSERT_NE(world, nullptr) << problem_;
  engine::Camera* camera = engine::Camera::main(*world);
  ASSERT_NE(camera, nullptr);
  auto corners = [](const Image& image) {
    double brightest = 0;
    for (auto [x, y] : {std::pair{0, 0}, {1130, 0}, {0, 570}, {1130, 570}})
      brightest = std::max(brightest, image.meanLuma(x, y, x + 150, y + 150));
    return brightest;
  };
  auto spotOf = [](const Image& image) { return image.meanLuma(540, 260, 740, 460); };
  // Of the ways to look with a wall 1.5 to 5 m ahead, the one whose corners the lamps light least,
  // so the test sees the flashlight and not a lamp.
  auto& physics = world->requireSystem<engine::PhysicsWorld>();
  engine::Vec3 best;
  double darkest = 1e9, before = 0;
  for (int i = 0; i < 16; ++i) {
    const float a = float(i) * 22.5f * engine::kDegToRad;
    const engine::Vec3 dir = engine::Vec3{std::sin(a), -0.2f, std::cos(a)}.normalized();
    auto hit = physics.raycast(camera->transform().position(), dir, 20);
    if (!hit || hit->distance < 1.5f || hit->distance > 5) continue;
    f->aim(dir);
    const Shot view = draw(*f, *world, 1280, 720);
    if (corners(view.image) < darkest) {
      darkest = corners(view.image);
      before = spotOf(view.image);
      best = dir;
    }
  }
  ASSERT_LT(darkest, 1e9) << "no wall in reach to shine on";
  f->aim(best);
  // The game's own flashlight, switched on as a person would: a click on the HUD's torch.
  auto clickTorch = [&] {
    f->frontend().draw(*world);
    for (const UiElement& e : f->frontend().ui().elements)
      if (e.kind == UiKind::Button && e.interactable && e.object->name() == "TorchButton") {
        for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
          SDL_Event click{};
          click.type = type;
          click.button.button = SDL_BUTTON_LEFT;
          click.button.x = int(e.box.center().x);
          click.button.y = int(e.box.center().y);
          SDL_PushEvent(&click);
        }
        f->frontend().pollEvents(*world);
        return true;
      }
    return false;
  };
  ASSERT_TRUE(clickTorch()) << "no torch button on the HUD";
  f->step(1.0 / 60);
  f->aim(best);
  Shot shot = draw(*f, *world, 1280, 720);
  keepShot(shot.image, "map_flashlight");
  EXPECT_TRUE(f->frontend().plan().shadowed);
  const double spot = spotOf(shot.image);
  EXPECT_GT(spot, corners(shot.image) * 1.5 + 10)
      << "spot " << spot << ", brightest corner " << corners(shot.image);
  EXPECT_GT(spot, before + 25) << "the spot is not the flashlight's";
  EXPECT_TRUE(clickTorch());
  f->step(0.05);
}

TEST(Screenshot, AnOutlineRingsWhatIsSeenAndNothingThroughWhatStandsInFront) {
  KH_FIXTURE(f);
  engine::World world;
  auto& eye = world.createObject("Eye");
  eye.setTag(engine::Camera::kMainCameraTag);
  eye.addComponent<engine::Camera>().setClipPlanes(0.1f, 50);
  auto& lamp = world.createObject("Lamp");
  lamp.transform().setPosition({0, 1, 2});
  lamp.addComponent<engine::Light>(engine::Light::Kind::Point).setRange(12);
  auto box = [&](const char* name, engine::Vec3 at, engine::Vec3 size) -> engine::GameObject& {
    auto& o = world.createObject(name);
    o.transform().setPosition(at);
    o.addComponent<engine::MeshRenderer>(engine::MeshRenderer::Shape::Cube, size);
    return o;
  };
  // One crate in the open on the right, one behind a screen on the left.
  box("Crate", {1.2f, 0, 6}, {1, 1, 1}).addComponent<engine::Outline>(engine::Color{1, 1, 0, 1}, 4);
  box("Crate", {-1.2f, 0, 8}, {1, 1, 1})
      .addComponent<engine::Outline>(engine::Color{1, 1, 0, 1}, 4);
  box("Screen", {-1.2f, 0, 4}, {2, 2, 0.2f});
  world.step(1.0 / 60);
  Shot shot = draw(*f, world, 1280, 720);
  keepShot(shot.image, "outline");
  auto yellow = [&](int x0, int x1) {
    int n = 0;
    for (int y = 0; y < 720; ++y)
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = shot.image.pixel(x, y);
        n += p[0] > 200 && p[1] > 200 && p[2] < 80;
      }
    return n;
  };
  // A ring about 4 pixels wide round a crate about 100 pixels across, not a filled shape.
  const int ring = yellow(640, 1280);
  EXPECT_GT(ring, 600);
  EXPECT_LT(ring, 6000);
  EXPECT_EQ(yellow(0, 640), 0) << "the hidden crate's outline shows through the screen";
}

TEST(Screenshot, ASkinsPictureIsAFigureInThatSkinsClothes) {
  KH_FIXTURE(f);
  engine::World world;
  const engine::Image* pictures[2] = {};
  {
    engine::World::Construction construction(world);
    auto& root = uiObject(world, "Skins", nullptr, {0, 0}, {1280, 720});
    for (int i = 0; i < 2; ++i) {
      auto& o =
          uiObject(world, "Preview", &root.transform(), {i == 0 ? -200.0f : 200.0f, 0}, {220, 300});
      auto& image = o.addComponent<engine::Image>();
      image.setSprite(i == 0 ? "Skin1" : "Skin3");
      pictures[i] = &image;
    }
  }
  world.step(1.0 / 60);
  Shot shot = draw(*f, world, 1280, 720);
  keepShot(shot.image, "skins");
  auto share = [&](const engine::Image* picture, Color clothes) {
    const UiElement* e = elementOf(shot.ui, picture);
    const auto byte = [](float c) { return std::uint8_t(std::lround(c * 255)); };
    return 1 - shot.image.shareUnlike(int(e->box.x), int(e->box.y), int(e->box.x + e->box.w),
                                      int(e->box.y + e->box.h), byte(clothes.r), byte(clothes.g),
                                      byte(clothes.b));
  };
  // Each card shows its own skin's clothes over a good part of it, and not the other's.
  EXPECT_GT(share(pictures[0], skinColor(1)), 0.08);
  EXPECT_LT(share(pictures[0], skinColor(3)), 0.01);
  EXPECT_GT(share(pictures[1], skinColor(3)), 0.08);
  EXPECT_LT(share(pictures[1], skinColor(1)), 0.01);
}

}  // namespace
}  // namespace kh::client::testing
