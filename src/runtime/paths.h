#pragma once
// Where a real-time session keeps and finds its files. The user's data lives in
// $XDG_DATA_HOME/keyhouse (by default ~/.local/share/keyhouse), one save folder per profile. The
// program's own data (maps, later assets) is looked for where the program is installed
// (<prefix>/bin/keyhouse next to <prefix>/share/keyhouse/<what>), then in the source tree of the
// build for a program run from its build folder; a folder given on the command line wins.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::runtime {

// Reads an environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
// The environment of this process.
Environment processEnvironment();

// The user's data folder of the game. $XDG_DATA_HOME counts only when it is an absolute path (a
// relative one is to be ignored); without it, $HOME/.local/share. Nothing, with the reason in
// `error`, when neither gives an absolute path.
std::optional<std::filesystem::path> userDataDir(const Environment& environment,
                                                 std::string& error);

// A profile names a save folder inside the data folder: letters, digits, '-', '_' and '.', at
// most 64 characters, not starting with a '.'; nothing that leads out of it.
bool isProfileName(std::string_view name);

struct InstallLookup {
  std::filesystem::path executable;  // this program, as executablePath() finds it
  // The installed data folder relative to the folder of the installed program.
  std::filesystem::path dataFromProgramDir = "../share/keyhouse";
  std::filesystem::path sourceDir;  // the source tree the program was built from; may be empty
  std::filesystem::path override;   // given on the command line; when set, the only candidate
};

// The folders looked at for the program's data folder `what` ("maps"), in order.
std::vector<std::filesystem::path> dataFolderCandidates(std::string_view what,
                                                        const InstallLookup& lookup);
// The first candidate that is a folder; nothing, with the folders tried in `error`, when none is.
std::optional<std::filesystem::path> findDataFolder(std::string_view what,
                                                    const InstallLookup& lookup,
                                                    std::string& error);

// The running program's file (through /proc/self/exe), else argv[0] made absolute.
std::filesystem::path executablePath(const char* argv0);

}  // namespace kh::runtime
