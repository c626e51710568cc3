#pragma once
// Helpers for the device tests: a stand-in for the engine's main-thread queue, and a fresh
// folder per test.

#include <gtest/gtest.h>
#include "support/temp_folder.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include <unistd.h>

#include "device/remote_config_client.h"

namespace kh::device::test {

// Work posted from worker threads, run when the test asks. The only waiting in the device tests
// is here, for a worker thread to post, and it is bounded generously.
class MainThreadQueue {
 public:
  PostFunction poster() {
    return [this](std::function<void()> work) {
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
      }
      posted_.notify_all();
    };
  }

  // Runs posted work until `done` holds; false if nothing more was posted within the bound.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
    }
    return true;
  }

  // Runs what has been posted so far, without waiting.
  void runPosted() {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

using kh::test::TempFolder;

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kh::device::test
