#include "kit/transform_sync.h"

#include <cmath>

#include "engine/core/world.h"

namespace kh::kit {

using engine::Quat;
using engine::Vec3;

namespace {
constexpr std::size_t kMaxBuffered = 32;

// Compares counters that may wrap around: the unsigned difference, read as signed, is positive
// when a is ahead by less than half the range. For a = 0 and b = 0xFFFFFFFF it is 1, so 0 counts
// as newer.
bool newer(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}
bool finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// A quaternion of almost no length has no direction that normalising could turn into a rotation.
bool usable(Quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) &&
         q.dot(q) > 1e-6f;
}
Vec3 toVec(relay::Vector3 v) {
  return {v.x, v.y, v.z};
}
Quat toQuat(relay::Quaternion q) {
  return Quat{q.x, q.y, q.z, q.w}.normalized();
}
}  // namespace

void TransformSynchroniser::onEnable() {
  registration_.attach(networkClient(world()), this);
  registerView();
  wasAuthority_ = hasAuthority(gameObject());
}

void TransformSynchroniser::onDisable() {
  unregisterView();
  registration_.reset();
  clearBuffer();
}

void TransformSynchroniser::registerView() {
  const int viewId = viewIdOf(gameObject());
  if (viewId == registeredView_) return;
  unregisterView();
  // Without a positive id or a client nothing is registered, and update() tries again while the
  // ids differ.
  if (viewId <= 0 || !registration_.client()) return;
  registration_.client()->addSerializedView(viewId);
  registeredView_ = viewId;
  clearBuffer();
}

void TransformSynchroniser::unregisterView() {
  if (registeredView_ > 0 && registration_.client())
    registration_.client()->removeSerializedView(registeredView_);
  registeredView_ = 0;
}

void TransformSynchroniser::teleport() {
  if (hasAuthority(gameObject())) {
    ++counter_;
  } else {
    snapNext_ = true;
  }
}

void TransformSynchroniser::clearBuffer() {
  buffer_.clear();
  previous_.reset();
}

void TransformSynchroniser::acceptTeleport(Vec3 position, Quat rotation, std::uint32_t counter) {
  if (hasAuthority(gameObject()) || !newer(counter, counter_)) return;
  // Checked before the counter is taken over, so a bad pose leaves room for a good state with the
  // same counter to snap later.
  if (!finite(position) || !usable(rotation)) return;
  counter_ = counter;
  relay::Client* client = registration_.client();
  snap(position, rotation.normalized(), client ? client->serverTime() : 0);
}

void TransformSynchroniser::snap(Vec3 position, Quat rotation, double time) {
  clearBuffer();
  // The pose becomes the sole buffered state, so later states glide from here and not from before
  // the jump.
  buffer_.push_back({time, position, rotation});
  transform().setPositionAndRotation(position, rotation);
  snapNext_ = false;
  teleported_();
}

void TransformSynchroniser::update() {
  // The spawner may hand out the view id after the object was enabled.
  if (registration_.client() && viewIdOf(gameObject()) != registeredView_) registerView();
  const bool authority = hasAuthority(gameObject());
  if (authority != wasAuthority_) {
    // States of the previous owner say nothing about where the new one will take the object.
    clearBuffer();
    wasAuthority_ = authority;
  }
  if (authority || buffer_.empty()) return;
  relay::Client* client = registration_.client();
  if (!client) return;
  apply(client->serverTime() - delay_);
}

void TransformSynchroniser::apply(double renderTime) {
  // Keep one state at or before the render time to glide from.
  while (buffer_.size() >= 2 && buffer_[1].time <= renderTime) {
    // Only the owner's states give the motion to carry on along.
    if (!buffer_.front().shown) previous_ = buffer_.front();
    buffer_.pop_front();
  }
  const Snapshot& first = buffer_.front();
  Vec3 position;
  Quat rotation;
  if (renderTime <= first.time) {
    position = first.position;
    rotation = first.rotation;
  } else if (buffer_.size() >= 2) {
    const Snapshot& next = buffer_[1];
    const double span = next.time - first.time;
    const float t = span > 1e-9 ? static_cast<float>((renderTime - first.time) / span) : 1.0f;
    position = Vec3::lerp(first.position, next.position, t);
    rotation = Quat::slerp(first.rotation, next.rotation, engine::mathf::clamp01(t));
  } else if (!previous_) {
    position = first.position;
    rotation = first.rotation;
  } else {
    // Past the newest state: carry on along the last motion for a short while.
    const double span = first.time - previous_->time;
    const double ahead = std::min(renderTime - first.time, maxExtrapolation_);
    const Vec3 velocity =
        span > 1e-9 ? (first.position - previous_->position) * static_cast<float>(1.0 / span)
                    : Vec3{};
    position = first.position + velocity * static_cast<float>(ahead);
    rotation = first.rotation;
  }
  transform().setPositionAndRotation(position, rotation);
}

void TransformSynchroniser::onSerializeView(int viewId, relay::ValueArray& out) {
  if (viewId != registeredView_ || !isActiveAndEnabled()) return;
  const Vec3 p = transform().position();
  const Quat q = transform().rotation();
  out.push_back(relay::Value(relay::ValueArray{relay::Value(kStateTag),
                                               relay::Value(relay::Vector3{p.x, p.y, p.z}),
                                               relay::Value(relay::Quaternion{q.x, q.y, q.z, q.w}),
                                               relay::Value(static_cast<std::int64_t>(counter_))}));
}

void TransformSynchroniser::onDeserializeView(int viewId, int senderActor,
                                              const relay::ValueArray& state, double serverTime) {
  if (viewId != registeredView_ || !isActiveAndEnabled() || hasAuthority(gameObject())) return;
  relay::Client* client = registration_.client();
  if (!client || !senderControlsView(*client, viewId, senderActor)) return;
  const relay::ValueArray* entry = nullptr;
  for (const auto& item : state) {
    const auto* array = item.get<relay::ValueArray>();
    if (array && !array->empty() && (*array)[0].asString() == kStateTag) {
      entry = array;
      break;
    }
  }
  if (!entry || entry->size() < 4 || !std::isfinite(serverTime)) return;
  const auto* p = (*entry)[1].get<relay::Vector3>();
  const auto* q = (*entry)[2].get<relay::Quaternion>();
  const auto* c = (*entry)[3].get<std::int64_t>();
  if (!p || !q || !c) return;
  const Vec3 position = toVec(*p);
  if (!finite(position) || !usable(Quat{q->x, q->y, q->z, q->w})) return;
  const Quat rotation = toQuat(*q);
  const auto counter = static_cast<std::uint32_t>(*c);

  if (newer(counter, counter_) || snapNext_) {
    if (newer(counter, counter_)) counter_ = counter;
    snap(position, rotation, serverTime);
    return;
  }
  if (counter != counter_) return;  // from before a teleport already shown
  if (!buffer_.empty() && serverTime <= buffer_.back().time) return;
  const double now = client->serverTime() - delay_;
  if (buffer_.empty()) {
    // Glide from where the copy stands rather than jumping to the first state.
    if (now < serverTime) {
      buffer_.push_back({now, transform().position(), transform().rotation(), true});
    }
  } else if (now > buffer_.back().time && now < serverTime) {
    // Past the newest state the copy was carried on along its last motion; it glides on from
    // where it stands instead of stepping back onto the path the states draw.
    previous_ = buffer_.back();
    buffer_.clear();
    buffer_.push_back({now, transform().position(), transform().rotation(), true});
  }
  buffer_.push_back({serverTime, position, rotation});
  if (buffer_.size() > kMaxBuffered) {
    if (!buffer_.front().shown) previous_ = buffer_.front();
    buffer_.pop_front();
  }
}

void TransformSynchroniser::onOwnershipTransferred(int viewId, int, int) {
  if (viewId == registeredView_) clearBuffer();
}

}  // namespace kh::kit
