#include "device/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace kh::device {
namespace {

// Reads errno, so it must be called before close, unlink or anything else that may change it.
std::string errnoText(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view contents) {
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop moves on by what was taken. EINTR means a
    // signal came before any byte was written, and the same bytes are tried again.
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// Makes the rename itself last through a power loss. Its result is not reported, because the new
// file is already in place by then.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         std::string& error) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  // The temporary file shares the target's folder and so its file system; rename cannot replace a
  // file across file systems.
  std::filesystem::path temp = path;
  temp += ".tmp";
  // O_TRUNC empties a temporary file left by a crash. A newly created one is readable and writable
  // by its owner only, and the target takes that mode over with the rename.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errnoText("cannot open", temp);
    return false;
  }
  // The data must reach the disk before the rename. Otherwise a crash could leave the new name on
  // a file with missing contents.
  if (!writeAll(fd, contents) || ::fsync(fd) != 0) {
    error = errnoText("cannot write", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  // close can still report a delayed write error, so the rename waits for its success.
  if (::close(fd) != 0) {
    error = errnoText("cannot close", temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = errnoText("cannot replace", path);
    ::unlink(temp.c_str());
    return false;
  }
  syncFolder(folder);
  return true;
}

ReadFileStatus readWholeFile(const std::filesystem::path& path, std::size_t maxBytes,
                             std::string& out, std::string* error) {
  out.clear();
  const auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return ReadFileStatus::Failed;
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever. It does
  // not change reads of a regular file, the only kind read here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return ReadFileStatus::Missing;
    return fail(errnoText("cannot open", path));
  }
  struct stat info {};
  // Inspecting the descriptor instead of the path means that the file checked is the file read,
  // even if the path is replaced in between.
  if (::fstat(fd, &info) != 0) {
    std::string why = errnoText("cannot inspect", path);
    ::close(fd);
    return fail(std::move(why));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(path.string() + " is not a regular file");
  }
  if (static_cast<std::size_t>(info.st_size) > maxBytes) {
    ::close(fd);
    return ReadFileStatus::TooLarge;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::string why = errnoText("cannot read", path);
      ::close(fd);
      out.clear();
      return fail(std::move(why));
    }
    if (got == 0) break;
    // The file may grow between fstat and read; the bound holds regardless.
    if (out.size() + static_cast<std::size_t>(got) > maxBytes) {
      ::close(fd);
      // Cleared so that the caller does not get the first part of a file as if it were the whole.
      out.clear();
      return ReadFileStatus::TooLarge;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ReadFileStatus::Ok;
}

std::uint32_t crc32(std::string_view bytes) {
  // Built once, on the first call; the language makes this initialisation of a static local
  // thread-safe.
  static const auto table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Eight steps, one per bit of the index. Entry 128 shifts right seven times to 1, and the
      // eighth step turns that into 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
    return entries;
  }();
  // Starting from all ones makes leading zero bytes change the result. Empty input gives 0, as the
  // final inversion undoes the start value.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

std::optional<std::filesystem::path> defaultDataFolder() {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "keyhouse";
  }
  // An empty or relative HOME is passed over too, so the result is an absolute path or none.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share" / "keyhouse";
  }
  return std::nullopt;
}

// Dots and slashes are outside the set, so "..", a path and a name with an extension are all
// refused.
bool isSafeFileStem(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    decodeUtf8(text, i, length);
    if (length == 0) return false;
  }
  return true;
}

char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
  length = 0;
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  std::size_t size = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + size > text.size()) return 0;
  for (std::size_t k = 1; k < size; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  length = size;
  return code;
}

}  // namespace kh::device
