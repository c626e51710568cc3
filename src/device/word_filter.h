#pragma once
// The bad-word filter for names and chat lines. A text is offensive when one of its words is on
// a word list, whatever its case (ASCII and the accented Latin letters), its usual letter
// substitutions (0 o, 1 i or l, 3 e, 4 a, 5 s, 7 t, @ a, $ s), letters repeated ("baaad") or
// separators put between the letters ("b.a.d", "b a d"). Only whole words count: a listed word
// inside a longer one ("class" holds "ass") is not a match. Lists are data: one file per language,
// <folder>/<code>.txt, one word per line, '#' starting a comment; every language is checked. A
// missing or broken English list is reported and the built-in English words apply.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::device {

class WordFilter {
 public:
  virtual ~WordFilter() = default;
  // True when `text` holds an offensive word in any language the filter knows.
  virtual bool containsBadWord(std::string_view text) const = 0;
};

struct WordListProblem {
  std::string file;
  std::string detail;  // what was wrong, with the line number
};

class ListWordFilter final : public WordFilter {
 public:
  using ProblemHandler = std::function<void(const WordListProblem&)>;
  static constexpr std::size_t kMaxWordBytes = 48;
  static constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

  // Loads every <code>.txt in `folder` (assets/wordlists).
  explicit ListWordFilter(const std::filesystem::path& folder, ProblemHandler onProblem = {});
  // The given words only (tests, and the built-ins).
  explicit ListWordFilter(std::vector<std::string> words);

  bool containsBadWord(std::string_view text) const override;

  static const std::vector<std::string>& builtInEnglishWords();

  const std::vector<WordListProblem>& problems() const { return problems_; }
  // The words in use, folded (lower case), in load order.
  const std::vector<std::string>& words() const { return words_; }

 private:
  struct Run {
    std::string letter;  // one folded letter (an ASCII byte or a UTF-8 sequence)
    std::size_t count;
  };
  bool loadList(const std::filesystem::path& path);
  void addWord(std::string_view word);
  void report(const std::filesystem::path& file, std::string detail);

  std::vector<std::string> words_;
  std::vector<std::vector<Run>> patterns_;  // each word as runs of one letter
  std::vector<WordListProblem> problems_;
  ProblemHandler onProblem_;
};

}  // namespace kh::device
