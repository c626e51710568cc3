#pragma once
// The share sheet, the store page, rating and the shipped documents. Each opens an address or a
// file with the system's opener: the opener program is started directly (no shell) with the
// target as its one argument, so nothing in an address can become a command. Only http and
// https addresses and regular files inside the assets folder are opened; anything else is
// refused with a reason. Headless, a launcher that only logs stands in for the system's opener.
// A desktop has no share sheet: sharing opens the game's page, the address the shared text
// carries, and logs the subject and text.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kh::device {

struct OpenResult {
  bool ok = false;
  std::string error;  // why nothing was opened
};

// Where the store pages are; the page of this game is detailsAddress + appId.
struct StoreLinks {
  std::string detailsAddress = "https://keyhouse.example/store/details?id=";
  std::string appId = "house.keyhouse.game";
};

// An http or https address of printable ASCII without blanks, with a host, at most 2048 bytes.
bool isOpenableAddress(std::string_view address);

// The file `relative` inside `root`, with links resolved, when it is a regular file there;
// otherwise none and the reason in `error`.
std::optional<std::filesystem::path> fileInside(const std::filesystem::path& root,
                                                std::string_view relative, std::string& error);

// The command line that opens `target`: the opener program, then the target as one argument.
std::vector<std::string> openerArguments(std::string_view target);

// Starts the opener on an address or an absolute file path already checked.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual OpenResult launch(const std::vector<std::string>& arguments) = 0;
};

// Starts the opener program (posix_spawnp) and reaps it later without waiting on it.
class SpawnLauncher final : public Launcher {
 public:
  ~SpawnLauncher() override;
  OpenResult launch(const std::vector<std::string>& arguments) override;

 private:
  void reap();
  std::vector<pid_t> children_;
};

// Logs what would open and remembers it; starts nothing.
class LoggingLauncher final : public Launcher {
 public:
  OpenResult launch(const std::vector<std::string>& arguments) override;
  const std::vector<std::vector<std::string>>& launched() const { return launched_; }

 private:
  std::vector<std::vector<std::string>> launched_;
};

// What the menus call.
class Openers {
 public:
  Openers(std::filesystem::path assetsFolder, StoreLinks links, std::shared_ptr<Launcher> launcher);

  // An http(s) address.
  OpenResult openAddress(std::string_view address);
  // A shipped document of assets/documents ("TOS.txt", "PP.txt").
  OpenResult openDocument(std::string_view name);
  // The share sheet with a subject and a text.
  OpenResult share(std::string_view subject, std::string_view text);
  // The game's page in the store; rating opens the same page, where the store takes ratings.
  OpenResult openStorePage();
  OpenResult rate();

  std::string storePageAddress() const { return links_.detailsAddress + links_.appId; }

 private:
  std::filesystem::path assetsFolder_;
  StoreLinks links_;
  std::shared_ptr<Launcher> launcher_;
};

}  // namespace kh::device
