/*
 * Starts one Xvfb for the whole test program and points the environment at it. The constructor
 * forks, the child becomes the server, and the parent reads the display number from a pipe before
 * it sets DISPLAY and marks the display running. Any failure leaves a message in problem_ instead.
 * The destructor stops the server and reaps it.
 */
#include "test_display.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kh::client::testing {

namespace {

std::string findXvfb() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::filesystem::path p = std::filesystem::path(dir) / "Xvfb";
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p.string();
  }
  return {};
}

}  // namespace

TestDisplay& TestDisplay::get() {
  static TestDisplay display;
  return display;
}

TestDisplay::TestDisplay() {
  const std::string xvfb = findXvfb();
  if (xvfb.empty()) {
    problem_ = "Xvfb is not installed (apt-get install xvfb): the window tests need an X server";
    return;
  }
  installed_ = true;
  int fds[2];
  if (pipe(fds) != 0) {
    problem_ = "no pipe for Xvfb";
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The server goes with the test program, even one that crashed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
          "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the exit handlers and static destructors inherited
    // from the test program.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies gives end of file here instead of a
  // wait for the full timeout.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    problem_ = "Xvfb could not be started";
    return;
  }
  pid_ = pid;
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  // The 20 seconds apply to each wait, not to the whole number.
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    problem_ = "Xvfb started but named no display";
    return;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("WAYLAND_DISPLAY");
  running_ = true;
}

TestDisplay::~TestDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace kh::client::testing
