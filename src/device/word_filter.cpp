#include "device/word_filter.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "device/atomic_file.h"

namespace kh::device {

namespace {

// One character of a text as the filter sees it.
struct Unit {
  enum class Kind { Letter, Space, Symbol };
  Kind kind = Kind::Letter;
  std::vector<std::string> letters;  // the folded letters it may stand for
};

// Zero-width characters someone may slip between letters.
bool isInvisible(std::uint32_t codePoint) {
  return (codePoint >= 0x200B && codePoint <= 0x200D) || codePoint == 0x2060 ||
         codePoint == 0xFEFF || codePoint == 0x00AD;
}

// Splits UTF-8 text into units. Bytes that do not form a character separate like symbols, so
// they cannot hide a word ("b\xFFad").
std::vector<Unit> toUnits(std::string_view text) {
  std::vector<Unit> units;
  units.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    Unit unit;
    if (byte < 0x80) {
      const char c = static_cast<char>(byte);
      ++i;
      if (c >= 'A' && c <= 'Z') {
        unit.letters = {std::string(1, static_cast<char>(c - 'A' + 'a'))};
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        switch (c) {
          case '0':
            unit.letters = {"o"};
            break;
          case '1':
            unit.letters = {"i", "l"};
            break;
          case '3':
            unit.letters = {"e"};
            break;
          case '4':
            unit.letters = {"a"};
            break;
          case '5':
            unit.letters = {"s"};
            break;
          case '7':
            unit.letters = {"t"};
            break;
          default:
            unit.letters = {std::string(1, c)};
        }
      } else if (c == '@') {
        unit.letters = {"a"};
      } else if (c == '$') {
        unit.letters = {"s"};
      } else if (byte <= 0x20 || byte == 0x7F) {
        unit.kind = Unit::Kind::Space;
      } else {
        unit.kind = Unit::Kind::Symbol;
      }
      units.push_back(std::move(unit));
      continue;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > text.size() || !isValidUtf8(text.substr(i, length))) {
      unit.kind = Unit::Kind::Symbol;
      units.push_back(std::move(unit));
      ++i;
      continue;
    }
    std::string character(text.substr(i, length));
    std::uint32_t codePoint = byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    i += length;
    if (codePoint == 0x00A0 || codePoint == 0x3000 ||
        (codePoint >= 0x2000 && codePoint <= 0x200A)) {
      unit.kind = Unit::Kind::Space;
    } else if (isInvisible(codePoint)) {
      unit.kind = Unit::Kind::Symbol;
    } else {
      // Accented capitals (U+00C0 to U+00DE but the multiplication sign) fold to lower case.
      if (codePoint >= 0x00C0 && codePoint <= 0x00DE && codePoint != 0x00D7)
        character[1] = static_cast<char>(static_cast<unsigned char>(character[1]) + 0x20);
      unit.letters = {std::move(character)};
    }
    units.push_back(std::move(unit));
  }
  return units;
}

using Letters = std::vector<const Unit*>;

}  // namespace

const std::vector<std::string>& ListWordFilter::builtInEnglishWords() {
  static const std::vector<std::string> words = {"ass",  "asshole", "bastard", "bitch",
                                                 "crap", "damn",    "dumbass", "idiot",
                                                 "jerk", "moron",   "piss"};
  return words;
}

ListWordFilter::ListWordFilter(std::vector<std::string> words) {
  for (const auto& word : words) addWord(word);
}

ListWordFilter::ListWordFilter(const std::filesystem::path& folder, ProblemHandler onProblem)
    : onProblem_(std::move(onProblem)) {
  std::vector<std::filesystem::path> lists;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".txt") lists.push_back(it->path());
  }
  if (error) report(folder, "the word lists cannot be listed: " + error.message());
  std::sort(lists.begin(), lists.end());
  bool english = false;
  for (const auto& path : lists) {
    const bool loaded = loadList(path);
    if (path.filename() == "en.txt") english = loaded;
  }
  if (!english) {
    if (std::find_if(lists.begin(), lists.end(),
                     [](const auto& path) { return path.filename() == "en.txt"; }) == lists.end())
      report(folder / "en.txt", "missing; the built-in English words apply");
    for (const auto& word : builtInEnglishWords()) addWord(word);
  }
}

// Adds the words of one list; false when the file is unusable (nothing read, or no word in it).
bool ListWordFilter::loadList(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    report(path, "not a file");
    return false;
  }
  if (std::filesystem::file_size(path, error) > kMaxFileBytes || error) {
    report(path, "larger than " + std::to_string(kMaxFileBytes) + " bytes or unreadable");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in) {
    report(path, "could not be read");
    return false;
  }
  const std::string text = buffer.str();
  std::vector<std::string> words;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++lineNumber;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    bool letters = isValidUtf8(line) && line.size() <= kMaxWordBytes;
    // A list holds plain letters; a digit or symbol there would stand for more than one.
    for (char c : line) {
      const bool ascii = static_cast<unsigned char>(c) < 0x80;
      if (ascii && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) letters = false;
    }
    if (letters) {
      for (const auto& unit : toUnits(line))
        if (unit.kind != Unit::Kind::Letter) letters = false;
    }
    if (!letters) {
      report(path, "line " + std::to_string(lineNumber) + ": not a word of up to " +
                       std::to_string(kMaxWordBytes) + " bytes of letters; skipped");
      continue;
    }
    words.emplace_back(line);
  }
  if (words.empty()) {
    report(path, "holds no word");
    return false;
  }
  for (const auto& word : words) addWord(word);
  return true;
}

void ListWordFilter::addWord(std::string_view word) {
  std::vector<Run> runs;
  std::string folded;
  for (const auto& unit : toUnits(word)) {
    if (unit.kind != Unit::Kind::Letter) continue;
    const auto& letter = unit.letters.front();
    folded += letter;
    if (!runs.empty() && runs.back().letter == letter) {
      ++runs.back().count;
    } else {
      runs.push_back({letter, 1});
    }
  }
  if (runs.empty() || std::find(words_.begin(), words_.end(), folded) != words_.end()) return;
  words_.push_back(std::move(folded));
  patterns_.push_back(std::move(runs));
}

bool ListWordFilter::containsBadWord(std::string_view text) const {
  if (patterns_.empty()) return false;
  const auto units = toUnits(text);

  // A candidate matches a list word when it is the word's runs of letters, each run at least as
  // long as in the word ("baaad" is "bad", "as" is not "ass"). With `anywhere`, any stretch of
  // the candidate may be the word. Linear in the candidate's length for each run of each word.
  std::vector<char> reachable;
  std::vector<std::size_t> streak;
  std::vector<int> marks;
  auto matches = [&](const Letters& candidate, bool anywhere) {
    const std::size_t n = candidate.size();
    for (const auto& runs : patterns_) {
      // reachable[j]: the runs so far can end exactly before letter j.
      reachable.assign(n + 1, anywhere ? 1 : 0);
      reachable[0] = 1;
      for (const auto& run : runs) {
        // streak[j]: how many letters from j on can stand for the run's letter.
        streak.assign(n + 1, 0);
        for (std::size_t j = n; j-- > 0;) {
          const auto& letters = candidate[j]->letters;
          if (std::find(letters.begin(), letters.end(), run.letter) != letters.end())
            streak[j] = streak[j + 1] + 1;
        }
        marks.assign(n + 2, 0);
        for (std::size_t j = 0; j < n; ++j) {
          if (!reachable[j] || streak[j] < run.count) continue;
          ++marks[j + run.count];
          --marks[j + streak[j] + 1];
        }
        int open = 0;
        bool any = false;
        for (std::size_t j = 0; j <= n; ++j) {
          open += marks[j];
          reachable[j] = open > 0;
          any = any || open > 0;
        }
        if (!any) break;
      }
      if (anywhere ? std::find(reachable.begin(), reachable.end(), 1) != reachable.end()
                   : reachable[n] != 0)
        return true;
    }
    return false;
  };

  // Words are split by spaces into chunks and by symbols into tokens within a chunk.
  std::vector<Letters> tokens;
  std::vector<std::size_t> tokenChunk;
  std::size_t chunk = 0;
  Letters current;
  auto endToken = [&] {
    if (!current.empty()) {
      tokens.push_back(std::move(current));
      tokenChunk.push_back(chunk);
      current.clear();
    }
  };
  for (const auto& unit : units) {
    if (unit.kind == Unit::Kind::Letter) {
      current.push_back(&unit);
      continue;
    }
    endToken();
    if (unit.kind == Unit::Kind::Space) ++chunk;
  }
  endToken();

  for (std::size_t t = 0; t < tokens.size(); ++t) {
    if (matches(tokens[t], false)) return true;
    // A chunk whose tokens are one word split by symbols ("ba-d").
    if (t + 1 < tokens.size() && tokenChunk[t + 1] == tokenChunk[t] &&
        (t == 0 || tokenChunk[t - 1] != tokenChunk[t])) {
      Letters joined;
      for (std::size_t u = t; u < tokens.size() && tokenChunk[u] == tokenChunk[t]; ++u)
        joined.insert(joined.end(), tokens[u].begin(), tokens[u].end());
      if (matches(joined, false)) return true;
    }
    // Letters standing alone in a row ("b a d", "b.a.d"): the word anywhere among them.
    if (tokens[t].size() == 1 && (t == 0 || tokens[t - 1].size() != 1)) {
      Letters spelled;
      for (std::size_t u = t; u < tokens.size() && tokens[u].size() == 1; ++u)
        spelled.push_back(tokens[u].front());
      if (spelled.size() > 1 && matches(spelled, true)) return true;
    }
  }
  return false;
}

void ListWordFilter::report(const std::filesystem::path& file, std::string detail) {
  spdlog::warn("word list {}: {}", file.string(), detail);
  WordListProblem problem{file.string(), std::move(detail)};
  problems_.push_back(problem);
  if (onProblem_) onProblem_(problem);
}

}  // namespace kh::device
