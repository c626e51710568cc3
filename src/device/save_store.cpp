/*
 * Keeps typed values in memory per store file and mirrors each change to disk as a checksummed
 * JSON document. Loads and saves both pass through open(), which reads the file on first use, so
 * even a load can touch the disk, move a damaged file aside and report a problem. Two flags per
 * file steer the rest: `loaded` guards an unread file against being replaced, and `unwritten`
 * marks memory that is ahead of the disk. No member takes a lock, so use from several threads has
 * to be serialised by the caller.
 */
#include "device/save_store.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "device/atomic_file.h"

namespace kh::device {
namespace {

using nlohmann::json;

// Raising this makes read() treat existing files as corrupt: they are moved aside and none of
// their values load.
constexpr int kFormat = 1;
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

// Each entry names its type, so a float that happens to be whole stays a float.
json encode(const SaveStore::Value& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return {{"bool", v}};
        if constexpr (std::is_same_v<T, std::int32_t>) return {{"int", v}};
        // Widening a float to double is exact, so narrowing it again in decode() gives back the
        // same float.
        if constexpr (std::is_same_v<T, float>) return {{"float", static_cast<double>(v)}};
        if constexpr (std::is_same_v<T, std::string>) return {{"string", v}};
      },
      value);
}

// Turns one {"type": value} entry back into a value. It gives none for an unknown type name, a
// value that does not match its type name or a number out of range, and read() counts those as
// dropped.
std::optional<SaveStore::Value> decode(const json& entry) {
  if (!entry.is_object() || entry.size() != 1) return std::nullopt;
  const std::string& type = entry.begin().key();
  const json& value = entry.begin().value();
  if (type == "bool" && value.is_boolean()) return value.get<bool>();
  if (type == "int" && value.is_number_integer()) {
    // The unsigned check comes first because reading a huge unsigned number as int64 would wrap:
    // 18446744073709551615 would become -1 and pass the range test below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT32_MAX) return std::nullopt;
    const auto wide = value.get<std::int64_t>();
    if (wide < INT32_MIN || wide > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(wide);
  }
  if (type == "float" && value.is_number()) {
    const double wide = value.get<double>();
    // A number may be finite as a double and still too large for a float, such as 1e39. Whole
    // numbers are accepted here, so {"float": 1} loads as 1.0.
    if (!std::isfinite(static_cast<float>(wide))) return std::nullopt;
    return static_cast<float>(wide);
  }
  if (type == "string" && value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// The checksum covers the compact form of the values, which reading and writing both produce
// the same way (sorted keys, shortest round-trip numbers), so layout is free to change.
std::uint32_t checksumOf(const json& values) {
  return crc32(values.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string checksumText(std::uint32_t checksum) {
  // Eight hex digits and the terminator. The zero padding matters, since parseChecksum() takes
  // exactly eight characters: 0xfff is written as "00000fff".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", checksum);
  return text;
}

std::optional<std::uint32_t> parseChecksum(const json& field) {
  if (!field.is_string()) return std::nullopt;
  const auto& text = field.get_ref<const std::string&>();
  std::uint32_t checksum = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), checksum, 16);
  if (text.size() != 8 || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return checksum;
}

std::string displayName(std::string_view file) {
  return file.empty() ? std::string("(default)") : std::string(file);
}

}  // namespace

SaveStore::SaveStore(std::filesystem::path folder, ProblemHandler onProblem)
    : folder_(std::move(folder)), onProblem_(std::move(onProblem)) {}

SaveStore::~SaveStore() {
  flush();
}

// Also serves as the name check: open() takes an empty result as a refused name.
std::optional<std::filesystem::path> SaveStore::pathOf(std::string_view file) const {
  if (file.empty()) return folder_ / "store.json";
  // Named files can hold no '.', so "store.<name>.json" never meets "store.json".
  if (!isSafeFileStem(file)) return std::nullopt;
  return folder_ / ("store." + std::string(file) + ".json");
}

// Drops a problem already recorded with the same kind, file and detail, so a failure repeated at
// every use is logged and handed on once. The handler gets a reference into problems_, which holds
// only until the next problem is appended.
void SaveStore::report(SaveStoreProblem::Kind kind, std::string_view file, std::string detail) {
  for (const auto& seen : problems_) {
    if (seen.kind == kind && seen.file == file && seen.detail == detail) return;
  }
  spdlog::warn("save store {}: {}", displayName(file), detail);
  problems_.push_back({kind, std::string(file), std::move(detail)});
  if (onProblem_) onProblem_(problems_.back());
}

// Gives null only for a refused name. After a failed read the entry still comes back with `loaded`
// false, so callers must check that flag before they trust or change its values. The pointer stays
// good because map nodes do not move and entries are not erased.
SaveStore::StoreFile* SaveStore::open(std::string_view file) {
  auto it = files_.find(file);
  if (it == files_.end()) {
    if (!pathOf(file)) {
      report(SaveStoreProblem::Kind::InvalidFileName, file, "refused store file name");
      return nullptr;
    }
    it = files_.emplace(std::string(file), StoreFile{}).first;
  }
  // A file that failed to read is tried again at each use, so a passing error heals.
  if (!it->second.loaded) read(file, *pathOf(file), it->second);
  return &it->second;
}

void SaveStore::read(std::string_view file, const std::filesystem::path& path, StoreFile& store) {
  std::string text;
  std::string error;
  const ReadFileStatus status = readWholeFile(path, kMaxFileBytes, text, &error);
  if (status == ReadFileStatus::Failed) {
    // Not corrupt, only unread: the file stays as it is and nothing replaces it.
    report(SaveStoreProblem::Kind::ReadFailed, file,
           error + "; left in place, saves to it refused until it can be read");
    return;
  }
  // A missing file counts as loaded, with no values, so the first save may create it. An oversized
  // or damaged one counts too, since it is moved aside below.
  store.loaded = true;
  if (status == ReadFileStatus::Missing) return;

  std::string trouble;
  std::size_t dropped = 0;
  if (status == ReadFileStatus::TooLarge) {
    trouble = "file larger than the limit";
  } else {
    // With exceptions off, a syntax error gives a discarded value. That is not an object, so both
    // lookups below become end() and the format check catches it.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    const auto format = document.is_object() ? document.find("format") : document.end();
    const auto values = document.is_object() ? document.find("values") : document.end();
    if (format == document.end() || *format != kFormat || values == document.end() ||
        !values->is_object()) {
      trouble = "not a store file of a known format";
    } else {
      // Files written before checksums have none; they load as they are.
      if (const auto field = document.find("crc32"); field != document.end()) {
        const auto expected = parseChecksum(*field);
        // A mismatch does not stop loading: entries that still decode are kept below, and the
        // trouble text makes sure the damage is reported.
        if (!expected || *expected != checksumOf(*values)) {
          trouble = "checksum does not match, a value may have changed";
        }
      }
      for (const auto& [key, entry] : values->items()) {
        if (auto value = decode(entry); value && key.size() <= kMaxKeyBytes) {
          store.values.emplace(key, std::move(*value));
        } else {
          ++dropped;
        }
      }
      if (dropped > 0) {
        trouble +=
            (trouble.empty() ? "" : "; ") + std::to_string(dropped) + " malformed value(s) dropped";
      }
    }
  }
  if (trouble.empty()) return;

  // Keep the damaged file for inspection and write what was readable, so the next launch
  // neither reports it again nor mistakes it for good data.
  std::filesystem::path aside = path;
  aside += ".corrupt";
  std::error_code ec;
  // The rename must come before the write at the end, which would otherwise replace the damaged
  // original. An earlier .corrupt file of the same name is overwritten.
  std::filesystem::rename(path, aside, ec);
  report(SaveStoreProblem::Kind::CorruptFile, file,
         trouble + (ec ? "" : "; kept as " + aside.filename().string()) +
             "; its unreadable keys read as missing");
  // With nothing readable no file is written, and the next launch finds the store missing and
  // starts empty.
  if (!store.values.empty()) write(file, store);
}

// Writes the whole file from memory, not just the changed key. On failure memory keeps the newer
// values and `unwritten` stays set until a later write succeeds.
bool SaveStore::write(std::string_view file, StoreFile& store) {
  json values = json::object();
  for (const auto& [key, value] : store.values) values[key] = encode(value);
  // Taken before `values` is moved into the document on the next line; afterwards it would cover
  // an empty value.
  const std::string checksum = checksumText(checksumOf(values));
  const json document = {{"format", kFormat}, {"values", std::move(values)}, {"crc32", checksum}};
  std::string error;
  if (!writeFileAtomically(*pathOf(file), document.dump(1), error)) {
    store.unwritten = true;
    report(SaveStoreProblem::Kind::WriteFailed, file, error);
    return false;
  }
  store.unwritten = false;
  return true;
}

// Checks the name, then key and value, then whether the file could be read, and only then changes
// memory. A refused save leaves the stored value as it was, while a failed write leaves the new
// value in memory, so a load returns it although this gave false.
bool SaveStore::save(std::string_view key, Value value, std::string_view file) {
  StoreFile* store = open(file);
  if (!store) return false;
  std::string refusal;
  if (key.empty() || key.size() > kMaxKeyBytes || !isValidUtf8(key)) {
    refusal = "refused key (empty, longer than 256 bytes or not UTF-8)";
  } else if (const auto* text = std::get_if<std::string>(&value);
             text && (text->size() > kMaxStringBytes || !isValidUtf8(*text))) {
    refusal = "refused string value for a key (longer than 64 KiB or not UTF-8)";
  } else if (const auto* number = std::get_if<float>(&value); number && !std::isfinite(*number)) {
    refusal = "refused float value that is not finite";
  }
  if (!refusal.empty()) {
    report(SaveStoreProblem::Kind::InvalidValue, file, refusal);
    return false;
  }
  // Writing now would replace the unread file with only the keys saved since.
  if (!store->loaded) {
    report(SaveStoreProblem::Kind::ReadFailed, file, "save refused until the file can be read");
    return false;
  }
  auto it = store->values.find(key);
  // An equal value needs no write unless an earlier one failed, in which case saving it again is a
  // retry. Variants of different types are unequal, so replacing the bool true with the int 1 is
  // written.
  if (it != store->values.end() && it->second == value && !store->unwritten) return true;
  if (it == store->values.end()) {
    store->values.emplace(std::string(key), std::move(value));
  } else {
    it->second = std::move(value);
  }
  return write(file, *store);
}

// Points into the store itself, so a later save to the same key changes what the pointer shows.
// Null covers a refused name, an unread file and a missing key alike.
const SaveStore::Value* SaveStore::find(std::string_view key, std::string_view file) {
  StoreFile* store = open(file);
  if (!store || !store->loaded) return nullptr;
  auto it = store->values.find(key);
  return it == store->values.end() ? nullptr : &it->second;
}

bool SaveStore::saveBool(std::string_view key, bool value, std::string_view file) {
  return save(key, value, file);
}
bool SaveStore::saveInt(std::string_view key, std::int32_t value, std::string_view file) {
  return save(key, value, file);
}
bool SaveStore::saveFloat(std::string_view key, float value, std::string_view file) {
  return save(key, value, file);
}
bool SaveStore::saveString(std::string_view key, std::string_view value, std::string_view file) {
  return save(key, std::string(value), file);
}

bool SaveStore::loadBool(std::string_view key, bool fallback, std::string_view file) {
  const Value* value = find(key, file);
  const bool* typed = value ? std::get_if<bool>(value) : nullptr;
  return typed ? *typed : fallback;
}
std::int32_t SaveStore::loadInt(std::string_view key, std::int32_t fallback,
                                std::string_view file) {
  const Value* value = find(key, file);
  const std::int32_t* typed = value ? std::get_if<std::int32_t>(value) : nullptr;
  return typed ? *typed : fallback;
}
float SaveStore::loadFloat(std::string_view key, float fallback, std::string_view file) {
  const Value* value = find(key, file);
  const float* typed = value ? std::get_if<float>(value) : nullptr;
  return typed ? *typed : fallback;
}
std::string SaveStore::loadString(std::string_view key, std::string_view fallback,
                                  std::string_view file) {
  const Value* value = find(key, file);
  const std::string* typed = value ? std::get_if<std::string>(value) : nullptr;
  return typed ? *typed : std::string(fallback);
}

bool SaveStore::keyExists(std::string_view key, std::string_view file) {
  return find(key, file) != nullptr;
}

// Goes on after a failure, so one file that cannot be written does not hold back the others. The
// destructor calls this too, so the problem handler must still be usable then.
bool SaveStore::flush() {
  bool allWritten = true;
  for (auto& [name, store] : files_) {
    if (store.unwritten && !write(name, store)) allWritten = false;
  }
  return allWritten;
}

}  // namespace kh::device
