#include "relay/wire/protocol.h"

namespace kh::relay {

bool isBuffered(RpcTarget target) {
  return target == RpcTarget::AllBuffered || target == RpcTarget::OthersBuffered;
}

Value encodeProperties(const Properties& properties) {
  Dictionary entries;
  entries.reserve(properties.size());
  for (const auto& [key, value] : properties) entries.push_back({Value(key), value});
  return Value(std::move(entries));
}

bool decodeProperties(const Value& value, Properties& out) {
  const auto* entries = value.get<Dictionary>();
  if (!entries || entries->size() > ProtocolLimits::kMaxPropertiesPerTable) return false;
  for (const auto& entry : *entries) {
    const auto* key = entry.key.get<std::string>();
    if (!key || key->empty() || key->size() > ProtocolLimits::kMaxPropertyKeyLength) return false;
    out.insert_or_assign(*key, entry.value);
  }
  return true;
}

Value encodeRoomOptions(const RoomOptions& options) {
  ValueArray lobby;
  for (const auto& key : options.lobbyProperties) lobby.emplace_back(key);
  return Value(ValueArray{Value(std::int32_t{options.maxPlayers}),
                          Value(std::int32_t{options.playerTtlMs}),
                          Value(std::int32_t{options.emptyRoomTtlMs}), Value(options.isOpen),
                          Value(options.isVisible), Value(options.cleanupOnLeave),
                          encodeProperties(options.customProperties), Value(std::move(lobby))});
}

bool decodeRoomOptions(const Value& value, RoomOptions& out) {
  const auto* array = value.get<ValueArray>();
  if (!array) return false;
  Fields f(*array);
  out.maxPlayers = f.int32(0);
  out.playerTtlMs = f.int32(1);
  out.emptyRoomTtlMs = f.int32(2);
  out.isOpen = f.boolean(3);
  out.isVisible = f.boolean(4);
  out.cleanupOnLeave = f.boolean(5);
  if (!f.ok() || !decodeProperties(f.at(6), out.customProperties)) return false;
  const ValueArray& lobby = f.array(7);
  if (!f.ok() || lobby.size() > ProtocolLimits::kMaxPropertiesPerTable) return false;
  for (const auto& key : lobby) {
    const auto* s = key.get<std::string>();
    if (!s || s->size() > ProtocolLimits::kMaxPropertyKeyLength) return false;
    out.lobbyProperties.push_back(*s);
  }
  return out.maxPlayers >= 0 && out.maxPlayers <= 0xffff && out.emptyRoomTtlMs >= 0;
}

void writeFieldMessage(std::vector<std::uint8_t>& out, Op op, const ValueArray& fields) {
  Writer w(out);
  w.u8(kProtocolVersion);
  w.u8(static_cast<std::uint8_t>(op));
  // The body is one value: an array of the fields.
  w.u8(static_cast<std::uint8_t>(ValueType::Array));
  w.varint(fields.size());
  for (const auto& field : fields) w.value(field);
}

bool readHeader(Reader& reader, Op& op) {
  const std::uint8_t version = reader.u8();
  op = static_cast<Op>(reader.u8());
  return reader.ok() && version == kProtocolVersion;
}

namespace {
const Value kNull;
const ValueArray kEmptyArray;
}  // namespace

const Value& Fields::at(std::size_t i) {
  if (i >= fields_.size()) {
    ok_ = false;
    return kNull;
  }
  return fields_[i];
}

bool Fields::boolean(std::size_t i) {
  const auto* v = at(i).get<bool>();
  if (!v) return ok_ = false;
  return *v;
}

std::int32_t Fields::int32(std::size_t i) {
  const auto* v = at(i).get<std::int32_t>();
  if (!v) {
    ok_ = false;
    return 0;
  }
  return *v;
}

std::int64_t Fields::int64(std::size_t i) {
  const auto* v = at(i).get<std::int64_t>();
  if (!v) {
    ok_ = false;
    return 0;
  }
  return *v;
}

double Fields::float64(std::size_t i) {
  const auto* v = at(i).get<double>();
  if (!v) {
    ok_ = false;
    return 0;
  }
  return *v;
}

std::string Fields::string(std::size_t i, std::size_t maxLength) {
  const auto* v = at(i).get<std::string>();
  if (!v || v->size() > maxLength) {
    ok_ = false;
    return {};
  }
  return *v;
}

const ValueArray& Fields::array(std::size_t i) {
  const auto* v = at(i).get<ValueArray>();
  if (!v) {
    ok_ = false;
    return kEmptyArray;
  }
  return *v;
}

}  // namespace kh::relay
