#include "league/progress.h"

#include <algorithm>

namespace kh::league {

ProgressBar::ProgressBar(std::ostream& out, int total, std::string what)
    : out_(out), total_(std::max(0, total)), what_(std::move(what)) {}

std::string ProgressBar::render(int done, int total, int failed, const std::string& what) {
  done = std::clamp(done, 0, std::max(0, total));
  const int filled = total > 0 ? done * kWidth / total : kWidth;
  // Appended piece by piece: GCC 12 warns falsely on a literal joined to a string at -O3.
  std::string bar(1, '[');
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  bar.append("] ");
  std::string count = std::to_string(done);
  count.push_back('/');
  count.append(std::to_string(total));
  const std::size_t wide = std::to_string(total).size() * 2 + 1;
  if (wide > count.size()) bar.append(wide - count.size(), ' ');
  bar.append(count).append(1, ' ').append(what);
  if (failed > 0) bar.append(", ").append(std::to_string(failed)).append(" failed");
  return bar;
}

void ProgressBar::update(int done, int failed) {
  std::string now = render(done, total_, failed, what_);
  if (now == shown_) return;
  // Padded over a longer line drawn before.
  const std::size_t pad = shown_.size() > now.size() ? shown_.size() - now.size() : 0;
  out_ << '\r' << now << std::string(pad, ' ') << std::flush;
  shown_ = std::move(now);
}

void ProgressBar::finish() {
  if (!shown_.empty()) out_ << '\n' << std::flush;
  shown_.clear();
}

}  // namespace kh::league
