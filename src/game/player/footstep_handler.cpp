#include "game/player/footstep_handler.h"

#include <utility>

#include "engine/audio/audio_source.h"
#include "engine/core/world.h"
#include "engine/physics/physics_world.h"
#include "engine/render/renderer.h"
#include "game/player/light_effects.h"
#include "kit/locomotion.h"
#include "kit/network_link.h"

namespace kh::game {

namespace {
// The ray that finds the floor: from a little above the feet to a little below them.
constexpr float kProbeUp = 0.2f;
constexpr float kProbeDown = 0.5f;
}  // namespace

void FootstepHandler::awake() {
  audioSrc_ = getComponent<engine::AudioSource>();
  if (!audioSrc_) audioSrc_ = &gameObject().addComponent<engine::AudioSource>();
  lastPosition_ = transform().position();
  random_ = effectRandom(gameObject());
}

void FootstepHandler::start() {
  if (!kit::hasAuthority(gameObject())) minVolume = maxVolume = kRemoteVolume;
}

void FootstepHandler::update() {
  const engine::Vec3 now = transform().position();
  const engine::Vec3 moved = now - lastPosition_;
  lastPosition_ = now;
  if (!stepWhileWalking) return;
  const double dt = world().deltaTime();
  if (dt <= 0) return;
  const float speed = engine::Vec3{moved.x, 0, moved.z}.length() / static_cast<float>(dt);
  auto* locomotion = getComponent<kit::CharacterLocomotion>();
  // A mirror has no say in its grounding; it walks when it moves.
  const bool grounded = !locomotion || !kit::hasAuthority(gameObject()) || locomotion->grounded();
  if (grounded && speed > kWalkingSpeed) footStep();
}

std::string FootstepHandler::surfaceUnderfoot() const {
  auto* physics = world().system<engine::PhysicsWorld>();
  if (!physics) return {};
  const engine::Vec3 from = transform().position() + engine::Vec3{0, kProbeUp, 0};
  for (const auto& hit :
       physics->raycastAll(from, engine::Vec3::down(), kProbeUp + kProbeDown,
                           engine::kDefaultRaycastLayers, engine::TriggerQuery::Ignore)) {
    if (!hit.gameObject || hit.gameObject->transform().isChildOf(transform()) ||
        hit.gameObject == &gameObject())
      continue;
    auto* renderer = hit.gameObject->getComponent<engine::Renderer>();
    auto material = renderer ? renderer->sharedMaterial() : nullptr;
    return material ? material->name() : std::string();
  }
  return {};
}

std::vector<engine::AudioClipPtr>& FootstepHandler::clipsFor(const std::string& surface) {
  if (auto it = surfaceSounds.find(surface); it != surfaceSounds.end() && it->second.size() >= 2)
    return it->second;
  return footstepSounds;
}

void FootstepHandler::footStep() {
  if (isAudioPlaying_) return;
  std::vector<engine::AudioClipPtr>& clips = clipsFor(surfaceUnderfoot());
  startRoutine(stepGuard());
  if (clips.size() < 2) return;
  engine::Random& random = random_;
  const int n = random.intExclusive(1, static_cast<int>(clips.size()));
  const float volume = random.floatInclusive(minVolume, maxVolume);
  if (auto* source = audioSrc_.get())
    source->playOneShot(clips[static_cast<std::size_t>(n)], volume);
  // The clip just played waits at the front, out of the next pick.
  std::swap(clips[static_cast<std::size_t>(n)], clips[0]);
}

engine::Routine FootstepHandler::stepGuard() {
  isAudioPlaying_ = true;
  co_await engine::WaitSeconds{kStepSeconds};
  isAudioPlaying_ = false;
}

}  // namespace kh::game
