#include "league/match_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace kh::league {

namespace {

// Standard error kept of a child: enough for its last few lines.
constexpr std::size_t kErrorTail = 2048;

struct Running {
  std::size_t index = 0;
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::chrono::steady_clock::time_point started;
  bool killed = false;
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts the child with its standard output and error on pipes; false with the reason.
bool start(const RunnerOptions& options, const std::vector<std::string>& args, Running& run,
           std::string& error) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  const std::string program = options.program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    error = "cannot run " + program + ": " + std::strerror(rc);
    return false;
  }
  run.pid = pid;
  run.out = outPipe[0];
  run.err = errPipe[0];
  run.started = std::chrono::steady_clock::now();
  return true;
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into, bool tailOnly) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  if (tailOnly && into.size() > kErrorTail) into.erase(0, into.size() - kErrorTail);
  return true;
}

}  // namespace

std::vector<ChildResult> runChildren(
    const RunnerOptions& options, const std::vector<std::vector<std::string>>& arguments,
    const std::function<void(std::size_t, const ChildResult&)>& onDone) {
  std::vector<ChildResult> results(arguments.size());
  std::vector<Running> running;
  const std::size_t jobs = static_cast<std::size_t>(std::max(1, options.jobs));
  std::size_t next = 0;
  while (next < arguments.size() || !running.empty()) {
    while (next < arguments.size() && running.size() < jobs) {
      Running run;
      run.index = next;
      std::string error;
      if (!start(options, arguments[next], run, error)) {
        results[next].startError = error;
        if (onDone) onDone(next, results[next]);
      } else {
        running.push_back(run);
      }
      ++next;
    }
    if (running.empty()) continue;

    std::vector<pollfd> fds;
    for (const Running& r : running) {
      fds.push_back({r.out, static_cast<short>(r.out >= 0 ? POLLIN : 0), 0});
      fds.push_back({r.err, static_cast<short>(r.err >= 0 ? POLLIN : 0), 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) {
      // Nothing more can be read: the children are stopped and reaped, not left behind.
      const int why = errno;
      for (Running& r : running) {
        ::kill(r.pid, SIGKILL);
        closeFd(r.out);
        closeFd(r.err);
        results[r.index].errorTail += std::string("\n(poll: ") + std::strerror(why) + ")";
        r.killed = true;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < running.size(); ++k) {
      Running& r = running[k];
      ChildResult& result = results[r.index];
      if (r.out >= 0 && (fds[2 * k].revents & (POLLIN | POLLHUP | POLLERR)) &&
          !drain(r.out, result.output, false))
        closeFd(r.out);
      if (r.err >= 0 && (fds[2 * k + 1].revents & (POLLIN | POLLHUP | POLLERR)) &&
          !drain(r.err, result.errorTail, true))
        closeFd(r.err);
      if (!r.killed && options.timeout.count() > 0 && now - r.started > options.timeout) {
        ::kill(r.pid, SIGKILL);
        r.killed = true;
        result.errorTail += "\n(stopped after " + std::to_string(options.timeout.count()) + " s)";
      }
    }
    // A child whose streams are both closed has ended, or is about to.
    for (auto it = running.begin(); it != running.end();) {
      if (it->out >= 0 || it->err >= 0) {
        ++it;
        continue;
      }
      int status = 0;
      while (::waitpid(it->pid, &status, 0) < 0 && errno == EINTR) {
      }
      ChildResult& result = results[it->index];
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (onDone) onDone(it->index, result);
      it = running.erase(it);
    }
  }
  return results;
}

}  // namespace kh::league
