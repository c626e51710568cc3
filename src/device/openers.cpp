/*
 * Checks a requested address or document name, turns it into an argument list and hands that to a
 * Launcher. Validation comes before the test for a missing launcher, so a bad target is refused
 * for its own reason even where nothing can be started. Sharing and rating both end in
 * openStorePage, which sends the configured store address through the same check as any other. The
 * spawning launcher keeps the ids of the processes it started and collects the finished ones on
 * later calls.
 */
#include "device/openers.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <spawn.h>
#include <sys/wait.h>

// posix_spawnp takes the child's environment as an argument; passing this gives the opener the
// same variables as the game.
extern char** environ;

namespace kh::device {

namespace {

constexpr std::size_t kMaxAddressBytes = 2048;
constexpr std::string_view kOpenerProgram = "xdg-open";

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool isOpenableAddress(std::string_view address) {
  if (address.size() > kMaxAddressBytes) return false;
  std::size_t hostStart = 0;
  if (startsWithNoCase(address, "https://")) {
    // Index of the first host character, which is the length of the matched scheme prefix; the
    // host test below relies on it.
    hostStart = 8;
  } else if (startsWithNoCase(address, "http://")) {
    hostStart = 7;
  } else {
    return false;
  }
  // Refuses control characters, the space (0x20) and DEL (0x7F). Bytes from 0x80 up fail either
  // way: they are negative where char is signed and above 0x7F where it is not.
  for (char c : address)
    if (c <= 0x20 || c >= 0x7F) return false;
  return hostStart < address.size() && address[hostStart] != '/' && address[hostStart] != '?' &&
         address[hostStart] != '#';
}

std::optional<std::filesystem::path> fileInside(const std::filesystem::path& root,
                                                std::string_view relative, std::string& error) {
  std::error_code code;
  // canonical resolves links and needs the path to exist. Both sides go through it, so the
  // comparison below works on real locations.
  const auto base = std::filesystem::canonical(root, code);
  if (code) {
    error = "the folder " + root.string() + " cannot be found: " + code.message();
    return std::nullopt;
  }
  const std::filesystem::path asked(relative);
  // An absolute path has to be caught here, because joining it with operator/ would discard the
  // base entirely.
  if (relative.empty() || asked.is_absolute()) {
    error = "'" + std::string(relative) + "' is not a path inside " + base.string();
    return std::nullopt;
  }
  const auto file = std::filesystem::canonical(base / asked, code);
  if (code) {
    error = "'" + std::string(relative) + "' cannot be found in " + base.string();
    return std::nullopt;
  }
  // Component by component, so a sibling "assets-other" is not inside "assets".
  auto [baseEnd, fileIt] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  // The file is inside when all components of the base matched and at least one is left over. With
  // base /a/docs, "../x" resolves to /a/x and stops matching at "docs"; "." resolves to the base
  // itself and leaves nothing over.
  if (baseEnd != base.end() || fileIt == file.end()) {
    error = "'" + std::string(relative) + "' leads outside " + base.string();
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(file, code)) {
    error = "'" + std::string(relative) + "' is not a file";
    return std::nullopt;
  }
  return file;
}

std::vector<std::string> openerArguments(std::string_view target) {
  return {std::string(kOpenerProgram), std::string(target)};
}

SpawnLauncher::~SpawnLauncher() {
  reap();
}

void SpawnLauncher::reap() {
  std::erase_if(children_, [](pid_t child) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs, and such a child is kept. A
    // finished child gives its id and an error gives -1; both are dropped from the list.
    return waitpid(child, &status, WNOHANG) != 0;
  });
}

OpenResult SpawnLauncher::launch(const std::vector<std::string>& arguments) {
  // Collects children that ended since the last launch, so they do not pile up as zombies during a
  // long run.
  reap();
  if (arguments.empty()) return {false, "nothing to start"};
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // The pointers borrow from `arguments`, which outlives the call. The cast is needed because the
  // interface takes char*, though it does not modify the strings.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // The error number is the return value, not errno. Success means only that the process started;
  // its exit status is not passed on.
  const int result = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (result != 0) {
    spdlog::warn("opener: {} could not be started: {}", arguments[0], std::strerror(result));
    return {false, arguments[0] + " could not be started: " + std::strerror(result)};
  }
  children_.push_back(child);
  return {true, ""};
}

OpenResult LoggingLauncher::launch(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += '"' + argument + '"';
  }
  spdlog::info("opener: would run {}", line);
  launched_.push_back(arguments);
  return {true, ""};
}

Openers::Openers(std::filesystem::path assetsFolder, StoreLinks links,
                 std::shared_ptr<Launcher> launcher)
    : assetsFolder_(std::move(assetsFolder)),
      links_(std::move(links)),
      launcher_(std::move(launcher)) {}

OpenResult Openers::openAddress(std::string_view address) {
  if (!isOpenableAddress(address)) {
    spdlog::warn("opener: refused an address that is not http(s)");
    return {false, "only http and https addresses are opened"};
  }
  if (!launcher_) return {false, "no opener on this device"};
  return launcher_->launch(openerArguments(address));
}

OpenResult Openers::openDocument(std::string_view name) {
  std::string error;
  // The root is the documents folder, not the assets folder, so a name such as "../x.txt" is
  // refused even when that file exists among the assets.
  const auto file = fileInside(assetsFolder_ / "documents", name, error);
  if (!file) {
    spdlog::warn("opener: {}", error);
    return {false, error};
  }
  if (!launcher_) return {false, "no opener on this device"};
  // An absolute path never starts with '-', so the opener cannot read it as an option.
  return launcher_->launch(openerArguments(file->string()));
}

OpenResult Openers::share(std::string_view subject, std::string_view text) {
  spdlog::info("opener: share \"{}\": {}", subject, text);
  return openStorePage();
}

OpenResult Openers::openStorePage() {
  return openAddress(storePageAddress());
}

OpenResult Openers::rate() {
  return openStorePage();
}

}  // namespace kh::device
