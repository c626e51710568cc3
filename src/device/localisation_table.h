#pragma once
// The localisation table: the text of a named term in the current language. English is built in,
// so every term has a text even with no data files; a language is a file
// <folder>/<code>.json ({"language": "de", "name": "Deutsch", "terms": {"GhostDesc": "..."}})
// and adding one needs no code. The current language is a saved setting. A missing, unreadable or
// malformed language file is reported and the English built-ins apply; a term a language file
// lacks falls back to English. Lookups never fail: an unknown term reads as its own name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kh::device {

class SaveStore;

// What the game reads.
class LocalisationTable {
 public:
  virtual ~LocalisationTable() = default;
  // The text of `term` in the current language; English where the language has none; the
  // term's name when no language knows it.
  virtual std::string text(std::string_view term) const = 0;
  // The code of the current language ("en", "de").
  virtual std::string currentLanguage() const = 0;
};

struct LocalisationProblem {
  std::string language;  // the code asked for
  std::string detail;    // file and what was wrong with it
};

// The English texts of every term the game names, keyed by term.
const std::map<std::string, std::string, std::less<>>& builtInEnglishTerms();

// A language code: 2 or 3 lower-case letters, optionally "-" and 2 upper-case ones ("pt-BR").
// Nothing else names a file, so no code reaches outside the folder.
bool isLanguageCode(std::string_view code);

// Language files in a folder (assets/localisation), the choice kept in a save store.
class FileLocalisationTable final : public LocalisationTable {
 public:
  using ProblemHandler = std::function<void(const LocalisationProblem&)>;
  static constexpr std::string_view kEnglish = "en";
  // Where the choice is saved: key "Language" in the store file "Settings".
  static constexpr std::string_view kLanguageKey = "Language";
  static constexpr std::string_view kSettingsFile = "Settings";
  static constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

  // Loads the saved language (English when none is saved). `store` may be null: the choice is
  // then kept for this run only. `store` must outlive the table.
  FileLocalisationTable(std::filesystem::path folder, SaveStore* store,
                        ProblemHandler onProblem = {});

  std::string text(std::string_view term) const override;
  std::string currentLanguage() const override { return language_; }

  // Switches to `code` and saves the choice. False, with the problem reported and the current
  // language kept, when the code is not a language code or its file does not load; English
  // always succeeds.
  bool setLanguage(std::string_view code);

  // The codes of the language files in the folder, English always among them, sorted.
  std::vector<std::string> availableLanguages() const;

  const std::vector<LocalisationProblem>& problems() const { return problems_; }

 private:
  using Terms = std::map<std::string, std::string, std::less<>>;
  bool load(std::string_view code, Terms& terms);
  void report(std::string_view code, std::string detail);

  std::filesystem::path folder_;
  SaveStore* store_;
  ProblemHandler onProblem_;
  std::string language_{kEnglish};
  Terms terms_;  // the current language's own texts over the English built-ins
  std::vector<LocalisationProblem> problems_;
};

}  // namespace kh::device
