/*
 * Checks how the language table loads its files, which language it ends up in, and what it does
 * when a file or a saved choice is unusable. A table reads "<code>.json" from a folder, may keep
 * the choice in a SaveStore, and falls back on the English terms built into the program. Some
 * tests use the shipped files and others write their own into a temporary folder. A choice is
 * shown to last by building a second store and table on the same save folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "device/localisation_table.h"
#include "device/save_store.h"
#include "test_support.h"

namespace kh::device {
namespace {

using test::readText;
using test::writeText;

// Taken from the source tree, so the tests read the shipped files themselves and do not depend on
// the working directory.
const std::filesystem::path kShipped =
    std::filesystem::path(KEYHOUSE_SOURCE_DIR) / "assets" / "localisation";

TEST(LocalisationTest, ShippedEnglishFileHoldsEveryBuiltInTermWithItsText) {
  const auto document = nlohmann::json::parse(readText(kShipped / "en.json"));
  std::map<std::string, std::string, std::less<>> terms = document.at("terms");
  // The maps have to match in both directions: a term that is missing, added or worded differently
  // in en.json fails here.
  EXPECT_EQ(terms, builtInEnglishTerms());
}

TEST(LocalisationTest, SecondLanguageIsAFileAndTheChoiceIsSaved) {
  test::TempFolder folder;
  {
    SaveStore store(folder.path());
    FileLocalisationTable table(kShipped, &store);
    EXPECT_EQ(table.currentLanguage(), "en");
    const auto languages = table.availableLanguages();
    EXPECT_NE(std::find(languages.begin(), languages.end(), "de"), languages.end());
    ASSERT_TRUE(table.setLanguage("de"));
    EXPECT_TRUE(table.problems().empty());
    // Every term the game names has its own German text.
    for (const auto& [term, english] : builtInEnglishTerms())
      EXPECT_NE(table.text(term), english) << term;
  }
  // The first store and table are gone, so the new pair can know the choice of "de" from the save
  // folder alone.
  SaveStore store(folder.path());
  FileLocalisationTable table(kShipped, &store);
  EXPECT_EQ(table.currentLanguage(), "de");
  // The leading space is part of the text and must not be trimmed.
  EXPECT_EQ(table.text("WasCaught"), " wurde gefangen.");
}

TEST(LocalisationTest, TermsMissingFromALanguageFallBackToEnglish) {
  test::TempFolder folder;
  writeText(folder.path() / "fr.json",
            R"({"language": "fr", "terms": {"EasyDesc": "Un seul ennemi, lent."}})");
  // Without a store the table still works but has nowhere to save the choice. This folder has no
  // en.json either, so the English text below comes from the built-in terms.
  FileLocalisationTable table(folder.path(), nullptr);
  ASSERT_TRUE(table.setLanguage("fr"));
  EXPECT_EQ(table.text("EasyDesc"), "Un seul ennemi, lent.");
  EXPECT_EQ(table.text("HintDoors"), builtInEnglishTerms().at("HintDoors"));
  // A term unknown to both languages comes back as its own name.
  EXPECT_EQ(table.text("NoSuchTerm"), "NoSuchTerm");
}

TEST(LocalisationTest, BrokenLanguageFileIsReportedAndEnglishStays) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
  };
  // Each case fails at a different check. In the last one \xC3 opens a two-byte UTF-8 sequence,
  // and \x28 is not a valid second byte.
  const Case cases[] = {
      {"missing", nullptr},
      {"not json", "{\"language\": \"de\", \"terms\": {"},
      {"other language inside", R"({"language": "fr", "terms": {}})"},
      {"terms not an object", R"({"language": "de", "terms": ["GhostDesc"]})"},
      {"text not a string", R"({"language": "de", "terms": {"GhostDesc": 3}})"},
      {"not utf-8", "{\"language\": \"de\", \"terms\": {\"GhostDesc\": \"\xC3\x28\"}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    if (c.content) writeText(folder.path() / "de.json", c.content);
    SaveStore store(folder.path() / "save");
    std::vector<LocalisationProblem> reported;
    FileLocalisationTable table(folder.path(), &store,
                                [&](const LocalisationProblem& p) { reported.push_back(p); });
    reported.clear();  // no en.json here: that one is reported at start
    EXPECT_FALSE(table.setLanguage("de"));
    // One failed choice gives one report, and the checks after it show that language, texts and
    // saved setting stay as they were.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].language, "de");
    EXPECT_EQ(table.currentLanguage(), "en");
    EXPECT_EQ(table.text("GhostDesc"), builtInEnglishTerms().at("GhostDesc"));
    EXPECT_FALSE(store.keyExists("Language", "Settings"));
  }
}

TEST(LocalisationTest, SavedLanguageThatCannotLoadStartsInEnglish) {
  struct Case {
    const char* saved;
    const char* reportNames;
  };
  const Case cases[] = {
      {"de", "de.json"},  // its file broke since it was chosen
      {"../en", "not a language code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    test::TempFolder folder;
    // With a good en.json in place, the one problem expected below has to come from the saved
    // language.
    writeText(folder.path() / "en.json", readText(kShipped / "en.json"));
    writeText(folder.path() / "de.json", "garbage");
    SaveStore store(folder.path() / "save");
    // Written directly to the store, because setLanguage would refuse both values and leave
    // nothing saved.
    store.saveString("Language", c.saved, "Settings");
    FileLocalisationTable table(folder.path(), &store);
    EXPECT_EQ(table.currentLanguage(), "en");
    EXPECT_EQ(table.text("CoinBonus"), "Coin Bonus: ");
    ASSERT_EQ(table.problems().size(), 1u);
    EXPECT_NE(table.problems()[0].detail.find(c.reportNames), std::string::npos);
  }
}

TEST(LocalisationTest, OnlyLanguageCodesNameFiles) {
  test::TempFolder folder;
  // This file lies one level above the table's folder, exactly where "../secret" would lead, so
  // the refusal is not just a missing file.
  writeText(folder.path() / "secret.json", R"({"language": "secret", "terms": {}})");
  FileLocalisationTable table(folder.path() / "localisation", nullptr);
  // The accepted codes have two or three lower-case letters, with an optional region of two
  // capitals after a hyphen; the refused ones each break that form.
  for (const char* code : {"en", "de", "pt-BR", "gsw"}) EXPECT_TRUE(isLanguageCode(code)) << code;
  for (const char* code :
       {"", "e", "EN", "english", "de-", "de-br", "../secret", "de/x", "de.json"}) {
    EXPECT_FALSE(isLanguageCode(code)) << code;
  }
  EXPECT_FALSE(table.setLanguage("../secret"));
  EXPECT_EQ(table.currentLanguage(), "en");
}

}  // namespace
}  // namespace kh::device
