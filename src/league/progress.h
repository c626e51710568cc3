#pragma once
// A progress bar for a terminal: "[#######.............]  35/120 matches" redrawn in place on
// one line; a redraw happens only when what it shows changes, so a long league writes little.

#include <ostream>
#include <string>

namespace kh::league {

class ProgressBar {
 public:
  static constexpr int kWidth = 30;

  ProgressBar(std::ostream& out, int total, std::string what = "matches");
  // `done` of the total are over, `failed` of them without a summary.
  void update(int done, int failed = 0);
  // Ends the line.
  void finish();
  // The bar as drawn for these counts, without the return to the line's start.
  static std::string render(int done, int total, int failed, const std::string& what);

 private:
  std::ostream& out_;
  int total_;
  std::string what_;
  std::string shown_;
};

}  // namespace kh::league
