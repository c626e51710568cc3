#include "relay/directory/redis/redis_room_directory.h"

#include <hiredis/hiredis.h>

#include <sys/time.h>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "relay/wire/codec.h"

namespace kh::relay {

namespace {

// Shared by every script. ARGV[1] is the key prefix. A listing travels in ARGV from `at` as:
// name, relay, active, members, capacity, max players, open, visible, lobby properties,
// matched properties, n, then n pairs of a listed key and its encoded value.
constexpr std::string_view kPrelude = R"lua(
local p = ARGV[1]
local F = {'relay', 'active', 'members', 'cap', 'max', 'open', 'visible', 'order', 'lobby',
           'matched'}
local function forget(name)
  redis.call('ZREM', p .. 'visible', name)
  redis.call('ZREM', p .. 'joinable', name)
end
-- The joinable rooms that list this value under this key: join-random looks only through those
-- of its first expected key.
local function byValue(field, value)
  return p .. 'by:' .. string.sub(field, 3) .. '=' .. value
end
local function unindexValues(key, name)
  local all = redis.call('HGETALL', key)
  for i = 1, #all, 2 do
    if string.sub(all[i], 1, 2) == 'm:' then redis.call('ZREM', byValue(all[i], all[i + 1]), name) end
  end
end
local function index(name, order, open, visible, members, cap)
  if visible == '1' then
    redis.call('ZADD', p .. 'visible', order, name)
  else
    redis.call('ZREM', p .. 'visible', name)
  end
  if open == '1' and visible == '1' and tonumber(members) < tonumber(cap) then
    redis.call('ZADD', p .. 'joinable', order, name)
  else
    redis.call('ZREM', p .. 'joinable', name)
  end
end
local function write(at, order, lease)
  local name = ARGV[at]
  local key = p .. 'room:' .. name
  unindexValues(key, name)
  redis.call('DEL', key)
  redis.call('HSET', key, 'relay', ARGV[at + 1], 'active', ARGV[at + 2], 'members', ARGV[at + 3],
             'cap', ARGV[at + 4], 'max', ARGV[at + 5], 'open', ARGV[at + 6],
             'visible', ARGV[at + 7], 'lobby', ARGV[at + 8], 'matched', ARGV[at + 9],
             'order', order)
  local joinable = ARGV[at + 6] == '1' and ARGV[at + 7] == '1' and
                   tonumber(ARGV[at + 3]) < tonumber(ARGV[at + 4])
  for i = 1, tonumber(ARGV[at + 10]) do
    local field, value = 'm:' .. ARGV[at + 9 + 2 * i], ARGV[at + 10 + 2 * i]
    redis.call('HSET', key, field, value)
    if joinable then redis.call('ZADD', byValue(field, value), order, name) end
  end
  redis.call('PEXPIRE', key, lease)
  index(name, order, ARGV[at + 6], ARGV[at + 7], ARGV[at + 3], ARGV[at + 4])
end
)lua";

// ARGV: prefix, lease, listing. {1, order} when claimed, else {0, the holder's fields}.
constexpr std::string_view kClaim = R"lua(
local key = p .. 'room:' .. ARGV[3]
if redis.call('EXISTS', key) == 1 then return {0, redis.call('HMGET', key, unpack(F))} end
local order = redis.call('INCR', p .. 'order')
write(3, order, ARGV[2])
return {1, order}
)lua";

// ARGV: prefix, lease, listing of this relay. Writes it (again, when the store lost it) unless
// another relay holds the name: its order, or 0.
constexpr std::string_view kUpdate = R"lua(
local key = p .. 'room:' .. ARGV[3]
local held = redis.call('HMGET', key, 'relay', 'order')
local order
if held[1] then
  if held[1] ~= ARGV[4] then return 0 end
  order = held[2]
else
  order = redis.call('INCR', p .. 'order')
end
write(3, order, ARGV[2])
return tonumber(order)
)lua";

// ARGV: prefix, name, relay.
constexpr std::string_view kRelease = R"lua(
local key = p .. 'room:' .. ARGV[2]
if redis.call('HGET', key, 'relay') == ARGV[3] then
  unindexValues(key, ARGV[2])
  redis.call('DEL', key)
  forget(ARGV[2])
end
return 1
)lua";

// ARGV: prefix, lease, expected max players, n, n pairs of an expected key and its encoded
// value, then '1' and the listing to claim when nothing fits, or '0'.
constexpr std::string_view kMatch = R"lua(
local expectedMax = tonumber(ARGV[3])
local n = tonumber(ARGV[4])
-- One read per candidate: its state and the values it lists under the expected keys.
local wanted = {'relay', 'open', 'visible', 'members', 'cap', 'max'}
for i = 1, n do wanted[6 + i] = 'm:' .. ARGV[3 + 2 * i] end
local scanned = p .. 'joinable'
if n > 0 then scanned = byValue(wanted[7], ARGV[6]) end
for _, name in ipairs(redis.call('ZRANGE', scanned, 0, -1)) do
  local key = p .. 'room:' .. name
  local r = redis.call('HMGET', key, unpack(wanted))
  if not r[1] then
    forget(name)
    redis.call('ZREM', scanned, name)
  elseif n > 0 and r[7] ~= ARGV[6] then
    redis.call('ZREM', scanned, name)  -- listed under that value no more
  elseif r[2] == '1' and r[3] == '1' and tonumber(r[4]) < tonumber(r[5]) then
    local fits = expectedMax == 0 or tonumber(r[6]) == expectedMax
    local i = 1
    while fits and i <= n do
      if r[6 + i] ~= ARGV[4 + 2 * i] then fits = false end
      i = i + 1
    end
    if fits then
      local members = redis.call('HINCRBY', key, 'members', 1)
      if members >= tonumber(r[5]) then
        redis.call('ZREM', p .. 'joinable', name)
        unindexValues(key, name)
      end
      return {'found', name, redis.call('HMGET', key, unpack(F))}
    end
  else
    redis.call('ZREM', p .. 'joinable', name)
    unindexValues(key, name)
  end
end
local at = 5 + 2 * n
if ARGV[at] ~= '1' then return {'none'} end
local name = ARGV[at + 1]
local key = p .. 'room:' .. name
if redis.call('EXISTS', key) == 1 then
  return {'taken', name, redis.call('HMGET', key, unpack(F))}
end
local order = redis.call('INCR', p .. 'order')
write(at + 1, order, ARGV[2])
return {'created', name, order}
)lua";

// ARGV: prefix, limit. Name and fields of the visible rooms, oldest first.
constexpr std::string_view kList = R"lua(
local limit = tonumber(ARGV[2])
local out = {}
for _, name in ipairs(redis.call('ZRANGE', p .. 'visible', 0, -1)) do
  if #out >= 2 * limit then break end
  local r = redis.call('HMGET', p .. 'room:' .. name, unpack(F))
  if not r[1] then
    forget(name)
  else
    out[#out + 1] = name
    out[#out + 1] = r
  end
end
return out
)lua";

std::string script(std::string_view body) {
  std::string text(kPrelude);
  text += body;
  return text;
}

const std::string& claimScript() {
  static const std::string text = script(kClaim);
  return text;
}
const std::string& updateScript() {
  static const std::string text = script(kUpdate);
  return text;
}
const std::string& releaseScript() {
  static const std::string text = script(kRelease);
  return text;
}
const std::string& matchScript() {
  static const std::string text = script(kMatch);
  return text;
}
const std::string& listScript() {
  static const std::string text = script(kList);
  return text;
}

std::string bytesOf(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string encodedTable(const Properties& table) {
  std::vector<std::uint8_t> out;
  Writer(out).properties(table);
  return bytesOf(out);
}

bool decodeTable(const redisReply* field, Properties& out) {
  if (field->type != REDIS_REPLY_STRING) return false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(field->str);
  Reader reader(std::span(data, field->len));
  return reader.properties(out, ProtocolLimits::kMaxPropertyKeyLength) && reader.atEnd();
}

template <class T>
bool numberOf(const redisReply* field, T& out) {
  if (field->type == REDIS_REPLY_INTEGER) {
    out = static_cast<T>(field->integer);
    return true;
  }
  if (field->type != REDIS_REPLY_STRING) return false;
  const char* end = field->str + field->len;
  auto [at, error] = std::from_chars(field->str, end, out);
  return error == std::errc() && at == end;
}

bool flagOf(const redisReply* field, bool& out) {
  int value = 0;
  if (!numberOf(field, value) || (value != 0 && value != 1)) return false;
  out = value == 1;
  return true;
}

std::string stringOf(const redisReply* reply) {
  if (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS) return {};
  return std::string(reply->str, reply->len);
}

timeval timevalOf(double seconds) {
  timeval tv{};
  const double whole = std::floor(seconds);
  tv.tv_sec = static_cast<time_t>(whole);
  tv.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6);
  return tv;
}

}  // namespace

std::optional<RedisDirectoryOptions> parseRedisUrl(std::string_view url, std::string& error) {
  constexpr std::string_view scheme = "redis://";
  if (!url.starts_with(scheme)) {
    error = "a directory is named redis://HOST:PORT";
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  RedisDirectoryOptions options;
  if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
    constexpr std::string_view lease = "lease_ms=";
    const std::string_view value = rest.substr(query + 1);
    int ms = 0;
    const char* end = value.data() + value.size();
    auto [at, failure] = value.starts_with(lease)
                             ? std::from_chars(value.data() + lease.size(), end, ms)
                             : std::from_chars_result{value.data(), std::errc::invalid_argument};
    if (failure != std::errc() || at != end || ms < 100 || ms > 600000) {
      error = "the directory's only setting is lease_ms, from 100 to 600000";
      return std::nullopt;
    }
    options.leaseSeconds = ms / 1000.0;
    rest = rest.substr(0, query);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const std::size_t colon = rest.rfind(':');
  std::string_view host = colon == std::string_view::npos ? rest : rest.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    int value = 0;
    auto [at, failure] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (failure != std::errc() || at != port.data() + port.size() || value < 1 || value > 65535) {
      error = "the directory's port is not a number from 1 to 65535";
      return std::nullopt;
    }
    options.port = value;
  }
  if (host.empty() || host.find_first_of("/@?# ") != std::string_view::npos) {
    error = "the directory's host is missing or not a plain host name";
    return std::nullopt;
  }
  options.host = std::string(host);
  return options;
}

void RedisRoomDirectory::ReplyFree::operator()(redisReply* reply) const {
  freeReplyObject(reply);
}

RedisRoomDirectory::RedisRoomDirectory(RedisDirectoryOptions options)
    : options_(std::move(options)) {
  reach();
}

RedisRoomDirectory::~RedisRoomDirectory() {
  // The rooms go with the relay; a relay that is killed leaves them to the lease.
  if (context_) {
    for (const auto& [name, room] : mine_) dirty_.insert(name);
    mine_.clear();
    flush();
  }
  lose();
}

bool RedisRoomDirectory::reach() {
  if (context_) return true;
  retryAt_ = now_ + options_.retrySeconds;
  redisContext* context = redisConnectWithTimeout(options_.host.c_str(), options_.port,
                                                  timevalOf(options_.timeoutSeconds));
  if (!context || context->err) {
    if (context) redisFree(context);
    return false;
  }
  redisSetTimeout(context, timevalOf(options_.timeoutSeconds));
  context_ = context;
  ++counters_.connects;
  // Whatever the store kept of ours may be gone: every room is listed again.
  for (const auto& [name, room] : mine_) dirty_.insert(name);
  renewAt_ = now_ + options_.leaseSeconds / 3;
  flush();
  return context_ != nullptr;
}

void RedisRoomDirectory::lose() {
  if (!context_) return;
  redisFree(context_);
  context_ = nullptr;
  retryAt_ = now_ + options_.retrySeconds;
  others_.clear();
  listedDigest_.clear();
  ++version_;
}

void RedisRoomDirectory::append(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  for (const auto& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data());
}

RedisRoomDirectory::Reply RedisRoomDirectory::next() {
  void* raw = nullptr;
  if (redisGetReply(context_, &raw) != REDIS_OK || !raw) {
    if (raw) freeReplyObject(raw);
    ++counters_.failures;
    lose();
    return nullptr;
  }
  Reply reply(static_cast<redisReply*>(raw));
  if (reply->type == REDIS_REPLY_ERROR) {
    // The store answered but would not run it (out of memory, read-only): as good as lost.
    ++counters_.failures;
    lose();
    return nullptr;
  }
  return reply;
}

RedisRoomDirectory::Reply RedisRoomDirectory::call(const std::vector<std::string>& args) {
  if (!context_) return nullptr;
  // The changes waiting go in the same round trip, ahead of the call.
  const std::vector<std::string> written = appendChanges();
  append(args);
  ++counters_.calls;
  if (!readChanges(written)) return nullptr;
  return next();
}

void RedisRoomDirectory::appendListing(std::vector<std::string>& args,
                                       const RoomListing& room) const {
  args.push_back(room.name);
  args.push_back(options_.relayAddress);
  args.push_back(std::to_string(room.activePlayers));
  args.push_back(std::to_string(room.members));
  args.push_back(std::to_string(room.capacity));
  args.push_back(std::to_string(room.maxPlayers));
  args.push_back(room.open ? "1" : "0");
  args.push_back(room.visible ? "1" : "0");
  args.push_back(encodedTable(room.lobbyProperties));
  args.push_back(encodedTable(room.matchedProperties));
  args.push_back(std::to_string(room.lobbyProperties.size() + room.matchedProperties.size()));
  for (const Properties* table : {&room.lobbyProperties, &room.matchedProperties}) {
    for (const auto& [key, value] : *table) {
      args.push_back(key);
      args.push_back(bytesOf(encodeValue(value)));
    }
  }
}

// fields: the reply of HMGET in the order of the scripts' F.
std::optional<RoomListing> RedisRoomDirectory::listingFrom(const std::string& name,
                                                           const redisReply* fields) const {
  if (!fields || fields->type != REDIS_REPLY_ARRAY || fields->elements != 10) return std::nullopt;
  redisReply* const* f = fields->element;
  RoomListing room;
  room.name = name;
  room.relay = stringOf(f[0]);
  const bool read =
      !room.relay.empty() && numberOf(f[1], room.activePlayers) && numberOf(f[2], room.members) &&
      numberOf(f[3], room.capacity) && numberOf(f[4], room.maxPlayers) && flagOf(f[5], room.open) &&
      flagOf(f[6], room.visible) && numberOf(f[7], room.order) &&
      decodeTable(f[8], room.lobbyProperties) && decodeTable(f[9], room.matchedProperties);
  // A listing the store holds but this relay cannot read is as good as none.
  if (!read || name.empty() || name.size() > ProtocolLimits::kMaxNameLength ||
      room.relay.size() > ProtocolLimits::kMaxAddressLength)
    return std::nullopt;
  return room;
}

std::vector<std::string> RedisRoomDirectory::appendChanges() {
  std::vector<std::string> names(dirty_.begin(), dirty_.end());
  dirty_.clear();
  const std::string lease = std::to_string(std::llround(options_.leaseSeconds * 1000));
  for (const auto& name : names) {
    auto it = mine_.find(name);
    if (it == mine_.end()) {
      append({"EVAL", releaseScript(), "0", options_.keyPrefix, name, options_.relayAddress});
    } else {
      std::vector<std::string> args = {"EVAL", updateScript(), "0", options_.keyPrefix, lease};
      appendListing(args, it->second);
      append(args);
    }
  }
  return names;
}

bool RedisRoomDirectory::readChanges(const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    Reply reply = next();
    if (!reply) {
      // Told again once the store is back.
      for (std::size_t j = i; j < names.size(); ++j) dirty_.insert(names[j]);
      return false;
    }
    auto it = mine_.find(names[i]);
    if (it == mine_.end() || reply->type != REDIS_REPLY_INTEGER) continue;
    if (reply->integer == 0) {
      ++counters_.conflicts;  // held by another relay: the room is served here, unlisted
    } else {
      it->second.order = static_cast<std::uint64_t>(reply->integer);
    }
  }
  return true;
}

void RedisRoomDirectory::flush() {
  if (dirty_.empty() || !context_) return;
  const std::vector<std::string> written = appendChanges();
  ++counters_.calls;
  readChanges(written);
}

ClaimOutcome RedisRoomDirectory::claim(const RoomListing& room) {
  if (auto it = mine_.find(room.name); it != mine_.end()) return {false, it->second};
  RoomListing mine = room;
  mine.relay = options_.relayAddress;
  if (context_) {
    std::vector<std::string> args = {"EVAL", claimScript(), "0", options_.keyPrefix,
                                     std::to_string(std::llround(options_.leaseSeconds * 1000))};
    appendListing(args, mine);
    Reply reply = call(args);
    if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2) {
      std::int64_t claimed = 0;
      numberOf(reply->element[0], claimed);
      if (claimed == 0) {
        if (auto holder = listingFrom(room.name, reply->element[1])) return {false, *holder};
        return {false, mine};  // held, by a listing this relay cannot read
      }
      numberOf(reply->element[1], mine.order);
      ++version_;
      mine_.insert_or_assign(mine.name, std::move(mine));
      return {};
    }
  }
  // Without the store the room is made here, and listed once the store is back.
  mine.order = localOrder_++;
  dirty_.insert(mine.name);
  mine_.insert_or_assign(mine.name, std::move(mine));
  ++version_;
  return {};
}

void RedisRoomDirectory::update(const RoomListing& room) {
  auto it = mine_.find(room.name);
  if (it == mine_.end()) return;
  const std::uint64_t order = it->second.order;
  it->second = room;
  it->second.relay = options_.relayAddress;
  it->second.order = order;
  dirty_.insert(room.name);
  ++version_;
}

void RedisRoomDirectory::release(const std::string& name) {
  mine_.erase(name);
  // A listing of ours left from an earlier run goes too: the release checks the relay.
  dirty_.insert(name);
  ++version_;
}

std::optional<RoomListing> RedisRoomDirectory::find(const std::string& name) {
  if (auto it = mine_.find(name); it != mine_.end()) return it->second;
  if (!context_ || name.empty() || name.size() > ProtocolLimits::kMaxNameLength)
    return std::nullopt;
  Reply reply = call({"HMGET", options_.keyPrefix + "room:" + name, "relay", "active", "members",
                      "cap", "max", "open", "visible", "order", "lobby", "matched"});
  if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements == 0 ||
      reply->element[0]->type == REDIS_REPLY_NIL)
    return std::nullopt;
  return listingFrom(name, reply.get());
}

MatchOutcome RedisRoomDirectory::matchHere(const RoomQuery& query, const RoomListing* create) {
  RoomListing* best = nullptr;
  for (auto& [name, room] : mine_)
    if (room.joinable() && query.matches(room) && (!best || room.order < best->order)) best = &room;
  if (best) {
    ++best->members;
    return {MatchOutcome::Kind::Found, *best};
  }
  if (!create) return {};
  ClaimOutcome claimed = claim(*create);
  if (!claimed.claimed) return {MatchOutcome::Kind::NameTaken, claimed.holder};
  return {MatchOutcome::Kind::Created, mine_.at(create->name)};
}

MatchOutcome RedisRoomDirectory::match(const RoomQuery& query, const RoomListing* create) {
  if (!context_) return matchHere(query, create);
  if (create && mine_.count(create->name)) create = nullptr;  // the caller checks its own names
  std::vector<std::string> args = {"EVAL",
                                   matchScript(),
                                   "0",
                                   options_.keyPrefix,
                                   std::to_string(std::llround(options_.leaseSeconds * 1000)),
                                   std::to_string(query.expectedMaxPlayers),
                                   std::to_string(query.expected.size())};
  for (const auto& [key, value] : query.expected) {
    args.push_back(key);
    args.push_back(bytesOf(encodeValue(value)));
  }
  RoomListing mine;
  if (create) {
    mine = *create;
    mine.relay = options_.relayAddress;
    args.push_back("1");
    appendListing(args, mine);
  } else {
    args.push_back("0");
  }
  Reply reply = call(args);
  if (!reply) return matchHere(query, create);
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements == 0) return {};
  const std::string kind = stringOf(reply->element[0]);
  if (kind == "created" && reply->elements == 3) {
    numberOf(reply->element[2], mine.order);
    ++version_;
    const RoomListing& stored = mine_.insert_or_assign(mine.name, mine).first->second;
    return {MatchOutcome::Kind::Created, stored};
  }
  if ((kind == "found" || kind == "taken") && reply->elements == 3) {
    auto room = listingFrom(stringOf(reply->element[1]), reply->element[2]);
    if (!room) return {};
    if (kind == "found") {
      if (auto it = mine_.find(room->name); it != mine_.end()) ++it->second.members;
      return {MatchOutcome::Kind::Found, *room};
    }
    return {MatchOutcome::Kind::NameTaken, *room};
  }
  return {};
}

void RedisRoomDirectory::forEachVisible(std::size_t limit,
                                        const std::function<void(const RoomListing&)>& visit) {
  std::vector<const RoomListing*> rooms;
  rooms.reserve(others_.size() + mine_.size());
  for (const auto& room : others_) rooms.push_back(&room);
  for (const auto& [name, room] : mine_)
    if (room.visible) rooms.push_back(&room);
  std::sort(rooms.begin(), rooms.end(),
            [](const RoomListing* a, const RoomListing* b) { return a->order < b->order; });
  if (rooms.size() > limit) rooms.resize(limit);
  for (const RoomListing* room : rooms) visit(*room);
}

void RedisRoomDirectory::renew() {
  if (!context_ || mine_.empty()) return;
  const std::string lease = std::to_string(std::llround(options_.leaseSeconds * 1000));
  std::vector<std::string> names;
  names.reserve(mine_.size());
  for (const auto& [name, room] : mine_) {
    names.push_back(name);
    const std::string key = options_.keyPrefix + "room:" + name;
    const char* argv[] = {"PEXPIRE", key.data(), lease.data()};
    const std::size_t lengths[] = {7, key.size(), lease.size()};
    redisAppendCommandArgv(context_, 3, argv, lengths);
  }
  ++counters_.calls;
  for (const auto& name : names) {
    Reply reply = next();
    if (!reply) return;
    // Gone from the store (it restarted, or this relay stalled past its lease): listed again.
    if (reply->type == REDIS_REPLY_INTEGER && reply->integer == 0) {
      dirty_.insert(name);
      ++counters_.relisted;
    }
  }
  flush();
}

void RedisRoomDirectory::refreshList() {
  Reply reply = call({"EVAL", listScript(), "0", options_.keyPrefix, "500"});
  if (!reply || reply->type != REDIS_REPLY_ARRAY) return;
  std::vector<RoomListing> others;
  std::string digest;
  for (std::size_t i = 0; i + 1 < reply->elements; i += 2) {
    const std::string name = stringOf(reply->element[i]);
    auto room = listingFrom(name, reply->element[i + 1]);
    if (!room || room->relay == options_.relayAddress) continue;  // ours are known here
    digest += name;
    digest += '\0';
    digest += std::to_string(room->activePlayers) + ',' + std::to_string(room->members) + ',' +
              (room->open ? '1' : '0') + stringOf(reply->element[i + 1]->element[8]) + '\n';
    others.push_back(std::move(*room));
  }
  others_ = std::move(others);
  if (digest != listedDigest_) {
    listedDigest_ = std::move(digest);
    ++version_;
  }
}

void RedisRoomDirectory::tick(double now, bool listWanted) {
  now_ = std::max(now_, now);
  if (!context_) {
    if (now_ < retryAt_ || !reach()) return;
  }
  if (now_ >= renewAt_) {
    renewAt_ = now_ + options_.leaseSeconds / 3;
    renew();
  } else {
    flush();
  }
  if (context_ && listWanted && now_ - listedAt_ >= options_.listRefreshSeconds) {
    listedAt_ = now_;
    refreshList();
  }
}

}  // namespace kh::relay
