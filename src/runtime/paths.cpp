/*
 * Works out folders from the environment, the program's location and the build settings, and
 * checks names that become folders. Lookups try their sources in a fixed order and take the first
 * that fits; failures come back as an empty optional with a reason in the error text. Nothing here
 * creates a folder.
 */
#include "runtime/paths.h"

#include <cstdlib>
#include <system_error>

namespace kh::runtime {

Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> userDataDir(const Environment& environment,
                                                 std::string& error) {
  // An empty value is not an absolute path either, so it falls through to HOME just as an unset or
  // relative one does.
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / "keyhouse";
  if (auto home = environment("HOME"); home && std::filesystem::path(*home).is_absolute())
    return std::filesystem::path(*home) / ".local" / "share" / "keyhouse";
  error = "no data folder: neither XDG_DATA_HOME nor HOME is an absolute path";
  return std::nullopt;
}

bool isProfileName(std::string_view name) {
  // Emptiness is tested first because front() needs a character. Refusing a leading dot rules out
  // "." and "..", while "a..b" passes, being a single folder name.
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::vector<std::filesystem::path> dataFolderCandidates(std::string_view what,
                                                        const InstallLookup& lookup) {
  if (!lookup.override.empty()) return {lookup.override};
  std::vector<std::filesystem::path> out;
  // With the default, /opt/bin/keyhouse and "maps" give /opt/share/keyhouse/maps. The ".." is
  // removed textually, without looking at the disk.
  if (!lookup.executable.empty())
    out.push_back(
        (lookup.executable.parent_path() / lookup.dataFromProgramDir / what).lexically_normal());
  if (!lookup.sourceDir.empty()) out.push_back(lookup.sourceDir / what);
  return out;
}

std::optional<std::filesystem::path> findDataFolder(std::string_view what,
                                                    const InstallLookup& lookup,
                                                    std::string& error) {
  auto candidates = dataFolderCandidates(what, lookup);
  std::string tried;
  for (const auto& candidate : candidates) {
    // With an error code, a missing or unreadable candidate counts as no folder instead of
    // throwing, and the next is tried.
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
    tried += (tried.empty() ? "" : ", ") + candidate.string();
  }
  error =
      "no " + std::string(what) + " folder (looked in " + (tried.empty() ? "nothing" : tried) + ")";
  return std::nullopt;
}

std::filesystem::path executablePath(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) return self;
  if (!argv0 || !*argv0) return {};
  return std::filesystem::absolute(argv0, ec);
}

}  // namespace kh::runtime
