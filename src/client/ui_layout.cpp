#include "client/ui_layout.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/core/layers.h"
#include "engine/render/render_registry.h"
#include "engine/render/renderer.h"

namespace kh::client {
namespace {

using engine::GameObject;

struct Context {
  UiBox box;            // the rectangle children place themselves in
  Vec2 spread{1, 1};    // how much further from its centre children's positions reach
  int slot = -1;        // the fallback slot children share
  bool placed = false;  // some UiRect above placed this subtree
  bool worldRoot = false;
};

struct Builder {
  engine::World& world;
  const engine::Camera* camera;
  UiFrame& out;
  // Fallback slots per root, in order.
  std::vector<int> slotRoot;
  int currentRoot = 0;

  float fontPixels(int fontSize) const {
    return std::max(UiLayout::kMinFontPixels, float(fontSize) * out.scale);
  }

  UiBox place(const engine::UiRect& rect, const UiBox& parent, Vec2 spread) const {
    const Vec2 c = parent.center();
    const float w = rect.size.x * out.scale, h = rect.size.y * out.scale;
    return {c.x + rect.anchoredPosition.x * out.scale * spread.x - w * 0.5f,
            c.y - rect.anchoredPosition.y * out.scale * spread.y - h * 0.5f, w, h};
  }

  bool isCanvas(const UiBox& box) const {
    return std::abs(box.x - out.canvas.x) < 0.5f && std::abs(box.y - out.canvas.y) < 0.5f &&
           std::abs(box.w - out.canvas.w) < 0.5f && std::abs(box.h - out.canvas.h) < 0.5f;
  }

  // A rectangle as big as the canvas stands for the whole screen: it covers it, and what it
  // holds keeps its size but spreads out to the screen's edges (a HUD's corner buttons stay in
  // the corners of a phone wider than the canvas).
  void fillScreen(Context& ctx) const {
    ctx.box = {0, 0, float(out.width), float(out.height)};
    ctx.spread = {out.canvas.w > 0 ? float(out.width) / out.canvas.w : 1,
                  out.canvas.h > 0 ? float(out.height) / out.canvas.h : 1};
  }

  // A graphic or control takes presses unless it says otherwise or a group above lets them pass.
  static bool blocksPresses(const engine::Component& c, const GameObject& object) {
    if (auto* graphic = dynamic_cast<const engine::Graphic*>(&c);
        graphic && !graphic->raycastTarget())
      return false;
    for (const GameObject* o = &object; o;) {
      if (auto* group = o->getComponent<engine::CanvasGroup>(); group && !group->blocksRaycasts())
        return false;
      const engine::Transform* parent = o->transform().parent();
      o = parent ? &parent->gameObject() : nullptr;
    }
    return true;
  }

  void add(UiKind kind, engine::Component& c, const GameObject& object, const Context& ctx,
           bool interactable) {
    UiElement e;
    e.blocks = blocksPresses(c, object);
    e.kind = kind;
    e.component = &c;
    e.object = &object;
    e.box = ctx.box;
    e.slot = ctx.slot;
    e.alpha = engine::CanvasGroup::effectiveAlpha(object);
    e.interactable = interactable;
    out.elements.push_back(e);
  }

  void visit(GameObject& object, Context ctx) {
    if (!object.activeInHierarchy()) return;
    if (auto* rect = object.getComponent<engine::UiRect>(); rect && rect->enabled()) {
      ctx.box = place(*rect, ctx.box, ctx.spread);
      ctx.spread = {1, 1};
      if (isCanvas(ctx.box)) fillScreen(ctx);
      ctx.placed = true;
      ctx.slot = -1;
    }
    bool element = false;
    auto openSlot = [&] {
      if (ctx.placed || ctx.slot >= 0) return;
      ctx.slot = static_cast<int>(slotRoot.size());
      slotRoot.push_back(currentRoot);
    };
    for (const auto& owned : object.components()) {
      engine::Component* c = owned.get();
      if (!c->enabled()) continue;
      if (auto* text = dynamic_cast<engine::Text*>(c)) {
        if (ctx.worldRoot && !ctx.placed) {
          addWorldLabel(*text, object);
          continue;
        }
        openSlot();
        add(UiKind::Text, *c, object, ctx, false);
        out.elements.back().fontPixels = fontPixels(text->fontSize());
        element = true;
      } else if (dynamic_cast<engine::Image*>(c)) {
        if (ctx.worldRoot && !ctx.placed) continue;
        openSlot();
        add(UiKind::Image, *c, object, ctx, false);
        element = true;
      } else if (auto* selectable = dynamic_cast<engine::Selectable*>(c)) {
        UiKind kind;
        if (dynamic_cast<engine::Button*>(c))
          kind = UiKind::Button;
        else if (dynamic_cast<engine::Toggle*>(c))
          kind = UiKind::Toggle;
        else if (dynamic_cast<engine::Slider*>(c))
          kind = UiKind::Slider;
        else if (dynamic_cast<engine::Dropdown*>(c))
          kind = UiKind::Dropdown;
        else if (dynamic_cast<engine::InputField*>(c))
          kind = UiKind::InputField;
        else
          continue;
        openSlot();
        add(kind, *c, object, ctx, selectable->isInteractable());
        auto& e = out.elements.back();
        e.fontPixels = fontPixels(16);
        e.labelled = kind != UiKind::Dropdown && kind != UiKind::InputField &&
                     object.getComponentInChildren<engine::Text>() != nullptr;
        element = true;
      }
    }
    (void)element;
    for (engine::Transform* child : object.transform().children()) visit(child->gameObject(), ctx);
  }

  void addWorldLabel(engine::Text& text, const GameObject& object) {
    if (!camera) return;
    const engine::Vec3 p = camera->worldToScreenPoint(object.transform().position());
    // In front of the camera and near enough to read.
    if (p.z <= camera->nearClipPlane() || p.z > 30) return;
    // Converts from the camera's pixel size to the frame's, and flips y. With a camera 400 high
    // and a frame 800 high, p.y = 100 becomes 800 - 200 = 600.
    const float x = p.x * float(out.width) / float(camera->pixelWidth());
    const float y = float(out.height) - p.y * float(out.height) / float(camera->pixelHeight());
    UiElement e;
    e.kind = UiKind::Text;
    e.component = &text;
    e.object = &object;
    e.worldLabel = true;
    e.alpha = engine::CanvasGroup::effectiveAlpha(object);
    e.fontPixels = std::max(UiLayout::kMinFontPixels, 18 * out.scale);
    e.box = {x - 150, y - e.fontPixels, 300, e.fontPixels * 1.4f};
    out.elements.push_back(e);
  }
};

// Roots whose subtree holds a renderer: their unplaced texts are world labels.
std::unordered_set<const GameObject*> worldRoots(engine::World& world) {
  std::unordered_set<const GameObject*> roots;
  // Without a registry the set stays empty, and no root is treated as part of the scene.
  if (const auto* registry = engine::RenderRegistry::of(world))
    for (const engine::Renderer* r : registry->renderers()) {
      const engine::Transform* t = &r->transform();
      while (t->parent()) t = t->parent();
      roots.insert(&t->gameObject());
    }
  return roots;
}

}  // namespace

void UiLayout::build(engine::World& world, int width, int height, const engine::Camera* camera,
                     UiFrame& out) {
  out.elements.clear();
  out.width = std::max(1, width);
  out.height = std::max(1, height);
  out.scale = std::min(float(out.width) / kCanvasWidth, float(out.height) / kCanvasHeight);
  const float cw = kCanvasWidth * out.scale, ch = kCanvasHeight * out.scale;
  out.canvas = {(float(out.width) - cw) * 0.5f, (float(out.height) - ch) * 0.5f, cw, ch};

  Builder b{world, camera, out, {}, 0};
  const auto roots3d = worldRoots(world);
  // The scene's own roots first, then those kept across scene loads: the game's process-wide
  // overlays (advertisements, notices) lie over whatever scene is loaded.
  auto roots = world.rootObjects();
  std::stable_partition(roots.begin(), roots.end(), [](const GameObject* root) {
    return root->sceneHandle() != engine::kPersistentScene;
  });
  for (std::size_t i = 0; i < roots.size(); ++i) {
    GameObject* root = roots[i];
    if (root->destroyed()) continue;
    b.currentRoot = static_cast<int>(i);
    Context ctx;
    b.fillScreen(ctx);
    ctx.worldRoot = roots3d.count(root) != 0;
    b.visit(*root, ctx);
  }

  // The fallback slots: one centred column per root that has any, side by side.
  if (b.slotRoot.empty()) return;
  std::vector<int> columnOf(b.slotRoot.size());
  std::vector<int> rowOf(b.slotRoot.size());
  std::vector<int> rows;
  int lastRoot = -1;
  for (std::size_t s = 0; s < b.slotRoot.size(); ++s) {
    if (b.slotRoot[s] != lastRoot) {
      rows.push_back(0);
      lastRoot = b.slotRoot[s];
    }
    columnOf[s] = static_cast<int>(rows.size()) - 1;
    rowOf[s] = rows.back()++;
  }
  const float scale = std::max(out.scale, 0.6f);
  const float w = std::min(kSlotWidth * scale, float(out.width) / float(rows.size()) - 16);
  const float h = kSlotHeight * scale, gap = kSlotGap * scale;
  const float totalWidth = float(rows.size()) * (w + 16) - 16;
  for (UiElement& e : out.elements) {
    if (e.slot < 0) continue;
    const auto s = static_cast<std::size_t>(e.slot);
    const int column = columnOf[s];
    const int count = rows[static_cast<std::size_t>(column)];
    const float columnHeight = float(count) * h + float(count - 1) * gap;
    const float top = std::max(8.0f, (float(out.height) - columnHeight) * 0.5f);
    e.box = {(float(out.width) - totalWidth) * 0.5f + float(column) * (w + 16),
             top + float(rowOf[s]) * (h + gap), w, h};
  }
}

const UiElement* hitTest(const UiFrame& frame, Vec2 point, bool* blocked) {
  if (blocked) *blocked = false;
  auto isControl = [](UiKind k) { return k != UiKind::Text && k != UiKind::Image; };
  for (auto it = frame.elements.rbegin(); it != frame.elements.rend(); ++it) {
    if (it->worldLabel || it->alpha <= 0.01f || !it->box.contains(point)) continue;
    if (!it->blocks && !it->interactable) continue;
    // The control this element belongs to: itself, or the nearest one above its object.
    for (const engine::GameObject* o = it->object; o;) {
      for (const UiElement& e : frame.elements)
        if (e.object == o && isControl(e.kind)) {
          if (e.interactable) return &e;
          if (blocked) *blocked = true;
          return nullptr;
        }
      const engine::Transform* parent = o->transform().parent();
      o = parent ? &parent->gameObject() : nullptr;
    }
    if (blocked) *blocked = true;
    return nullptr;
  }
  return nullptr;
}

// Rows hang below the dropdown at its own size: for a box at y = 100 with height 30, row 0 starts
// at 130 and row 1 at 160.
UiBox UiController::optionBox(const UiElement& dropdown, int index) {
  return {dropdown.box.x, dropdown.box.y + dropdown.box.h * float(index + 1), dropdown.box.w,
          dropdown.box.h};
}

const UiElement* UiController::find(const UiFrame& frame, const engine::Component* c) const {
  if (!c) return nullptr;
  for (const UiElement& e : frame.elements)
    if (e.component == c) return &e;
  return nullptr;
}

// Maps the pointer's place along the box to the slider's range, holding it at the ends. In a box
// from x = 100 with width 200, a point at 150 is a share of 0.25, which is 2.5 on a range of 0 to
// 10. A box without width gives the minimum.
void UiController::dragSlider(const UiElement& element, Vec2 point) {
  auto* slider = static_cast<engine::Slider*>(element.component);
  const float share = element.box.w > 0 ? (point.x - element.box.x) / element.box.w : 0;
  const float value = slider->minValue() +
                      (slider->maxValue() - slider->minValue()) * std::clamp(share, 0.0f, 1.0f);
  engine::World::Scope scope(slider->world());
  slider->userSetValue(value);
}

bool UiController::pointerDown(const UiFrame& frame, Vec2 point) {
  pointer_ = point;
  tookPress_ = false;
  // An open list takes the press: a row picks its option, anywhere else closes it.
  if (engine::Dropdown* dropdown = open_.get()) {
    open_.reset();
    if (const UiElement* e = find(frame, dropdown)) {
      const int count = static_cast<int>(dropdown->options().size());
      for (int i = 0; i < count; ++i)
        if (optionBox(*e, i).contains(point)) {
          engine::World::Scope scope(dropdown->world());
          dropdown->userSelect(i);
        }
    }
    tookPress_ = true;
    return true;
  }
  bool blocked = false;
  const UiElement* hit = hitTest(frame, point, &blocked);
  if (!hit && blocked) {
    // A panel or dialog holds the press: nothing below it, nor the World, gets it.
    tookPress_ = true;
    return true;
  }
  if (!hit) {
    // A press beside a focused field ends its editing.
    for (const UiElement& e : frame.elements)
      if (e.kind == UiKind::InputField) {
        auto* field = static_cast<engine::InputField*>(e.component);
        if (field->isFocused()) {
          engine::World::Scope scope(field->world());
          field->deactivate();
        }
      }
    return false;
  }
  pressed_ = hit->component;
  tookPress_ = true;
  if (hit->kind == UiKind::Slider) dragSlider(*hit, point);
  return true;
}

void UiController::pointerMove(const UiFrame& frame, Vec2 point) {
  pointer_ = point;
  // Follows the pressed slider, not what lies under the pointer, so a drag goes on after leaving
  // the box.
  if (const UiElement* e = find(frame, pressed_.get()); e && e->kind == UiKind::Slider)
    dragSlider(*e, point);
}

bool UiController::pointerUp(const UiFrame& frame, Vec2 point) {
  pointer_ = point;
  const bool took = tookPress_;
  tookPress_ = false;
  engine::Component* pressed = pressed_.get();
  // Cleared before any handler runs, so each press acts at most once.
  pressed_.reset();
  const UiElement* e = find(frame, pressed);
  // A control acts when the press ends on it, as a person expects a button to.
  if (!e || !e->box.contains(point) || !e->interactable) return took;
  engine::World::Scope scope(e->component->world());
  switch (e->kind) {
    case UiKind::Button:
      static_cast<engine::Button*>(e->component)->click();
      break;
    case UiKind::Toggle:
      static_cast<engine::Toggle*>(e->component)->click();
      break;
    case UiKind::Dropdown:
      // The list opens on release; the next pointerDown finds open_ set and treats the press as a
      // choice.
      open_ = static_cast<engine::Dropdown*>(e->component);
      break;
    case UiKind::InputField:
      static_cast<engine::InputField*>(e->component)->activate();
      break;
    default:
      break;
  }
  return took;
}

// Returns false when no field has the focus, which tells the caller that the text was not used.
// backspace and submit follow the same rule.
bool UiController::typeText(engine::World& world, const std::string& text) {
  engine::InputField* field = engine::InputField::focused(world);
  if (!field) return false;
  engine::World::Scope scope(world);
  field->typeText(text);
  return true;
}

bool UiController::backspace(engine::World& world) {
  engine::InputField* field = engine::InputField::focused(world);
  if (!field) return false;
  engine::World::Scope scope(world);
  field->backspace();
  return true;
}

bool UiController::submit(engine::World& world) {
  engine::InputField* field = engine::InputField::focused(world);
  if (!field) return false;
  engine::World::Scope scope(world);
  field->submit();
  return true;
}

}  // namespace kh::client
