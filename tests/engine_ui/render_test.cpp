/*
 * Drives the rendering components through a live World and checks what they report back: material
 * copies, camera projection, the registry of drawable components, light ranges, effects and colour
 * conversion. Tests that need components build their own World, so nothing carries over from one
 * to the next. The camera tests share a fixture with a fixed pose and screen size, from which the
 * expected angles are worked out by hand. Changes to enabled and active flags are checked at once,
 * while several of the removals are checked after a world step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/world.h"
#include "engine/render/camera.h"
#include "engine/render/color_space.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/material.h"
#include "engine/render/render_registry.h"
#include "engine/render/renderer.h"

using namespace kh::engine;

namespace {

// Compares axis by axis, so the tolerance bounds each component rather than the distance between
// the points, and a failure names the axis that is off.
void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

}  // namespace

// The first call of material() replaces what the slot holds with a private copy, and later calls
// return that same copy. Writes through it must not reach the library's material or the other
// renderer that still shares it.
TEST(Material, InstanceIsCopiedOnFirstAccessAndLeavesTheSharedOne) {
  World world;
  auto& library = world.requireSystem<MaterialLibrary>();
  auto shade = library.get("LampShade");
  shade->setColor("_EmissionColor", Color(1, 0.8f, 0.5f, 1));
  shade->enableKeyword("_EMISSION");
  // The library hands out one object per name, so a second lookup must give the same pointer and
  // not an equal copy.
  EXPECT_EQ(library.get("LampShade"), shade);

  auto& first = world.createObject("lamp1").addComponent<MeshRenderer>(MeshRenderer::Shape::Sphere);
  auto& second =
      world.createObject("lamp2").addComponent<MeshRenderer>(MeshRenderer::Shape::Sphere);
  first.setSharedMaterial(shade);
  second.setSharedMaterial(shade);

  auto instance = first.material();
  ASSERT_NE(instance, shade);
  EXPECT_EQ(first.material(), instance);  // copied once only
  // The slot itself now holds the copy, so the shared accessor returns it too and no longer leads
  // to the library's material.
  EXPECT_EQ(first.sharedMaterial(), instance);
  EXPECT_TRUE(first.hasInstance(0));
  EXPECT_EQ(instance->getColor("_EmissionColor"), shade->getColor("_EmissionColor"));
  EXPECT_TRUE(instance->isKeywordEnabled("_EMISSION"));

  // From here on the two objects must differ. The offset was never set on the shared material, so
  // there it still reads as the zero vector.
  instance->setColor("_EmissionColor", Color::black());
  instance->setTextureOffset("_Noise", {0.3f, 0.7f});
  EXPECT_EQ(shade->getColor("_EmissionColor"), Color(1, 0.8f, 0.5f, 1));
  EXPECT_EQ(shade->getTextureOffset("_Noise"), Vec2{});
  EXPECT_EQ(second.sharedMaterial(), shade);

  shade->setColor(Color::red());  // a shared change reaches the renderers still sharing it
  EXPECT_EQ(second.sharedMaterial()->color(), Color::red());
  // The copy was taken before the red was set, so it keeps white, the main colour of a material on
  // which none was set.
  EXPECT_EQ(instance->color(), Color::white());
}

// materials() copies the material of both slots in one call, and the copies carry the original
// name with " (Instance)" added. Instance state is kept per slot, so replacing one slot must leave
// the other alone.
TEST(Material, MaterialsInstancesEverySlotAndEmptyRendererHasNone) {
  World world;
  auto a = Material::create("a"), b = Material::create("b");
  auto& renderer = world.createObject("r").addComponent<MeshRenderer>("Door");
  // With no material assigned there is nothing to copy, so the call gives null and does not create
  // a material.
  EXPECT_EQ(renderer.material(), nullptr);
  renderer.setSharedMaterials({a, b});
  auto all = renderer.materials();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0], a);
  EXPECT_NE(all[1], b);
  EXPECT_EQ(all[1]->name(), "b (Instance)");
  renderer.setSharedMaterial(a);  // assigning a shared material ends the instance
  EXPECT_FALSE(renderer.hasInstance(0));
  EXPECT_TRUE(renderer.hasInstance(1));
}

namespace {

// Member order matters here: the references are initialised from the world and from the object
// above them, so world has to come first. The position and the rotation about two axes are
// non-zero, so a swapped axis or a skipped transform would change the results.
struct CameraFixture {
  World world;
  GameObject& object = world.createObject("cam");
  Camera& camera = object.addComponent<Camera>();
  CameraFixture() {
    camera.setPixelSize(1600, 900);
    camera.setFieldOfView(60);
    object.transform().setPositionAndRotation({1, 2, 3}, Quat::euler(10, 30, 0));
  }
};

}  // namespace

TEST(Camera, RayThroughScreenCentreIsTheForwardDirectionFromTheNearPlane) {
  CameraFixture f;
  // Half of 1600 by 900 is (800, 450), the one pixel whose ray runs straight along the view
  // direction.
  Ray ray = f.camera.screenPointToRay(Vec2{800, 450});
  Vec3 forward = f.object.transform().forward();
  expectNear(ray.direction, forward);
  // Rays start on the near plane and not at the camera, so the origin lies nearClipPlane() units
  // ahead of the object's position.
  expectNear(ray.origin, Vec3{1, 2, 3} + forward * f.camera.nearClipPlane());
}

// The field of view is vertical: 60 degrees in total gives 30 from the centre to the top edge. The
// horizontal opening follows from it through the aspect ratio.
TEST(Camera, EdgeAndCornerRaysOpenByTheFieldOfView) {
  CameraFixture f;
  const Vec3 forward = f.object.transform().forward();
  const Vec3 up = f.object.transform().up();
  const Vec3 right = f.object.transform().right();
  const float tanHalf = std::tan(30 * kDegToRad);
  const float aspect = 1600.0f / 900.0f;

  // Pixel y grows upwards, so y = 900 is the top edge and its ray must lean towards up.
  Ray top = f.camera.screenPointToRay(Vec2{800, 900});
  EXPECT_NEAR(Vec3::angle(top.direction, forward), 30, 1e-3);
  EXPECT_GT(top.direction.dot(up), 0);

  Ray rightEdge = f.camera.screenPointToRay(Vec2{1600, 450});
  // The tangent is scaled and not the angle: tan(30) is about 0.577, times 1.778 gives 1.026,
  // which is about 45.7 degrees. Scaling the angle itself would give 53.3.
  EXPECT_NEAR(Vec3::angle(rightEdge.direction, forward), std::atan(tanHalf * aspect) * kRadToDeg,
              1e-3);
  EXPECT_GT(rightEdge.direction.dot(right), 0);

  // The bottom-left corner: screen origin is at the bottom left.
  Ray corner = f.camera.screenPointToRay(Vec2{0, 0});
  // At a corner both offsets combine by Pythagoras: sqrt(1.778 squared + 1) is about 2.04, times
  // 0.577 gives 1.178, or about 49.7 degrees.
  float expected = std::atan(tanHalf * std::sqrt(aspect * aspect + 1)) * kRadToDeg;
  EXPECT_NEAR(Vec3::angle(corner.direction, forward), expected, 1e-3);
  EXPECT_LT(corner.direction.dot(right), 0);
  EXPECT_LT(corner.direction.dot(up), 0);
  EXPECT_NEAR(corner.direction.length(), 1, 1e-5);
}

// Sends pixels out as rays, takes a point on each ray and projects it back. The pixels lie at the
// centre and near two opposite corners, so an error in sign or scale on either axis shows.
TEST(Camera, WorldToScreenPointInvertsTheRay) {
  CameraFixture f;
  for (Vec2 pixel : {Vec2{800, 450}, Vec2{10, 880}, Vec2{1500, 30}}) {
    Ray ray = f.camera.screenPointToRay(pixel);
    Vec3 point = ray.point(7);
    Vec3 screen = f.camera.worldToScreenPoint(point);
    EXPECT_NEAR(screen.x, pixel.x, 0.05f);
    EXPECT_NEAR(screen.y, pixel.y, 0.05f);
    // z is the depth along the view direction, not the distance along the ray.
    EXPECT_NEAR(screen.z,
                (point - f.object.transform().position()).dot(f.object.transform().forward()),
                1e-4f);
  }
  // A point behind the camera is told by its negative z.
  Vec3 behind = f.object.transform().position() - f.object.transform().forward() * 5;
  EXPECT_LT(f.camera.worldToScreenPoint(behind).z, 0);
}

// Bad settings are handled in two ways. A zero pixel size and a far plane in front of the near one
// leave the previous values in place, while a field of view that is too wide is clamped.
TEST(Camera, UnusableSettingsAreRefused) {
  CameraFixture f;
  f.camera.setPixelSize(0, 0);  // minimised window
  EXPECT_EQ(f.camera.pixelWidth(), 1600);
  f.camera.setClipPlanes(5, 1);
  EXPECT_FLOAT_EQ(f.camera.nearClipPlane(), 0.3f);
  f.camera.setFieldOfView(400);
  EXPECT_FLOAT_EQ(f.camera.fieldOfView(), 179);
  // At 179 degrees the half angle is 89.5, whose tangent is large but finite, so even a corner ray
  // keeps usable numbers. At 180 the tangent would have no finite value.
  Ray ray = f.camera.screenPointToRay(Vec2{0, 0});
  EXPECT_TRUE(std::isfinite(ray.direction.x));
}

// Walks through the order of choice: an enabled camera with the tag wins, then another enabled
// camera on an active object, then null. The answer must follow each change without a world step
// in between.
TEST(Camera, MainPrefersTheEnabledTaggedCamera) {
  World world;
  EXPECT_EQ(Camera::main(world), nullptr);
  auto& sceneCamera = world.createObject("scene cam").addComponent<Camera>();
  GameObject& playerObject = world.createObject("player cam");
  auto& playerCamera = playerObject.addComponent<Camera>();
  // Neither camera has the tag yet, so the choice falls on the one that was created first.
  EXPECT_EQ(Camera::main(world), &sceneCamera);
  playerObject.setTag(Camera::kMainCameraTag);
  EXPECT_EQ(Camera::main(world), &playerCamera);
  // The tag alone is not enough: a disabled camera is skipped and the untagged one takes over.
  playerCamera.setEnabled(false);
  EXPECT_EQ(Camera::main(world), &sceneCamera);
  sceneCamera.gameObject().setActive(false);
  EXPECT_EQ(Camera::main(world), nullptr);

  playerCamera.setEnabled(true);
  sceneCamera.gameObject().setActive(true);
  EXPECT_EQ(Camera::main(world), &playerCamera);
  // A camera destroyed in this frame is passed over at once, as it is by every lookup.
  world.destroy(playerObject);
  EXPECT_EQ(Camera::main(world), &sceneCamera);
  world.step(0.02);
  EXPECT_EQ(Camera::main(world), &sceneCamera);
  world.destroy(sceneCamera);
  EXPECT_EQ(Camera::main(world), nullptr);
}

// The registry must follow the effective state of a component, which combines its own enabled
// flag, its object's active flag and those of the parents. The order within the lists is not part
// of the contract, hence the unordered matchers.
TEST(RenderRegistry, ListsTheEnabledComponentsOfActiveObjectsOnly) {
  using ::testing::IsEmpty;
  using ::testing::UnorderedElementsAre;
  World world;
  // A fresh world has no registry, so callers of of() must be ready for null.
  EXPECT_EQ(RenderRegistry::of(world), nullptr);

  GameObject& room = world.createObject("room");
  GameObject& lamp = world.createObject("lamp", &room.transform());
  Renderer* walls = &room.addComponent<MeshRenderer>(MeshRenderer::Shape::Cube);
  Renderer* ghost = &lamp.addComponent<SkinnedMeshRenderer>("Ghost");
  Light* bulb = &lamp.addComponent<Light>(Light::Kind::Point);
  Camera* view = &room.addComponent<Camera>();
  GameObject& stored = world.createObject("stored");
  // Switched off before the components are added, so box and torch are absent from the lists until
  // the object is activated further down.
  stored.setActive(false);
  Renderer* box = &stored.addComponent<MeshRenderer>();
  Light* torch = &stored.addComponent<Light>();

  // This pointer is used to the end of the test, even after the last renderer and camera are gone,
  // so the registry must outlive the components it lists.
  const RenderRegistry* registry = RenderRegistry::of(world);
  ASSERT_NE(registry, nullptr);
  EXPECT_THAT(registry->renderers(), UnorderedElementsAre(walls, ghost));
  EXPECT_THAT(registry->lights(), UnorderedElementsAre(bulb));
  EXPECT_THAT(registry->cameras(), UnorderedElementsAre(view));

  walls->setEnabled(false);
  EXPECT_THAT(registry->renderers(), UnorderedElementsAre(ghost));
  lamp.setActive(false);
  EXPECT_THAT(registry->renderers(), IsEmpty());
  EXPECT_THAT(registry->lights(), IsEmpty());
  // Active itself but under an inactive parent: still not drawn.
  room.setActive(false);
  lamp.setActive(true);
  EXPECT_THAT(registry->lights(), IsEmpty());
  EXPECT_THAT(registry->cameras(), IsEmpty());
  // Activating the parent brings the lamp's light back as well, because the lamp's own flag was
  // already set to active.
  room.setActive(true);
  walls->setEnabled(true);
  stored.setActive(true);
  EXPECT_THAT(registry->renderers(), UnorderedElementsAre(walls, ghost, box));
  EXPECT_THAT(registry->lights(), UnorderedElementsAre(bulb, torch));
  EXPECT_THAT(registry->cameras(), UnorderedElementsAre(view));

  // One component and one whole object are destroyed. The lamp loses its light but keeps its
  // renderer, so ghost must stay listed.
  world.destroy(*bulb);
  world.destroy(stored);
  world.step(0.02);
  EXPECT_THAT(registry->renderers(), UnorderedElementsAre(walls, ghost));
  EXPECT_THAT(registry->lights(), IsEmpty());
  world.destroy(room);  // and its child, the lamp
  world.step(0.02);
  EXPECT_THAT(registry->renderers(), IsEmpty());
  EXPECT_THAT(registry->cameras(), IsEmpty());

  // Objects still being built join when they wake.
  {
    // While this scope is open new objects do not wake, so the light is not registered yet.
    // Closing the scope wakes them without a world step.
    World::Construction construction(world);
    world.createObject("late").addComponent<Light>();
    EXPECT_THAT(registry->lights(), IsEmpty());
  }
  EXPECT_EQ(registry->lights().size(), 1u);
}

// Out-of-range values are clamped and not ignored: intensity and range stop at 0, the spot angle
// at 1.
TEST(Light, ValuesStayInTheirRanges) {
  World world;
  auto& light = world.createObject("lamp").addComponent<Light>(Light::Kind::Spot);
  light.setIntensity(-2);
  light.setRange(-1);
  light.setSpotAngle(0);
  EXPECT_EQ(light.intensity(), 0);
  EXPECT_EQ(light.range(), 0);
  EXPECT_EQ(light.spotAngle(), 1);
}

TEST(Effects, OutlineShowsWhileEnabledAndParticlesEmitWhilePlaying) {
  World world;
  GameObject& object = world.createObject("door");
  auto& outline = object.addComponent<Outline>(Color::yellow(), 3);
  outline.setEnabled(false);
  EXPECT_FALSE(outline.shown());
  outline.setEnabled(true);
  EXPECT_TRUE(outline.shown());

  auto& particles = object.addComponent<ParticleSystem>();
  world.step(0.02);
  EXPECT_TRUE(particles.isEmitting());  // plays on awake
  // Runs the sequence of stopping, recolouring and playing again. Emission needs both the enabled
  // emission and the playing state, so both are restored before the check.
  particles.setEmissionEnabled(false);
  particles.stop();
  particles.setStartColor(Color(0.9f, 0.8f, 0.7f, 0.4f));
  particles.setEmissionEnabled(true);
  particles.play();
  EXPECT_TRUE(particles.isEmitting());
  object.setActive(false);
  EXPECT_FALSE(particles.isEmitting());
}

// Each pair is checked in both directions. 0.002 lies on the straight part of the curve, where
// 0.002 * 12.92 = 0.02584, and 0.5 on the power part. The pair for 2 shows that values above 1
// continue along the curve and are not clamped.
TEST(ColorSpace, LinearAndGammaFollowTheSrgbCurve) {
  struct Case {
    float linear, gamma;
  };
  for (Case c : {Case{0, 0}, Case{0.002f, 0.02584f}, Case{0.5f, 0.735357f}, Case{1, 1},
                 Case{2, 1.353256f}}) {
    EXPECT_NEAR(linearToGammaSpace(c.linear), c.gamma, 1e-4f) << c.linear;
    EXPECT_NEAR(gammaToLinearSpace(c.gamma), c.linear, 1e-4f) << c.gamma;
  }
  // Negative input gives exactly 0, so no negative number gets into the power function.
  EXPECT_EQ(linearToGammaSpace(-1), 0);
}
