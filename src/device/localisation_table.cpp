#include "device/localisation_table.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "device/save_store.h"

namespace kh::device {

namespace {

// Both limits count UTF-8 bytes, not characters. The message in load spells the two numbers out as
// digits, so a change here has to be made there too.
constexpr std::size_t kMaxTermBytes = 256;
constexpr std::size_t kMaxTextBytes = 4096;

}  // namespace

const std::map<std::string, std::string, std::less<>>& builtInEnglishTerms() {
  static const std::map<std::string, std::string, std::less<>> terms = {
      // Mode descriptions of the start menu.
      {"GhostDesc",
       "No enemy can catch you. Explore the house at your own pace and learn its ways out."},
      {"EasyDesc", "One slow enemy hunts you. A gentle start."},
      {"NormalDesc", "Two enemies hunt you through the house."},
      {"HardDesc", "Two fast enemies. Every noise counts."},
      {"InsaneDesc", "Three enemies at full speed. Few get out."},
      {"PlayTogether", "Escape the house with me! Play together, up to four players."},
      {"ShareSubject", "Share Game. "},
      // Name entry and chat.
      {"MinimumCharacters", "*Minimum 3 Character."},
      {"ObscenityNotAllowed", "*Obsenity Not Allowed."},
      {"NameBadCharacters", "*Only letters, digits and signs, please."},
      {"NameMarkup", "*No markup tags in names."},
      {"ChatObscenity", " Obscenity not allowed. "},
      {"ChatTooLong", " Too long: a message has at most 100 characters. "},
      {"ChatInvalidText", " Not sent: the message holds unreadable text. "},
      {"ChatOnlyMarkup", " Not sent: the message is only style tags. "},
      {"YouJoined", "You joined the Game. "},
      {"PlayerJoined", " joined the Game. "},
      {"WasCaught", " was caught."},
      // Game-over summary.
      {"CoinsCollected", "Coins Collected: "},
      {"CoinBonus", "Coin Bonus: "},
      {"Respawns", "Respawns: "},
      // Advertisement notice.
      {"AdNotice", "An advertisement follows in 3 seconds."},
      // Tutorial hints.
      {"HintDoors", "The doors are locked. Find the keys hidden in the house to open them."},
      {"Tap on Beds to hide from enemies", "Tap on Beds to hide from enemies"},
      {"You can view collected items by clicking on the bag icon",
       "You can view collected items by clicking on the bag icon"},
      {"StoneHint", "Throw stones to stun an enemy for a moment."},
      {"CoinDesc", "Collect coins to unlock new looks."},
      {"You can use this item to fix the Fusebox", "You can use this item to fix the Fusebox"},
      {"You can use this item to operate the elevator",
       "You can use this item to operate the elevator"},
      {"You can use this item to start the generator",
       "You can use this item to start the generator"},
      {"GotoSecretRoomAndSearch", "Go to the secret room and search it."},
      {"This Key can unlock the Red Door", "This Key can unlock the Red Door"},
      {"This Key can unlock the Blue Door", "This Key can unlock the Blue Door"},
      {"This Key can unlock the Green Door", "This Key can unlock the Green Door"},
      {"This Key can unlock the Iron Door", "This Key can unlock the Iron Door"},
  };
  return terms;
}

// Counts the leading lower-case letters, then accepts either nothing more or exactly three further
// characters. "pt-BR" gives letters = 2 and size 5 = 2 + 3, so '-', 'B' and 'R' are checked;
// "english" gives 7 and is refused. The size comparison comes before the indexing, which keeps the
// indexes in range.
bool isLanguageCode(std::string_view code) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::size_t letters = 0;
  while (letters < code.size() && lower(code[letters])) ++letters;
  if (letters < 2 || letters > 3) return false;
  if (letters == code.size()) return true;
  return code.size() == letters + 3 && code[letters] == '-' && upper(code[letters + 1]) &&
         upper(code[letters + 2]);
}

FileLocalisationTable::FileLocalisationTable(std::filesystem::path folder, SaveStore* store,
                                             ProblemHandler onProblem)
    : folder_(std::move(folder)), store_(store), onProblem_(std::move(onProblem)) {
  std::string saved{kEnglish};
  if (store_) {
    saved = store_->loadString(kLanguageKey, kEnglish, kSettingsFile);
    // The saved string becomes part of a file name in load, so it has to pass the same check as a
    // code given to setLanguage.
    if (!isLanguageCode(saved)) {
      report(saved, "the saved language is not a language code; English applies");
      saved = kEnglish;
    }
  }
  // If the saved language fails to load, language_ keeps its initial "en" and the setting in the
  // store is left alone, so the next start tries that language again.
  Terms terms;
  if (load(saved, terms)) {
    language_ = saved;
    terms_ = std::move(terms);
  } else if (saved != kEnglish && load(kEnglish, terms)) {
    terms_ = std::move(terms);
  }
}

// Returns a copy, so the result stays valid after setLanguage replaces the map.
std::string FileLocalisationTable::text(std::string_view term) const {
  if (auto it = terms_.find(term); it != terms_.end()) return it->second;
  const auto& english = builtInEnglishTerms();
  if (auto it = english.find(term); it != english.end()) return it->second;
  return std::string(term);
}

bool FileLocalisationTable::setLanguage(std::string_view code) {
  if (!isLanguageCode(code)) {
    report(code, "not a language code");
    return false;
  }
  Terms terms;
  // For another language a failed load returns before any member is touched. For English the
  // failure is tolerated, because load has then left the built-ins in the scratch map.
  if (!load(code, terms) && code != kEnglish) return false;
  language_ = std::string(code);
  terms_ = std::move(terms);
  // A failed save does not undo the switch: the new language is already in use and the result is
  // still true.
  if (store_ && !store_->saveString(kLanguageKey, language_, kSettingsFile))
    report(code, "the choice could not be saved; it holds for this run");
  return true;
}

// Goes by file names alone and opens nothing, so a listed code can still be refused by setLanguage
// when its content is bad.
std::vector<std::string> FileLocalisationTable::availableLanguages() const {
  std::vector<std::string> codes{std::string(kEnglish)};
  std::error_code error;
  // The error_code forms of the constructor and increment report failure without throwing. A
  // missing folder therefore yields just English, and an error midway ends the scan with the codes
  // found so far.
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    auto code = path.stem().string();
    // English was put in at the start, so an en.json must not add it a second time.
    if (isLanguageCode(code) && code != kEnglish) codes.push_back(code);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

// Reads <folder>/<code>.json into `terms` (the English built-ins with the file's texts over
// them). False, with the problem reported and `terms` left as the built-ins, when it fails.
bool FileLocalisationTable::load(std::string_view code, Terms& terms) {
  // Set before the first check, so each early return below leaves the caller a usable English map.
  terms = builtInEnglishTerms();
  const auto path = folder_ / (std::string(code) + ".json");
  const auto name = path.string();
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    report(code, name + ": missing or not a file");
    return false;
  }
  // The limit is inclusive: a file of exactly kMaxFileBytes is read. It is checked before reading
  // so that an oversized file is not pulled into memory.
  if (std::filesystem::file_size(path, error) > kMaxFileBytes || error) {
    report(code, name + ": larger than " + std::to_string(kMaxFileBytes) + " bytes or unreadable");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  // Catches a file that could not be opened. An empty file gets past this and is turned away
  // below, since empty text is not JSON.
  if (!in) {
    report(code, name + ": could not be read");
    return false;
  }
  // The false argument makes a syntax error come back as a discarded value instead of an
  // exception.
  const auto document = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    report(code, name + ": not a JSON object");
    return false;
  }
  const auto language = document.find("language");
  // The code inside the file must match its name, so a de.json copied to fr.json without editing
  // is refused rather than shown as French.
  if (language == document.end() || !language->is_string() || *language != code) {
    report(code, name + ": \"language\" must be \"" + std::string(code) + "\"");
    return false;
  }
  const auto entries = document.find("terms");
  if (entries == document.end() || !entries->is_object()) {
    report(code, name + ": \"terms\" must be an object");
    return false;
  }
  // Entries are collected in a separate map so that one bad entry rejects the whole file and
  // `terms` still holds the plain built-ins.
  Terms loaded = builtInEnglishTerms();
  for (const auto& [term, value] : entries->items()) {
    // The parser has already refused text that is not UTF-8.
    if (term.empty() || term.size() > kMaxTermBytes || !value.is_string() ||
        value.get_ref<const std::string&>().size() > kMaxTextBytes) {
      report(code, name + ": term \"" + term.substr(0, kMaxTermBytes) +
                       "\" needs a name of 1 to 256 bytes and a text of at most 4096");
      return false;
    }
    // Replaces the English text or adds a term the built-ins lack. An empty text is accepted and
    // then hides the English one.
    loaded[term] = value.get<std::string>();
  }
  terms = std::move(loaded);
  return true;
}

// The problem is stored before the handler runs, so a handler that reads problems() finds it
// there. The handler gets the local object, not the stored one, so its reference survives growth
// of the vector. It can be called from within the constructor, before the table is fully built.
void FileLocalisationTable::report(std::string_view code, std::string detail) {
  spdlog::warn("localisation: {}", detail);
  LocalisationProblem problem{std::string(code), std::move(detail)};
  problems_.push_back(problem);
  if (onProblem_) onProblem_(problem);
}

}  // namespace kh::device
