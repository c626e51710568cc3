#pragma once
// Runs many headless matches at once, each in a child process of its own: the program runs
// itself as `keyhouse --headless ...` with the match's arguments and the runner reads what the
// child prints. A process per match, rather than a thread, because a process shares nothing:
// the game's per-World state is safe on threads, but the program around it (its logger, the
// libraries' process-wide settings) was never made to hold several matches at once, and a match
// that crashes or hangs takes down only itself. A match depends only on its arguments, so the
// results are the same whatever order the children finish in; they come back in the order the
// matches were given.
//
// A child's standard output is kept whole (the match's JSON lines); of its standard error only
// the last lines, for the reason when it fails.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kh::league {

struct ChildResult {
  int exitCode = -1;  // -1 when it did not exit by itself (a signal, or it could not start)
  std::string output;
  std::string errorTail;
  // Why it did not run, when it could not be started.
  std::string startError;
};

struct RunnerOptions {
  std::filesystem::path program;
  int jobs = 1;
  // A child running longer than this is stopped (and its result has exitCode -1); 0 for none.
  std::chrono::seconds timeout{0};
};

// Runs `program` once per argument list, at most `jobs` at a time; `onDone(index, result)` is
// called as each one ends (in the order they end), and the results are returned in the order of
// `arguments`.
std::vector<ChildResult> runChildren(
    const RunnerOptions& options, const std::vector<std::vector<std::string>>& arguments,
    const std::function<void(std::size_t, const ChildResult&)>& onDone = {});

}  // namespace kh::league
