/*
 * Turns values into tagged bytes and back, holding reads to the bytes that remain and to the
 * reader's limits. Writer appends to a vector it does not own, a type tag and then the payload,
 * recursing into containers. Reader moves one position forward through a borrowed span and latches
 * a single failure flag, so callers may run several reads and test the result once. readValue
 * builds a tree while skip walks the same layout without building, and the two must accept the
 * same input. The helpers at the end predict a value's encoded size and what it uses of the
 * limits.
 */
#include "relay/wire/codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kh::relay {

const char* valueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Null:
      return "null";
    case ValueType::Bool:
      return "bool";
    case ValueType::Int32:
      return "int32";
    case ValueType::Int64:
      return "int64";
    case ValueType::Float:
      return "float";
    case ValueType::Double:
      return "double";
    case ValueType::String:
      return "string";
    case ValueType::ByteArray:
      return "bytes";
    case ValueType::Vector2:
      return "vector2";
    case ValueType::Vector3:
      return "vector3";
    case ValueType::Quaternion:
      return "quaternion";
    case ValueType::Array:
      return "array";
    case ValueType::Dict:
      return "dictionary";
    case ValueType::Player:
      return "player";
  }
  return "unknown";
}

// Writes seven bits per byte, lowest group first, with the top bit set on all but the last byte.
// 300 becomes AC 02: its low seven bits 0x2C with the top bit added, then the remaining 2. Zero
// still takes one byte.
void Writer::varint(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::f32(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Writer::f64(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

void Writer::string(std::string_view s) {
  varint(s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

void Writer::bytes(std::span<const std::uint8_t> b) {
  varint(b.size());
  raw(b);
}

// No limit is checked while writing: a tree that is too deep or too large is encoded all the same
// and then refused by the reader. nesting and elementCount let a caller find out beforehand.
void Writer::value(const Value& v) {
  u8(static_cast<std::uint8_t>(v.type()));
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          u8(x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          svarint(x);
        } else if constexpr (std::is_same_v<T, float>) {
          f32(x);
        } else if constexpr (std::is_same_v<T, double>) {
          f64(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          string(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          bytes(x);
        } else if constexpr (std::is_same_v<T, Vector2>) {
          f32(x.x), f32(x.y);
        } else if constexpr (std::is_same_v<T, Vector3>) {
          f32(x.x), f32(x.y), f32(x.z);
        } else if constexpr (std::is_same_v<T, Quaternion>) {
          f32(x.x), f32(x.y), f32(x.z), f32(x.w);
        } else if constexpr (std::is_same_v<T, ValueArray>) {
          varint(x.size());
          for (const auto& e : x) value(e);
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          varint(x.size());
          for (const auto& e : x) value(e.key), value(e.value);
        } else if constexpr (std::is_same_v<T, PlayerRef>) {
          svarint(x.actorNumber);
        }
      },
      v.storage());
}

// Unlike a Dictionary inside value(), the table has no type tag and its keys are bare strings, so
// it must be read back with Reader::properties.
void Writer::properties(const Properties& props) {
  varint(props.size());
  for (const auto& [key, v] : props) {
    string(key);
    value(v);
  }
}

// Gate before data_ is touched. The subtraction cannot wrap because pos_ never passes the end,
// whereas pos_ + n could overflow for a huge length from the wire. A failure sticks, so later
// reads fail as well.
bool Reader::need(std::size_t n) {
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

// Charges a container's elements to a budget shared by the whole reader, before any storage for
// them is allocated. With the default limits, four arrays of 4096 use up the 16384 exactly, and
// one more element anywhere fails the message.
bool Reader::countElements(std::uint64_t count) {
  // Every element takes at least one byte, so a count beyond the remaining bytes is a lie.
  if (!ok_ || count > limits_.maxContainerElements || count > remaining() ||
      elements_ + count > limits_.maxTotalElements) {
    ok_ = false;
    return false;
  }
  elements_ += count;
  return true;
}

bool Reader::count(std::uint64_t& out) {
  out = varint();
  return countElements(out);
}

bool Reader::within(std::size_t depth) {
  if (depth > limits_.maxDepth) ok_ = false;
  return ok_;
}

std::uint8_t Reader::u8() {
  if (!need(1)) return 0;
  return data_[pos_++];
}

std::uint64_t Reader::varint() {
  std::uint64_t result = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (!need(1)) return 0;
    const std::uint8_t byte = data_[pos_++];
    // Nine bytes have supplied 63 bits, so the tenth may carry only bit 63. A larger byte would
    // overflow or continue past 64 bits, and both fail the message.
    if (shift == 63 && byte > 1) break;
    result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return result;
  }
  ok_ = false;
  return 0;
}

// Undoes the zig-zag: the low bit is the sign, and ~(v & 1) + 1 is all ones when it is set, zero
// otherwise. For v = 3 that gives 1 ^ all ones, which is -2; for v = 4 it gives 2.
std::int64_t Reader::svarint() {
  const std::uint64_t v = varint();
  return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

std::int32_t Reader::i32() {
  const std::int64_t v = svarint();
  if (v < INT32_MIN || v > INT32_MAX) {
    ok_ = false;
    return 0;
  }
  return static_cast<std::int32_t>(v);
}

float Reader::f32() {
  if (!need(4)) return 0;
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(data_[pos_++]) << (8 * i);
  return std::bit_cast<float>(bits);
}

double Reader::f64() {
  if (!need(8)) return 0;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(data_[pos_++]) << (8 * i);
  return std::bit_cast<double>(bits);
}

// The result points into the reader's input, so it is valid only while those bytes live. On
// failure it is empty, which a legal empty string is too; ok() tells them apart.
std::string_view Reader::string(std::size_t maxLength) {
  const std::uint64_t length = varint();
  if (!ok_ || length > maxLength || !need(length)) {
    ok_ = false;
    return {};
  }
  std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), length);
  pos_ += length;
  return s;
}

// Builds one value and recurses with depth + 1 for what a container holds, so maxDepth bounds the
// call stack too. With maxDepth 12, a value at depth 12 is read and one at depth 13 fails. When
// this returns false, out may hold a zero or stale value and must not be used.
bool Reader::readValue(Value& out, std::size_t depth) {
  if (depth > limits_.maxDepth) {
    ok_ = false;
    return false;
  }
  const std::uint8_t tag = u8();
  if (!ok_) return false;
  switch (static_cast<ValueType>(tag)) {
    case ValueType::Null:
      out = Value();
      break;
    case ValueType::Bool: {
      const std::uint8_t b = u8();
      if (b > 1) ok_ = false;
      out = Value(b == 1);
      break;
    }
    case ValueType::Int32:
      out = Value(i32());
      break;
    case ValueType::Int64:
      out = Value(svarint());
      break;
    case ValueType::Float:
      out = Value(f32());
      break;
    case ValueType::Double:
      out = Value(f64());
      break;
    case ValueType::String:
      out = Value(std::string(string(limits_.maxStringBytes)));
      break;
    case ValueType::ByteArray: {
      const std::uint64_t length = varint();
      if (!ok_ || length > limits_.maxBytesLength || !need(length)) return ok_ = false;
      out = Value(Bytes(data_.begin() + pos_, data_.begin() + pos_ + length));
      pos_ += length;
      break;
    }
    case ValueType::Vector2: {
      Vector2 v;
      v.x = f32(), v.y = f32();
      out = Value(v);
      break;
    }
    case ValueType::Vector3: {
      Vector3 v;
      v.x = f32(), v.y = f32(), v.z = f32();
      out = Value(v);
      break;
    }
    case ValueType::Quaternion: {
      Quaternion q;
      q.x = f32(), q.y = f32(), q.z = f32(), q.w = f32();
      out = Value(q);
      break;
    }
    case ValueType::Array: {
      const std::uint64_t count = varint();
      if (!countElements(count)) return false;
      // Allocated in full before the elements are read, which is why countElements has to come
      // first.
      ValueArray items(count);
      for (auto& item : items)
        if (!readValue(item, depth + 1)) return false;
      out = Value(std::move(items));
      break;
    }
    case ValueType::Dict: {
      const std::uint64_t count = varint();
      if (!countElements(count)) return false;
      Dictionary entries(count);
      for (auto& entry : entries)
        if (!readValue(entry.key, depth + 1) || !readValue(entry.value, depth + 1)) return false;
      out = Value(std::move(entries));
      break;
    }
    case ValueType::Player:
      out = Value(PlayerRef{i32()});
      break;
    default:
      ok_ = false;
  }
  return ok_;
}

// Has to mirror readValue case by case, limits included, because a value that passes here is
// expected to decode later under the same limits.
bool Reader::skip(std::size_t depth) {
  if (depth > limits_.maxDepth) return ok_ = false;
  const std::uint8_t tag = u8();
  if (!ok_) return false;
  switch (static_cast<ValueType>(tag)) {
    case ValueType::Null:
      break;
    case ValueType::Bool:
      if (u8() > 1) ok_ = false;
      break;
    case ValueType::Int32:
    case ValueType::Player:
      i32();
      break;
    case ValueType::Int64:
      varint();
      break;
    case ValueType::Float:
      need(4) && (pos_ += 4);
      break;
    case ValueType::Double:
      need(8) && (pos_ += 8);
      break;
    case ValueType::String:
      string(limits_.maxStringBytes);
      break;
    case ValueType::ByteArray: {
      const std::uint64_t length = varint();
      if (!ok_ || length > limits_.maxBytesLength || !need(length)) return ok_ = false;
      pos_ += length;
      break;
    }
    case ValueType::Vector2:
      need(8) && (pos_ += 8);
      break;
    case ValueType::Vector3:
      need(12) && (pos_ += 12);
      break;
    case ValueType::Quaternion:
      need(16) && (pos_ += 16);
      break;
    case ValueType::Array: {
      const std::uint64_t count = varint();
      if (!countElements(count)) return false;
      for (std::uint64_t i = 0; i < count; ++i)
        if (!skip(depth + 1)) return false;
      break;
    }
    case ValueType::Dict: {
      const std::uint64_t count = varint();
      if (!countElements(count)) return false;
      for (std::uint64_t i = 0; i < count; ++i)
        if (!skip(depth + 1) || !skip(depth + 1)) return false;
      break;
    }
    default:
      ok_ = false;
  }
  return ok_;
}

// A successful result holds at least the tag byte, so an empty span means failure. Depth starts
// again at 0, while the element budget carries over from earlier values of the same reader.
std::span<const std::uint8_t> Reader::skipValue() {
  const std::size_t start = pos_;
  if (!skip(0)) return {};
  return data_.subspan(start, pos_ - start);
}

// Merges into out: keys already there are overwritten, and a key repeated in the message keeps its
// last value. On failure the pairs read so far stay in out. Values start at depth 1 because the
// table is the level above them.
bool Reader::properties(Properties& out, std::size_t maxKeyLength) {
  const std::uint64_t count = varint();
  if (!countElements(count)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string key(string(maxKeyLength));
    Value v;
    if (!ok_ || !readValue(v, 1)) return ok_ = false;
    out.insert_or_assign(std::move(key), std::move(v));
  }
  return ok_;
}

namespace {

std::size_t varintSize(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

std::size_t svarintSize(std::int64_t v) {
  return varintSize((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

}  // namespace

// Mirrors Writer::value branch for branch, so a change to one needs the same change to the other.
// An array of int32 1 and 300 costs 1 for its tag, 1 for the count, 2 for the first element and 3
// for the second, 7 in all.
std::size_t encodedSize(const Value& v) {
  return 1 +
         std::visit(
             [](const auto& x) -> std::size_t {
               using T = std::decay_t<decltype(x)>;
               if constexpr (std::is_same_v<T, std::monostate>) {
                 return 0;
               } else if constexpr (std::is_same_v<T, bool>) {
                 return 1;
               } else if constexpr (std::is_same_v<T, std::int32_t> ||
                                    std::is_same_v<T, std::int64_t>) {
                 return svarintSize(x);
               } else if constexpr (std::is_same_v<T, float>) {
                 return 4;
               } else if constexpr (std::is_same_v<T, double>) {
                 return 8;
               } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
                 return varintSize(x.size()) + x.size();
               } else if constexpr (std::is_same_v<T, Vector2>) {
                 return 8;
               } else if constexpr (std::is_same_v<T, Vector3>) {
                 return 12;
               } else if constexpr (std::is_same_v<T, Quaternion>) {
                 return 16;
               } else if constexpr (std::is_same_v<T, ValueArray>) {
                 std::size_t n = varintSize(x.size());
                 for (const auto& e : x) n += encodedSize(e);
                 return n;
               } else if constexpr (std::is_same_v<T, Dictionary>) {
                 std::size_t n = varintSize(x.size());
                 for (const auto& e : x) n += encodedSize(e.key) + encodedSize(e.value);
                 return n;
               } else {
                 return svarintSize(x.actorNumber);
               }
             },
             v.storage());
}

// [[1]] gives 2 but [[]] gives 1, because an empty container has no value below it and a reader
// tests no deeper level for it.
std::size_t nesting(const Value& v) {
  std::size_t deepest = 0;
  bool any = false;
  if (const auto* array = v.get<ValueArray>()) {
    for (const auto& e : *array) deepest = std::max(deepest, nesting(e)), any = true;
  } else if (const auto* dict = v.get<Dictionary>()) {
    for (const auto& e : *dict)
      deepest = std::max({deepest, nesting(e.key), nesting(e.value)}), any = true;
  }
  return any ? deepest + 1 : 0;
}

// A dictionary pair counts once, as in Reader::countElements, although it holds two values. [[1,
// 2], 3] gives 4: two at the outer level and two inside.
std::size_t elementCount(const Value& v) {
  std::size_t n = 0;
  if (const auto* array = v.get<ValueArray>()) {
    n = array->size();
    for (const auto& e : *array) n += elementCount(e);
  } else if (const auto* dict = v.get<Dictionary>()) {
    n = dict->size();
    for (const auto& e : *dict) n += elementCount(e.key) + elementCount(e.value);
  }
  return n;
}

// Passes over the two header bytes without looking at them, then walks the value. A message of
// just two bytes fails, since no tag follows.
bool decodable(std::span<const std::uint8_t> message, const CodecLimits& limits) {
  if (message.size() < 2) return false;
  Reader reader(message.subspan(2), limits);
  return !reader.skipValue().empty() && reader.ok() && reader.atEnd();
}

std::vector<std::uint8_t> encodeValue(const Value& value) {
  std::vector<std::uint8_t> out;
  Writer(out).value(value);
  return out;
}

bool decodeValue(std::span<const std::uint8_t> data, Value& out, const CodecLimits& limits) {
  Reader reader(data, limits);
  return reader.value(out) && reader.atEnd();
}

}  // namespace kh::relay
