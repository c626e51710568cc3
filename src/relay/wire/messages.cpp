/*
 * Encodes and decodes relay messages in two layouts. In the first, a message is one array of
 * tagged fields: FieldWriter puts a tag before each field, and FieldReader checks it and counts
 * the fields down. The frequent messages are bare fields in a fixed order, so an encoder and its
 * decode must change together; these encoders write the header, while decode expects readHeader to
 * have consumed it. Decoding tells Malformed, where the bytes cannot be parsed, from Invalid,
 * where they parse but exceed a field's limit. Arguments, payloads and view bodies can be passed
 * on as raw encoded bytes.
 */
#include "relay/wire/messages.h"

namespace kh::relay {

namespace {

void tag(Writer& w, ValueType type) {
  w.u8(static_cast<std::uint8_t>(type));
}

}  // namespace

// ------------------------------------------------------------------ FieldWriter

void FieldWriter::operator()(const std::string& s, std::size_t) {
  tag(w_, ValueType::String);
  w_.string(s);
}

void FieldWriter::operator()(const std::int32_t& v) {
  tag(w_, ValueType::Int32);
  w_.svarint(v);
}

void FieldWriter::operator()(const std::int64_t& v) {
  tag(w_, ValueType::Int64);
  w_.svarint(v);
}

void FieldWriter::operator()(const double& v) {
  tag(w_, ValueType::Double);
  w_.f64(v);
}

void FieldWriter::operator()(const bool& v) {
  tag(w_, ValueType::Bool);
  w_.u8(v ? 1 : 0);
}

// An absent value still takes up a field, as a null, because the reader identifies fields by their
// position.
void FieldWriter::operator()(const std::optional<bool>& v) {
  if (v) {
    (*this)(*v);
  } else {
    tag(w_, ValueType::Null);
  }
}

void FieldWriter::operator()(const Value& v) {
  w_.value(v);
}

void FieldWriter::operator()(const Vector3& v) {
  tag(w_, ValueType::Vector3);
  w_.f32(v.x), w_.f32(v.y), w_.f32(v.z);
}

void FieldWriter::operator()(const Quaternion& v) {
  tag(w_, ValueType::Quaternion);
  w_.f32(v.x), w_.f32(v.y), w_.f32(v.z), w_.f32(v.w);
}

// Keys carry a string tag here, unlike in Writer::properties, so the table is an ordinary
// dictionary that Reader::skip can pass over.
void FieldWriter::operator()(const Properties& table) {
  tag(w_, ValueType::Dict);
  w_.varint(table.size());
  for (const auto& [key, value] : table) {
    tag(w_, ValueType::String);
    w_.string(key);
    w_.value(value);
  }
}

void FieldWriter::operator()(const std::optional<Properties>& table) {
  if (table) {
    (*this)(*table);
  } else {
    tag(w_, ValueType::Null);
  }
}

void FieldWriter::operator()(const std::vector<std::string>& list, std::size_t, std::size_t) {
  tag(w_, ValueType::Array);
  w_.varint(list.size());
  for (const auto& s : list) {
    tag(w_, ValueType::String);
    w_.string(s);
  }
}

void FieldWriter::operator()(const std::vector<ViewOwner>& pairs) {
  tag(w_, ValueType::Array);
  w_.varint(pairs.size() * 2);
  for (const auto& [view, owner] : pairs) {
    (*this)(view);
    (*this)(owner);
  }
}

// ------------------------------------------------------------------ FieldReader

FieldReader::FieldReader(Reader& r, std::size_t depth) : r_(r), depth_(depth) {
  if (!r_.within(depth_) || r_.u8() != static_cast<std::uint8_t>(ValueType::Array) ||
      !r_.count(remaining_))
    fail();
}

FieldReader::FieldReader(Reader& r, std::size_t depth, Body) : r_(r), depth_(depth) {
  if (!r_.count(remaining_)) fail();
}

// Gate for a tagged field. It fails when the fields have run out, so a message with too few of
// them is malformed and not filled up with defaults. The field is counted off only when its tag
// matches. Fields sit at depth_ + 1, one level below the array.
bool FieldReader::take(ValueType type) {
  if (ok_ && remaining_ > 0 && r_.within(depth_ + 1) &&
      r_.u8() == static_cast<std::uint8_t>(type) && r_.ok()) {
    --remaining_;
    return true;
  }
  fail();
  return false;
}

void FieldReader::operator()(std::string& s, std::size_t maxLength) {
  if (!take(ValueType::String)) return;
  // Read with the reader's wide limit, not maxLength, so an overlong text is still consumed and
  // the fields after it can be parsed; it ends as Invalid instead of Malformed.
  const std::string_view text = r_.string(r_.limits().maxStringBytes);
  if (!r_.ok()) return fail();
  if (text.size() > maxLength) invalid_ = true;
  s.assign(text);
}

void FieldReader::operator()(std::int32_t& v) {
  if (take(ValueType::Int32)) v = r_.i32();
  if (!r_.ok()) fail();
}

void FieldReader::operator()(std::int64_t& v) {
  if (take(ValueType::Int64)) v = r_.svarint();
  if (!r_.ok()) fail();
}

void FieldReader::operator()(double& v) {
  if (take(ValueType::Double)) v = r_.f64();
  if (!r_.ok()) fail();
}

void FieldReader::operator()(bool& v) {
  if (!take(ValueType::Bool)) return;
  const std::uint8_t b = r_.u8();
  if (!r_.ok() || b > 1) return fail();
  v = b == 1;
}

// take() consumes the tag even when it does not match, so it cannot be used to try null first and
// bool second.
void FieldReader::operator()(std::optional<bool>& v) {
  if (!ok_ || remaining_ == 0) return fail();
  // A null or a bool: look at the tag without taking it.
  const auto rest = r_.rest();
  if (!rest.empty() && rest[0] == static_cast<std::uint8_t>(ValueType::Null)) {
    take(ValueType::Null);
    v.reset();
    return;
  }
  bool b = false;
  (*this)(b);
  v = b;
}

void FieldReader::operator()(Value& v) {
  if (!ok_ || remaining_ == 0) return fail();
  // Any tag is accepted here, so the field is counted off by hand instead of through take().
  --remaining_;
  if (!r_.value(v, depth_ + 1)) fail();
}

void FieldReader::operator()(Vector3& v) {
  if (!take(ValueType::Vector3)) return;
  v.x = r_.f32(), v.y = r_.f32(), v.z = r_.f32();
  if (!r_.ok()) fail();
}

void FieldReader::operator()(Quaternion& v) {
  if (!take(ValueType::Quaternion)) return;
  v.x = r_.f32(), v.y = r_.f32(), v.z = r_.f32(), v.w = r_.f32();
  if (!r_.ok()) fail();
}

// Reads the pairs that follow the dictionary tag. Too many pairs, or an empty or overlong key,
// only set invalid_ and parsing goes on, while a key that is not a string or a bad value returns
// false. depth is the table's own level: for an outermost array at depth 0 the table is at 1 and
// its entries at 2. A repeated key keeps its last value.
bool FieldReader::readTable(Properties& table, std::size_t depth) {
  std::uint64_t n = 0;
  if (!r_.count(n)) return false;
  if (n > ProtocolLimits::kMaxPropertiesPerTable) invalid_ = true;
  for (std::uint64_t i = 0; i < n; ++i) {
    // Keys are strings; the entries sit one level below the table.
    if (!r_.within(depth + 1) || r_.u8() != static_cast<std::uint8_t>(ValueType::String))
      return false;
    const std::string_view key = r_.string(r_.limits().maxStringBytes);
    Value value;
    if (!r_.ok() || !r_.value(value, depth + 1)) return false;
    if (key.empty() || key.size() > ProtocolLimits::kMaxPropertyKeyLength) invalid_ = true;
    table.insert_or_assign(std::string(key), std::move(value));
  }
  return true;
}

void FieldReader::operator()(Properties& table) {
  if (!take(ValueType::Dict) || !readTable(table, depth_ + 1)) fail();
}

void FieldReader::operator()(std::optional<Properties>& table) {
  if (!ok_ || remaining_ == 0) return fail();
  const auto rest = r_.rest();
  if (!rest.empty() && rest[0] == static_cast<std::uint8_t>(ValueType::Null)) {
    take(ValueType::Null);
    table.reset();
    return;
  }
  table.emplace();
  (*this)(*table);
}

void FieldReader::operator()(std::vector<std::string>& list, std::size_t maxCount,
                             std::size_t maxLength) {
  std::uint64_t n = 0;
  if (!take(ValueType::Array) || !r_.count(n)) return fail();
  if (n > maxCount) invalid_ = true;
  list.clear();
  // n has passed count(), which bounds this allocation by the reader's limits and the bytes left;
  // exceeding maxCount does not stop it.
  list.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!r_.within(depth_ + 2) || r_.u8() != static_cast<std::uint8_t>(ValueType::String))
      return fail();
    const std::string_view s = r_.string(r_.limits().maxStringBytes);
    if (!r_.ok()) return fail();
    if (s.size() > maxLength) invalid_ = true;
    list.emplace_back(s);
  }
}

void FieldReader::operator()(std::vector<ViewOwner>& pairs) {
  std::uint64_t n = 0;
  // An odd count would leave a view without its owner, since pairs travel as one flat list: three
  // pairs are six elements.
  if (!take(ValueType::Array) || !r_.count(n) || n % 2 != 0) return fail();
  pairs.clear();
  pairs.reserve(n / 2);
  for (std::uint64_t i = 0; i < n; i += 2) {
    std::int32_t v[2] = {0, 0};
    for (std::int32_t& x : v) {
      if (!r_.within(depth_ + 2) || r_.u8() != static_cast<std::uint8_t>(ValueType::Int32))
        return fail();
      x = r_.i32();
    }
    if (!r_.ok()) return fail();
    pairs.emplace_back(v[0], v[1]);
  }
}

// Steps over fields the caller did not read, which lets a sender append fields without breaking
// readers that do not know them. They are still checked, so a broken extra field fails the
// message. Call it after the last known field and before result().
void FieldReader::finish() {
  for (; ok_ && remaining_ > 0; --remaining_)
    if (!r_.skip(depth_ + 1)) fail();
}

// A parse failure outranks a broken limit: once reading has stopped, invalid_ reflects only part
// of the message.
DecodeResult FieldReader::result() const {
  if (!ok_ || !r_.ok()) return DecodeResult::Malformed;
  return invalid_ ? DecodeResult::Invalid : DecodeResult::Ok;
}

// ------------------------------------------------------------------ header

void writeHeader(std::vector<std::uint8_t>& out, Op op) {
  out.push_back(kProtocolVersion);
  out.push_back(static_cast<std::uint8_t>(op));
}

// op is set even when this returns false, and the cast does not check that the number names a
// known Op.
bool readHeader(Reader& reader, Op& op) {
  const std::uint8_t version = reader.u8();
  op = static_cast<Op>(reader.u8());
  return reader.ok() && version == kProtocolVersion;
}

// ------------------------------------------------------------------ frequent messages

namespace {

// Fixed layouts allow no trailing bytes, unlike the extra fields that FieldReader::finish skips.
DecodeResult ended(const Reader& r) {
  return r.ok() && r.atEnd() ? DecodeResult::Ok : DecodeResult::Malformed;
}

}  // namespace

void encodeTo(std::vector<std::uint8_t>& out, const msg::Ping& m) {
  writeHeader(out, Op::Ping);
  Writer(out).f64(m.clientTime);
}

DecodeResult decode(Reader& r, msg::Ping& m) {
  m.clientTime = r.f64();
  return ended(r);
}

void encodeTo(std::vector<std::uint8_t>& out, const msg::Pong& m) {
  writeHeader(out, Op::Pong);
  Writer w(out);
  w.f64(m.clientTime);
  w.f64(m.serverTime);
}

DecodeResult decode(Reader& r, msg::Pong& m) {
  m.clientTime = r.f64();
  m.serverTime = r.f64();
  return ended(r);
}

// The arguments are written just as Writer::value would write an array, so their bytes can be
// lifted out with skipValue and handed to encodeRpcCall.
void encodeRpc(std::vector<std::uint8_t>& out, std::int32_t viewId, RpcTarget target,
               std::int32_t targetActor, std::string_view method, const ValueArray& args) {
  writeHeader(out, Op::Rpc);
  Writer w(out);
  w.svarint(viewId);
  w.u8(static_cast<std::uint8_t>(target));
  w.svarint(targetActor);
  w.string(method);
  w.u8(static_cast<std::uint8_t>(ValueType::Array));
  w.varint(args.size());
  for (const auto& a : args) w.value(a);
}

// The arguments are checked but not built; m.args keeps their encoded bytes. viewId is read at 64
// bits, so an id beyond int32 is not malformed here, and the method name is held to the reader's
// string limit, not to kMaxMethodLength.
DecodeResult decode(Reader& r, msg::Rpc& m) {
  m.viewId = r.svarint();
  m.target = r.u8();
  m.targetActor = r.i32();
  m.method = r.string(r.limits().maxStringBytes);
  m.args = r.skipValue();
  if (ended(r) != DecodeResult::Ok || m.args.empty() ||
      m.args[0] != static_cast<std::uint8_t>(ValueType::Array))
    return DecodeResult::Malformed;
  return DecodeResult::Ok;
}

// encodedArgs must be one complete encoded array: it is copied unchecked, and the decoder refuses
// another type or trailing bytes.
void encodeRpcCall(std::vector<std::uint8_t>& out, std::int32_t senderActor, double serverTime,
                   std::int32_t viewId, std::string_view method,
                   std::span<const std::uint8_t> encodedArgs) {
  writeHeader(out, Op::RpcCall);
  Writer w(out);
  w.svarint(senderActor);
  w.f64(serverTime);
  w.svarint(viewId);
  w.string(method);
  w.raw(encodedArgs);
}

DecodeResult decode(Reader& r, msg::RpcCall& m) {
  m.senderActor = r.i32();
  m.serverTime = r.f64();
  m.viewId = r.i32();
  const std::string_view method = r.string(ProtocolLimits::kMaxMethodLength);
  Value args;
  if (!r.ok() || !r.value(args) || !args.is<ValueArray>()) return DecodeResult::Malformed;
  m.method.assign(method);
  m.args = std::move(*args.get<ValueArray>());
  return ended(r);
}

void encodeRaiseEvent(std::vector<std::uint8_t>& out, std::uint8_t code, ReceiverGroup receivers,
                      bool reliable, std::span<const int> targetActors, const Value& payload) {
  writeHeader(out, Op::RaiseEvent);
  Writer w(out);
  w.u8(code);
  w.u8(static_cast<std::uint8_t>(receivers));
  w.u8(reliable ? 1 : 0);
  w.varint(targetActors.size());
  for (int actor : targetActors) w.svarint(actor);
  w.value(payload);
}

DecodeResult decode(Reader& r, msg::RaiseEvent& m) {
  m.code = r.u8();
  m.receivers = r.u8();
  const std::uint8_t reliable = r.u8();
  const std::uint64_t count = r.varint();
  // Every target takes a byte at least; a count beyond them is a lie.
  if (!r.ok() || reliable > 1 || count > r.remaining() || count > r.limits().maxContainerElements)
    return DecodeResult::Malformed;
  m.reliable = reliable == 1;
  m.targetCount = count;
  // Targets beyond the slots are still read, or the payload would start at the wrong byte. With 3
  // slots and 5 targets, targetCount is 5, the first 3 are stored and the result is Invalid.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::int32_t actor = r.i32();
    if (i < m.targets.size()) m.targets[i] = actor;
  }
  m.payload = r.skipValue();
  if (ended(r) != DecodeResult::Ok) return DecodeResult::Malformed;
  return count > m.targets.size() ? DecodeResult::Invalid : DecodeResult::Ok;
}

void encodeEvent(std::vector<std::uint8_t>& out, std::int32_t senderActor, std::uint8_t code,
                 std::span<const std::uint8_t> encodedPayload) {
  writeHeader(out, Op::Event);
  Writer w(out);
  w.svarint(senderActor);
  w.u8(code);
  w.raw(encodedPayload);
}

DecodeResult decode(Reader& r, msg::Event& m) {
  m.senderActor = r.i32();
  m.code = r.u8();
  if (!r.ok() || !r.value(m.payload)) return DecodeResult::Malformed;
  return ended(r);
}

// Adds one view to a body that several calls may build up. The count later given to
// encodeSerialize must equal the number of calls, because the body itself does not say how many
// views it holds.
void appendViewState(std::vector<std::uint8_t>& body, std::int32_t viewId,
                     const ValueArray& state) {
  Writer w(body);
  w.svarint(viewId);
  w.u8(static_cast<std::uint8_t>(ValueType::Array));
  w.varint(state.size());
  for (const auto& v : state) w.value(v);
}

void encodeSerialize(std::vector<std::uint8_t>& out, std::uint64_t sequence, std::size_t count,
                     std::span<const std::uint8_t> body) {
  writeHeader(out, Op::Serialize);
  Writer w(out);
  w.varint(sequence);
  w.varint(count);
  w.raw(body);
}

// Walks the views to check them but builds none, and keeps the whole run as m.body, ready for
// encodeSerialized. With 9 bytes left, a count of 5 is refused before the loop, as 9 / 2 is 4.
// Views beyond the slots are checked without storing their ids, and the result is Invalid.
DecodeResult decode(Reader& r, msg::Serialize& m) {
  m.sequence = r.varint();
  const std::uint64_t count = r.varint();
  // Every view takes two bytes at least.
  if (!r.ok() || count > r.remaining() / 2) return DecodeResult::Malformed;
  m.count = count;
  const std::size_t bodyStart = r.position();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::int64_t view = r.svarint();
    if (i < m.views.size()) m.views[i] = view;
    const auto state = r.skipValue();
    if (!r.ok() || state.empty() || state[0] != static_cast<std::uint8_t>(ValueType::Array))
      return DecodeResult::Malformed;
  }
  m.body = r.consumedSince(bodyStart);
  if (ended(r) != DecodeResult::Ok) return DecodeResult::Malformed;
  return count > m.views.size() ? DecodeResult::Invalid : DecodeResult::Ok;
}

void encodeSerialized(std::vector<std::uint8_t>& out, std::int32_t senderActor, double serverTime,
                      std::uint64_t sequence, std::size_t count,
                      std::span<const std::uint8_t> body) {
  writeHeader(out, Op::Serialized);
  Writer w(out);
  w.svarint(senderActor);
  w.f64(serverTime);
  w.varint(sequence);
  w.varint(count);
  w.raw(body);
}

DecodeResult decode(Reader& r, msg::Serialized& m) {
  m.senderActor = r.i32();
  m.serverTime = r.f64();
  m.sequence = r.varint();
  const std::uint64_t count = r.varint();
  // Checked before resize, so a declared count cannot force a large allocation. Too many views is
  // Malformed here, where decoding a Serialize reports Invalid.
  if (!r.ok() || count > ProtocolLimits::kMaxViewsPerSerialize) return DecodeResult::Malformed;
  m.views.resize(count);
  for (auto& view : m.views) {
    view.viewId = r.i32();
    Value state;
    if (!r.ok() || !r.value(state) || !state.is<ValueArray>()) return DecodeResult::Malformed;
    view.state = std::move(*state.get<ValueArray>());
  }
  return ended(r);
}

}  // namespace kh::relay
