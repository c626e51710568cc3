#pragma once
// Renderers: what a client draws for an object and with which materials.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/render/material.h"

namespace kh::engine {

class RenderRegistry;

// Base of everything drawn in the 3D scene. Slots hold shared materials until an instance is
// asked for: material() / materials() replace the slot's shared material with a copy owned by
// this renderer the first time, so that changing it leaves every other user of the shared
// material untouched. Enabled renderers are listed by the World's RenderRegistry.
class Renderer : public Component {
 public:
  enum class ShadowCasting : std::uint8_t { Off, On, ShadowsOnly };

  Renderer() = default;
  ~Renderer() override;

  // --- shared materials (changes show on every renderer that shares them) -------------------
  std::shared_ptr<Material> sharedMaterial() const {
    return slots_.empty() ? nullptr : slots_.front().material;
  }
  void setSharedMaterial(std::shared_ptr<Material> material);
  std::vector<std::shared_ptr<Material>> sharedMaterials() const;
  void setSharedMaterials(std::vector<std::shared_ptr<Material>> materials);
  std::size_t materialCount() const { return slots_.size(); }

  // --- instance materials (this renderer's own copies) --------------------------------------
  // The first slot's material as this renderer's own copy; null without materials.
  std::shared_ptr<Material> material();
  // Every slot as this renderer's own copy.
  std::vector<std::shared_ptr<Material>> materials();
  // Whether a slot holds a copy that this renderer made.
  bool hasInstance(std::size_t slot) const {
    return slot < slots_.size() && slots_[slot].instanced;
  }

  ShadowCasting shadowCasting() const { return shadowCasting_; }
  void setShadowCasting(ShadowCasting mode) { shadowCasting_ = mode; }
  bool castsShadows() const { return shadowCasting_ != ShadowCasting::Off; }
  bool receiveShadows() const { return receiveShadows_; }
  void setReceiveShadows(bool receive) { receiveShadows_ = receive; }
  // Whether the client may skip this renderer while it is hidden behind static geometry.
  bool allowOcclusionWhenDynamic() const { return allowOcclusionWhenDynamic_; }
  void setAllowOcclusionWhenDynamic(bool allow) { allowOcclusionWhenDynamic_ = allow; }

  // Subclasses that override these call them.
  void onEnable() override;
  void onDisable() override;

 private:
  friend class RenderRegistry;

  struct Slot {
    std::shared_ptr<Material> material;
    bool instanced = false;
  };
  std::vector<Slot> slots_;
  ShadowCasting shadowCasting_ = ShadowCasting::On;
  bool receiveShadows_ = true;
  bool allowOcclusionWhenDynamic_ = true;
  // Its place in the World's registry while enabled.
  RenderRegistry* renderRegistry_ = nullptr;
  std::int32_t renderIndex_ = -1;
};

// A rigid mesh: one of the built-in primitives or a named mesh asset, scaled to `size` before the
// object's transform applies.
class MeshRenderer : public Renderer {
 public:
  enum class Shape : std::uint8_t { Cube, Sphere, Capsule, Cylinder, Plane, Quad, Mesh };

  MeshRenderer() = default;
  explicit MeshRenderer(Shape shape, Vec3 size = Vec3::one()) : shape_(shape), size_(size) {}
  explicit MeshRenderer(std::string meshName)
      : shape_(Shape::Mesh), meshName_(std::move(meshName)) {}

  Shape shape() const { return shape_; }
  void setShape(Shape shape) { shape_ = shape; }
  // Name of the mesh asset when the shape is Mesh.
  const std::string& meshName() const { return meshName_; }
  void setMesh(std::string meshName) {
    shape_ = Shape::Mesh;
    meshName_ = std::move(meshName);
  }
  Vec3 size() const { return size_; }
  void setSize(Vec3 size) { size_ = size; }

 private:
  Shape shape_ = Shape::Cube;
  std::string meshName_;
  Vec3 size_ = Vec3::one();
};

// A mesh deformed by an animated skeleton (characters and their skins).
class SkinnedMeshRenderer : public Renderer {
 public:
  SkinnedMeshRenderer() = default;
  explicit SkinnedMeshRenderer(std::string meshName) : meshName_(std::move(meshName)) {}
  const std::string& meshName() const { return meshName_; }
  void setMesh(std::string meshName) { meshName_ = std::move(meshName); }

 private:
  std::string meshName_;
};

}  // namespace kh::engine
