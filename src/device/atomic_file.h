#pragma once
// File helpers shared by the device services: whole-file replacement that survives a crash at
// any point, bounded whole-file reads that never block, a checksum, and the folder where a
// user's data lives.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kh::device {

// Replaces `path` with `contents`: writes `path`.tmp, flushes it to the disk, renames it over
// `path` and flushes the folder. A crash leaves either the old or the new file, never a mix.
// Creates the folder if missing. On failure returns false and describes why in `error`.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         std::string& error);

enum class ReadFileStatus { Ok, Missing, TooLarge, Failed };

// Reads the whole file into `out` unless it is larger than `maxBytes`. Only a regular file is
// read: anything else (a FIFO, a device, a folder) is Failed at once, without blocking. On
// Failed, `error` (when given) says why.
ReadFileStatus readWholeFile(const std::filesystem::path& path, std::size_t maxBytes,
                             std::string& out, std::string* error = nullptr);

// CRC-32 (the IEEE polynomial, reflected; "123456789" gives 0xCBF43926).
std::uint32_t crc32(std::string_view bytes);

// $XDG_DATA_HOME/keyhouse, else ~/.local/share/keyhouse; none when neither is known.
std::optional<std::filesystem::path> defaultDataFolder();

// True for names that are safe as one file-name component: 1 to 64 of [A-Za-z0-9_-].
bool isSafeFileStem(std::string_view name);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The code point whose sequence starts at byte `at` of `text`, and that sequence's length;
// length 0 where no well-formed sequence starts there (a stray or cut byte, an overlong form, a
// surrogate, a value past U+10FFFF). `at` must lie within `text`.
char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t& length);

}  // namespace kh::device
