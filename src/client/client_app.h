#pragma once
// The windowed game: a real-time Session with one World, its window, and the loop that polls
// the window, steps the World on the wall clock and draws it. It opens at the start menu; with a
// map and offline play it presses the start menu's play for that map at once.
//
// Screenshot mode steps the World in virtual time (exactly 1/60 s a frame, no waiting) for the
// given seconds, draws one frame off screen at the given size and writes it as PNG: the same
// picture for the same arguments on every run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kh::client {

struct ClientOptions {
  std::filesystem::path mapsDir;
  std::filesystem::path dataDir;  // the user's data folder; the profile's saves go below it
  std::string profile = "player";
  std::string nickname = "Player";
  std::string map;  // empty: stay at the start menu
  // The quick-start scene on its own, offline, instead of the start menu.
  bool quickStart = false;
  bool offline = false;
  std::string mode;   // offline mode: Ghost, Easy, Normal, Hard, NightMare
  std::string relay;  // HOST:PORT for online play
  std::uint64_t seed = 1;
  int width = 0, height = 0;  // 0: the saved window size
  std::string screenshot;     // PNG path: screenshot mode
  double after = 1;           // seconds of game before the screenshot
  // Where messages go (standard error when empty).
  std::function<void(std::string_view)> log;
};

// "WIDTHxHEIGHT" with each from 64 to 8192; false otherwise.
bool parseSize(std::string_view text, int& width, int& height);

// The offline modes the command line accepts.
bool isModeName(std::string_view mode);

// Runs the window until it closes, or takes the screenshot. Exit status: 0 done, 1 failed
// (the screenshot could not be written, the game did not load), 2 no display or no OpenGL 3.3
// (the message says which), 3 the options make no game.
int runClient(const ClientOptions& options);

}  // namespace kh::client
