#include "client/frame_plan.h"

#include <algorithm>
#include <cmath>

#include "engine/anim/animator.h"
#include "engine/core/layers.h"
#include "engine/render/effects.h"
#include "engine/render/render_registry.h"
#include "engine/render/renderer.h"

namespace kh::client {
namespace {

using engine::Light;
using engine::Renderer;

// The standard sRGB curve: 0.5 becomes about 0.214. Values below the threshold, negative ones
// included, take the straight branch, so pow never gets a negative base.
float srgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Emission values above 1 are brightness, not colour: only the 0..1 part is curved.
float emissionToLinear(float c) {
  // Both branches meet at 1. An emission of 2.5 stays 2.5, and a negative one becomes 0.
  return c <= 1 ? srgbToLinear(std::max(c, 0.0f)) : c;
}

Mat4 objectMatrixOf(const engine::Transform& t) {
  return Mat4::trs(t.position(), t.rotation(), t.lossyScale());
}

// Opposite limbs get opposite signs, so an arm moves against the leg on its side. With phase at a
// quarter turn and amount 1, the left arm gets 35, the right arm -35, the left leg -40 and the
// right leg 40. The head nods at twice the rate and far less.
Vec3 limbSwing(Limb limb, float phase, float amount) {
  const float s = std::sin(phase) * amount;
  switch (limb) {
    case Limb::LeftArm:
      return {s * 35, 0, 0};
    case Limb::RightArm:
      return {-s * 35, 0, 0};
    case Limb::LeftLeg:
      return {-s * 40, 0, 0};
    case Limb::RightLeg:
      return {s * 40, 0, 0};
    case Limb::Head:
      return {std::sin(phase * 2) * 2 * amount, 0, 0};
    case Limb::None:
      break;
  }
  return {};
}

// What a character's animator is playing, as a pose over the walk: a strike raises both arms
// and brings them down, a hurt throws the head and arms back, a death lays the body on its
// back and a revive stands it up again.
struct Action {
  enum class Kind : std::uint8_t { None, Strike, Hurt, Death, Revive };
  Kind kind = Kind::None;
  float t = 0;  // 0..1 through the clip
};

Action actionOf(const engine::GameObject& object) {
  const engine::GameObject* o = &object;
  for (int depth = 0; o && depth < 3; ++depth) {
    if (const auto* animator = o->getComponent<engine::Animator>();
        animator && animator->enabled()) {
      const std::string& state = animator->currentStateName();
      const float t = std::clamp(float(animator->normalisedTime()), 0.0f, 1.0f);
      if (state == "Strike") return {Action::Kind::Strike, t};
      if (state == "Hurt" || state == "Hit") return {Action::Kind::Hurt, t};
      if (state == "Death") return {Action::Kind::Death, t};
      if (state == "Revive") return {Action::Kind::Revive, t};
      return {};
    }
    const engine::Transform* parent = o->transform().parent();
    o = parent ? &parent->gameObject() : nullptr;
  }
  return {};
}

Vec3 actionAngles(Limb limb, const Action& a) {
  const bool arm = limb == Limb::LeftArm || limb == Limb::RightArm;
  switch (a.kind) {
    case Action::Kind::Strike: {
      // Up over the head in the first third, down in front in the rest.
      const float lift = a.t < 0.35f ? a.t / 0.35f : 1 - (a.t - 0.35f) / 0.65f * 0.6f;
      if (arm) return {-160 * lift, 0, 0};
      if (limb == Limb::Head) return {-10 * lift, 0, 0};
      return {};
    }
    case Action::Kind::Hurt: {
      const float k = std::sin(std::min(1.0f, a.t) * 3.14159f);
      if (arm) return {-50 * k, 0, limb == Limb::LeftArm ? 25 * k : -25 * k};
      if (limb == Limb::Head) return {-25 * k, 0, 0};
      return {};
    }
    default:
      return {};
  }
}

// Degrees the whole body has tipped backwards about its feet.
float fallOf(const Action& a) {
  if (a.kind == Action::Kind::Death) return -90 * std::min(1.0f, a.t * 2.5f);
  if (a.kind == Action::Kind::Revive) return -90 * (1 - std::min(1.0f, a.t * 1.5f));
  return 0;
}

}  // namespace

Vec3 toLinear(Color c) {
  return {srgbToLinear(c.r), srgbToLinear(c.g), srgbToLinear(c.b)};
}

// Fills every float of the instance, since the shader data is uploaded as it stands. `world` may
// hold a limb's swing, but the texture matrix comes from the part's resting matrix, so the pattern
// stays fixed to a moving limb.
void writeInstance(Instance& instance, const Mat4& world, const Part& part,
                   const Surface& surface) {
  std::copy(world.m.begin(), world.m.end(), instance.model);
  const Mat4 local = part.local();
  // Row by row, with the translation of each row at indices 3, 7 and 11, unlike the model matrix,
  // whose translation sits at 12 to 14.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) instance.texture[row * 4 + col] = local.at(row, col);
  const Vec3 albedo = toLinear(surface.albedo);
  instance.albedo[0] = albedo.x;
  instance.albedo[1] = albedo.y;
  instance.albedo[2] = albedo.z;
  instance.albedo[3] = surface.specular;
  instance.emission[0] = emissionToLinear(surface.emission.r);
  instance.emission[1] = emissionToLinear(surface.emission.g);
  instance.emission[2] = emissionToLinear(surface.emission.b);
  instance.emission[3] = static_cast<float>(surface.pattern);
  instance.params[0] = surface.patternScale;
  instance.params[1] = instance.params[2] = instance.params[3] = 0;
}

// Finds or creates the renderer's cache entry and compares its signature with what the renderer
// shows now. Whatever changes the look of a model has to be part of the signature, or the old
// model stays in use.
FramePlanner::Entry& FramePlanner::entryFor(const Renderer& renderer) {
  Signature sig;
  if (auto* mesh = dynamic_cast<const engine::MeshRenderer*>(&renderer)) {
    sig.kind = mesh->shape() == engine::MeshRenderer::Shape::Mesh ? 1 : 0;
    sig.shape = static_cast<int>(mesh->shape());
    sig.size = mesh->size();
    if (sig.kind == 1) sig.meshName = mesh->meshName();
  } else if (auto* skinned = dynamic_cast<const engine::SkinnedMeshRenderer*>(&renderer)) {
    sig.kind = 2;
    sig.meshName = skinned->meshName();
  }
  sig.material = renderer.sharedMaterial().get();
  sig.layer = renderer.gameObject().layer();
  Entry& entry = cache_[&renderer];
  // A new entry has kind -1 and no parts, so it is built here too. A model that comes out empty is
  // built again on each call.
  if (!(entry.signature == sig) || entry.model.parts.empty()) {
    entry.signature = std::move(sig);
    entry.model = buildModel(lookKeyOf(renderer));
    // Resetting the stamp makes plan() recompute the matrices and bounds, which belong to the old
    // model even if the transform has not moved.
    entry.poseStamp = ~0ull;
  }
  return entry;
}

void FramePlanner::emitParts(Entry& entry, const Renderer& renderer, InstanceLists& out,
                             double dt) {
  const engine::Material* material = renderer.sharedMaterial().get();
  const bool tint = material && material->hasColor(engine::Material::kMainColor);
  const bool glow = material && material->hasColor("_EmissionColor");
  const Color tintColor = tint ? material->color() : Color::white();
  const Color glowColor = glow ? material->getColor("_EmissionColor") : Color::black();

  const Model& model = entry.model;
  // The walk advances at the first list a frame puts a character in; the others take the same
  // pose, so a shadow and an outline's hull stay on the limbs they follow.
  if (model.character && entry.posedFrame != frame_) {
    entry.posedFrame = frame_;
    const Vec3 position = renderer.transform().position();
    if (entry.hasLast && dt > 0) {
      Vec3 moved = position - entry.lastPosition;
      moved.y = 0;
      const float speed = moved.length() / float(dt);
      // Teleports are not walks.
      const float measured = speed > 12 ? 0 : speed;
      entry.speed += (measured - entry.speed) * std::min(1.0f, float(dt) * 8);
      entry.phase += moved.length() * 3.2f;
    }
    entry.lastPosition = position;
    entry.hasLast = true;
  }
  const Action action = model.character ? actionOf(renderer.gameObject()) : Action{};
  const float fall = fallOf(action);
  // A body lying down does not walk.
  const float swing = model.character && fall == 0 ? std::min(1.0f, entry.speed / 1.5f) : 0.0f;
  Mat4 body = entry.objectMatrix;
  if (fall != 0) {
    float feet = 1e9f;
    for (const Part& part : model.parts) feet = std::min(feet, part.offset.y - part.size.y * 0.5f);
    const Vec3 pivot{0, feet, 0};
    body = body * Mat4::translation(pivot) * Mat4::rotation(Quat::euler(fall, 0, 0)) *
           Mat4::translation(-pivot);
  }
  for (std::size_t i = 0; i < model.parts.size(); ++i) {
    const Part& part = model.parts[i];
    Mat4 world = entry.partWorld[i];
    const bool acting = action.kind == Action::Kind::Strike || action.kind == Action::Kind::Hurt;
    if (part.limb != Limb::None && (swing > 0.01f || acting)) {
      const Vec3 angles =
          limbSwing(part.limb, entry.phase, swing) + actionAngles(part.limb, action);
      const Mat4 pose = Mat4::translation(part.pivot) * Mat4::rotation(Quat::euler(angles)) *
                        Mat4::translation(-part.pivot);
      world = body * pose * part.local();
    } else if (fall != 0) {
      world = body * part.local();
    }
    Surface surface = part.surface;
    if (part.takesMaterial) {
      if (tint) surface.albedo = tintColor;
      if (glow) surface.emission = glowColor;
    }
    auto& list = out.byMesh[static_cast<std::size_t>(part.mesh)];
    list.emplace_back();
    writeInstance(list.back(), world, part, surface);
  }
}

void FramePlanner::plan(engine::World& world, const engine::Camera* camera, int width, int height,
                        FramePlan& out) {
  ++frame_;
  out.opaque.clear();
  out.shadowCasters.clear();
  out.outlines.clear();
  out.pointLights.clear();
  out.spotLights.clear();
  out.hasDirectional = false;
  out.shadowed = false;
  out.stats = {};
  out.width = std::max(1, width);
  out.height = std::max(1, height);
  out.hasCamera = camera != nullptr;
  const double now = world.unscaledTime();
  const double dt = lastTime_ < 0 ? 0 : std::max(0.0, now - lastTime_);
  lastTime_ = now;
  const engine::RenderRegistry* registry = engine::RenderRegistry::of(world);
  if (!camera || !registry) return;

  const engine::Transform& pose = camera->transform();
  out.eye = pose.position();
  out.forward = pose.forward();
  out.nearPlane = camera->nearClipPlane();
  out.farPlane = camera->farClipPlane();
  out.view = Mat4::view(out.eye, pose.rotation());
  out.projection = Mat4::perspective(camera->fieldOfView(), float(out.width) / float(out.height),
                                     out.nearPlane, out.farPlane);
  out.viewProjection = out.projection * out.view;
  const Frustum frustum = Frustum::of(out.viewProjection);

  planLights(world, out);
  Frustum shadowFrustum;
  Vec3 shadowEye;
  float shadowRange = 0;
  if (!out.spotLights.empty() && out.spotLights.front().shadows) {
    const PlannedLight& spot = out.spotLights.front();
    out.shadowed = true;
    shadowEye = spot.position;
    shadowRange = spot.range;
    const float outer = std::acos(std::clamp(spot.cosOuter, -1.0f, 1.0f)) * engine::kRadToDeg;
    out.shadowViewProjection =
        Mat4::perspective(std::min(170.0f, outer * 2 + 4), 1, 0.05f, std::max(0.5f, spot.range)) *
        Mat4::view(spot.position, Quat::lookRotation(spot.direction));
    shadowFrustum = Frustum::of(out.shadowViewProjection);
  }

  const auto& renderers = registry->renderers();
  out.stats.renderers = static_cast<int>(renderers.size());
  for (Renderer* renderer : renderers) {
    if (renderer->gameObject().destroyed() || !renderer->isActiveAndEnabled()) continue;
    Entry& entry = entryFor(*renderer);
    entry.seenFrame = frame_;
    const engine::Transform& t = renderer->transform();
    const std::uint64_t stamp = t.poseStamp();
    if (stamp != entry.poseStamp) {
      entry.poseStamp = stamp;
      entry.objectMatrix = objectMatrixOf(t);
      entry.worldCenter = entry.objectMatrix.transformPoint(entry.model.center);
      entry.worldRadius = entry.model.radius * entry.objectMatrix.maxScale();
      entry.partWorld.resize(entry.model.parts.size());
      for (std::size_t i = 0; i < entry.model.parts.size(); ++i)
        entry.partWorld[i] = entry.objectMatrix * entry.model.parts[i].local();
    }
    // The body the camera (or the flashlight it holds) sits in: it would only fill the view and
    // shadow everything the light reaches.
    bool around = false, aroundLight = false;
    if (entry.model.character && entry.signature.kind == 0) {
      const Vec3 origin = t.position();
      const float halfHeight = entry.signature.size.y * 0.5f + 0.2f;
      auto inside = [&](Vec3 p) {
        const float dx = p.x - origin.x, dz = p.z - origin.z;
        return dx * dx + dz * dz < 0.35f * 0.35f && std::fabs(p.y - origin.y) < halfHeight;
      };
      around = inside(out.eye);
      aroundLight = out.shadowed && inside(shadowEye);
    }
    const bool castsShadow = renderer->castsShadows() && !aroundLight;
    if (out.shadowed && castsShadow &&
        (entry.worldCenter - shadowEye).length() < shadowRange + entry.worldRadius &&
        shadowFrustum.intersectsSphere(entry.worldCenter, entry.worldRadius)) {
      ++out.stats.shadowCasters;
      emitParts(entry, *renderer, out.shadowCasters, dt);
    }
    if (renderer->shadowCasting() == Renderer::ShadowCasting::ShadowsOnly) continue;
    if (!frustum.intersectsSphere(entry.worldCenter, entry.worldRadius)) continue;
    if (around) continue;
    ++out.stats.visible;
    emitParts(entry, *renderer, out.opaque, dt);
    // An outline shown on this object or the object it belongs to.
    const engine::GameObject* owner = &renderer->gameObject();
    const engine::Outline* outline = nullptr;
    for (int depth = 0; owner && depth < 3 && !outline; ++depth) {
      outline = owner->getComponent<engine::Outline>();
      if (outline && !outline->shown()) outline = nullptr;
      const engine::Transform* parent = owner->transform().parent();
      owner = parent ? &parent->gameObject() : nullptr;
    }
    if (outline) {
      auto it = std::find_if(out.outlines.begin(), out.outlines.end(), [&](const OutlinePlan& p) {
        return p.color == outline->color() && p.width == outline->width();
      });
      if (it == out.outlines.end()) {
        out.outlines.push_back({outline->color(), outline->width(), {}});
        it = out.outlines.end() - 1;
      }
      emitParts(entry, *renderer, it->parts, dt);
    }
  }

  // Fixtures of the point lights that have no renderer of their own.
  for (engine::Light* light : registry->lights()) {
    if (light->kind() != Light::Kind::Point || light->gameObject().destroyed() ||
        !light->isActiveAndEnabled() || light->gameObject().getComponent<Renderer>())
      continue;
    const Vec3 at = light->transform().position();
    Model& lamp = lamps_[light];
    if (lamp.parts.empty()) lamp = lampModel(light->color(), light->intensity());
    if (!frustum.intersectsSphere(at + lamp.center, lamp.radius)) continue;
    const Mat4 m = Mat4::translation(at);
    for (const Part& part : lamp.parts) {
      auto& list = out.opaque.byMesh[static_cast<std::size_t>(part.mesh)];
      list.emplace_back();
      Surface s = part.surface;
      writeInstance(list.back(), m * part.local(), part, s);
    }
  }

  // Near things first, so the depth test skips the shading of what they hide.
  for (auto& list : out.opaque.byMesh) {
    const Vec3 eye = out.eye;
    auto distance = [eye](const Instance& i) {
      const float dx = i.model[12] - eye.x, dy = i.model[13] - eye.y, dz = i.model[14] - eye.z;
      return dx * dx + dy * dy + dz * dz;
    };
    std::sort(list.begin(), list.end(),
              [&](const Instance& a, const Instance& b) { return distance(a) < distance(b); });
  }
  out.stats.instances = static_cast<int>(out.opaque.size());
  // Forget renderers that left the registry.
  if (frame_ % 120 == 0) {
    std::erase_if(cache_, [&](const auto& item) { return item.second.seenFrame + 120 < frame_; });
    std::erase_if(lamps_, [&](const auto& item) {
      const auto& lights = registry->lights();
      return std::find(lights.begin(), lights.end(), item.first) == lights.end();
    });
  }
}

void FramePlanner::planLights(engine::World& world, FramePlan& out) {
  const engine::RenderRegistry* registry = engine::RenderRegistry::of(world);
  const Frustum frustum = Frustum::of(out.viewProjection);
  struct Candidate {
    float distance;
    PlannedLight light;
  };
  std::vector<Candidate> points, spots;
  for (const engine::Light* light : registry->lights()) {
    if (light->gameObject().destroyed() || !light->isActiveAndEnabled()) continue;
    if (light->intensity() <= 0) continue;
    PlannedLight p;
    p.kind = light->kind();
    const engine::Transform& t = light->transform();
    p.position = t.position();
    p.direction = t.forward();
    p.color = toLinear(light->color()) * light->intensity();
    p.range = light->range();
    p.shadows = light->shadows() != Light::Shadows::None;
    const float half = light->spotAngle() * 0.5f * engine::kDegToRad;
    p.cosOuter = std::cos(half);
    p.cosInner = std::cos(half * 0.75f);
    const float distance = (p.position - out.eye).length();
    switch (p.kind) {
      case Light::Kind::Directional:
        if (!out.hasDirectional) {
          out.hasDirectional = true;
          out.directional = p;
        }
        break;
      case Light::Kind::Point:
        if (frustum.intersectsSphere(p.position, p.range)) points.push_back({distance, p});
        break;
      case Light::Kind::Spot:
        if (frustum.intersectsSphere(p.position, p.range)) spots.push_back({distance, p});
        break;
    }
  }
  auto nearest = [](std::vector<Candidate>& list, std::size_t keep,
                    std::vector<PlannedLight>& into) {
    std::sort(list.begin(), list.end(),
              [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    for (std::size_t i = 0; i < list.size() && i < keep; ++i) into.push_back(list[i].light);
  };
  nearest(points, FramePlan::kMaxPointLights, out.pointLights);
  // The spot light the viewer carries (a flashlight, within a metre of the eye) casts shadows
  // when no spot in view asks for them: it is the light a dark house is seen by.
  const bool anyShadowed =
      std::any_of(spots.begin(), spots.end(), [](const Candidate& c) { return c.light.shadows; });
  if (!anyShadowed)
    for (Candidate& c : spots)
      if (c.distance < 1) {
        c.light.shadows = true;
        break;
      }
  // A shadowed spot goes first: it owns the one shadow map.
  std::sort(spots.begin(), spots.end(), [](const Candidate& a, const Candidate& b) {
    if (a.light.shadows != b.light.shadows) return a.light.shadows;
    return a.distance < b.distance;
  });
  for (std::size_t i = 0; i < spots.size() && i < FramePlan::kMaxSpotLights; ++i)
    out.spotLights.push_back(spots[i].light);
  out.stats.lights = static_cast<int>(out.pointLights.size() + out.spotLights.size()) +
                     (out.hasDirectional ? 1 : 0);
}

}  // namespace kh::client
