#pragma once
// An X server for the tests that open a window: Xvfb, started once per test program on a
// display number it picks itself (-displayfd), with Mesa's software renderer. A test skips only
// when Xvfb is not installed; an installed one that does not start fails the test.

#include <gtest/gtest.h>

#include <string>

namespace kh::client::testing {

class TestDisplay {
 public:
  // Starts the server on first use.
  static TestDisplay& get();
  bool installed() const { return installed_; }
  bool running() const { return running_; }
  const std::string& problem() const { return problem_; }
  ~TestDisplay();

 private:
  TestDisplay();
  bool installed_ = false;
  bool running_ = false;
  std::string problem_;
  int pid_ = -1;
};

}  // namespace kh::client::testing

// Skips the test without Xvfb; fails it when Xvfb is there but did not start.
#define KH_REQUIRE_DISPLAY()                                       \
  do {                                                             \
    auto& display_ = ::kh::client::testing::TestDisplay::get();    \
    if (!display_.installed()) GTEST_SKIP() << display_.problem(); \
    ASSERT_TRUE(display_.running()) << display_.problem();         \
  } while (0)
