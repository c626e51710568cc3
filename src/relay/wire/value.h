#pragma once
// Typed values carried by properties, remote calls, events and serialised state. A value keeps
// its exact type end to end: an int32 written is an int32 read, never a float or an int64.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kh::relay {

struct Vector2 {
  float x = 0, y = 0;
  friend bool operator==(const Vector2&, const Vector2&) = default;
};
struct Vector3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};
struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};
// A reference to a player of the current room, by actor number.
struct PlayerRef {
  std::int32_t actorNumber = 0;
  friend bool operator==(const PlayerRef&, const PlayerRef&) = default;
};

using Bytes = std::vector<std::uint8_t>;
class Value;
struct DictEntry;
using ValueArray = std::vector<Value>;
// A hashtable with keys of any type; kept as an ordered list so encoding is deterministic.
using Dictionary = std::vector<DictEntry>;

// Index order of the storage variant; also the type tag on the wire.
enum class ValueType : std::uint8_t {
  Null = 0,
  Bool,
  Int32,
  Int64,
  Float,
  Double,
  String,
  ByteArray,
  Vector2,
  Vector3,
  Quaternion,
  Array,
  Dict,  // Dictionary
  Player,
};

class Value {
 public:
  using Storage =
      std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double, std::string,
                   Bytes, Vector2, Vector3, Quaternion, ValueArray, Dictionary, PlayerRef>;

  // Defined below DictEntry: the storage needs every alternative complete.
  Value();
  Value(std::nullptr_t);
  Value(bool v);
  Value(std::int32_t v);
  Value(std::int64_t v);
  Value(float v);
  Value(double v);
  Value(const char* v);
  Value(std::string_view v);
  Value(std::string v);
  Value(Bytes v);
  Value(Vector2 v);
  Value(Vector3 v);
  Value(Quaternion v);
  Value(ValueArray v);
  Value(Dictionary v);
  Value(PlayerRef v);

  ValueType type() const { return static_cast<ValueType>(storage_.index()); }
  bool isNull() const { return type() == ValueType::Null; }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&storage_);
  }

  // Reads of one exact type; another stored type gives the fallback, as the game expects.
  bool asBool(bool fallback = false) const { return orElse<bool>(fallback); }
  std::int32_t asInt(std::int32_t fallback = 0) const { return orElse<std::int32_t>(fallback); }
  std::int64_t asLong(std::int64_t fallback = 0) const { return orElse<std::int64_t>(fallback); }
  float asFloat(float fallback = 0) const { return orElse<float>(fallback); }
  double asDouble(double fallback = 0) const { return orElse<double>(fallback); }
  std::string asString(std::string fallback = {}) const {
    const auto* s = get<std::string>();
    return s ? *s : fallback;
  }

  const Storage& storage() const { return storage_; }
  friend bool operator==(const Value& a, const Value& b);

 private:
  template <class T>
  T orElse(T fallback) const {
    const T* v = get<T>();
    return v ? *v : fallback;
  }
  Storage storage_;
};

struct DictEntry {
  Value key;
  Value value;
  friend bool operator==(const DictEntry&, const DictEntry&) = default;
};

// Defined here, where DictEntry is complete.
inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool v) : storage_(v) {}
inline Value::Value(std::int32_t v) : storage_(v) {}
inline Value::Value(std::int64_t v) : storage_(v) {}
inline Value::Value(float v) : storage_(v) {}
inline Value::Value(double v) : storage_(v) {}
inline Value::Value(const char* v) : storage_(std::string(v)) {}
inline Value::Value(std::string_view v) : storage_(std::string(v)) {}
inline Value::Value(std::string v) : storage_(std::move(v)) {}
inline Value::Value(Bytes v) : storage_(std::move(v)) {}
inline Value::Value(Vector2 v) : storage_(v) {}
inline Value::Value(Vector3 v) : storage_(v) {}
inline Value::Value(Quaternion v) : storage_(v) {}
inline Value::Value(ValueArray v) : storage_(std::move(v)) {}
inline Value::Value(Dictionary v) : storage_(std::move(v)) {}
inline Value::Value(PlayerRef v) : storage_(v) {}
inline bool operator==(const Value& a, const Value& b) {
  return a.storage_ == b.storage_;
}

// Room and player custom properties: string keys, typed values. A null value removes the key.
using Properties = std::map<std::string, Value, std::less<>>;

const char* valueTypeName(ValueType type);

}  // namespace kh::relay
