#pragma once
// Compact binary encoding of values. Integers are zig-zag varints, floats little-endian IEEE,
// containers are counted. Every read is bounded: a reader never trusts a count or a length
// further than the bytes that remain and the limits it was given.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "relay/wire/value.h"

namespace kh::relay {

struct CodecLimits {
  std::size_t maxDepth = 12;
  std::size_t maxStringBytes = 8 * 1024;
  std::size_t maxBytesLength = 32 * 1024;
  std::size_t maxContainerElements = 4096;
  // Across one message, so that a small message cannot expand into a large tree.
  std::size_t maxTotalElements = 16384;
};

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void varint(std::uint64_t v);
  void svarint(std::int64_t v) {
    varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
  }
  void f32(float v);
  void f64(double v);
  void string(std::string_view s);
  void bytes(std::span<const std::uint8_t> b);
  void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void value(const Value& v);
  void properties(const Properties& props);

  std::size_t size() const { return out_.size(); }

 private:
  std::vector<std::uint8_t>& out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data, const CodecLimits& limits = {})
      : data_(data), limits_(limits) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == data_.size(); }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  // Marks the message bad; every later read fails too.
  void fail() { ok_ = false; }

  std::uint8_t u8();
  std::uint64_t varint();
  std::int64_t svarint();
  // A signed varint that must fit an int32.
  std::int32_t i32();
  float f32();
  double f64();
  std::string_view string(std::size_t maxLength);
  bool value(Value& out) { return readValue(out, 0); }
  // A value nested depth levels inside the message (the limits count from the outermost).
  bool value(Value& out, std::size_t depth) { return readValue(out, depth); }
  // Checks a value without building it; returns the bytes it spans.
  std::span<const std::uint8_t> skipValue();
  bool skip(std::size_t depth);
  // The element count of an array or dictionary, checked against the limits.
  bool count(std::uint64_t& out);
  // Fails the message when depth is beyond the limit.
  bool within(std::size_t depth);
  const CodecLimits& limits() const { return limits_; }
  bool properties(Properties& out, std::size_t maxKeyLength);
  std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }
  std::span<const std::uint8_t> consumedSince(std::size_t start) const {
    return data_.subspan(start, pos_ - start);
  }

 private:
  bool readValue(Value& out, std::size_t depth);
  bool need(std::size_t n);
  bool countElements(std::uint64_t count);

  std::span<const std::uint8_t> data_;
  CodecLimits limits_;
  std::size_t pos_ = 0;
  std::size_t elements_ = 0;
  bool ok_ = true;
};

// The bytes Writer::value writes for it.
std::size_t encodedSize(const Value& value);
// Levels of containers below the value (0 for a scalar or an empty container): a reader
// takes it at depth d when d plus this is within its maxDepth.
std::size_t nesting(const Value& value);
// The container elements a reader counts for it against maxTotalElements.
std::size_t elementCount(const Value& value);
// Whether a whole message would pass a reader with these limits: one value after the header.
bool decodable(std::span<const std::uint8_t> message, const CodecLimits& limits = {});

// Whole-value helpers; decode fails on trailing bytes.
std::vector<std::uint8_t> encodeValue(const Value& value);
bool decodeValue(std::span<const std::uint8_t> data, Value& out, const CodecLimits& limits = {});

}  // namespace kh::relay
