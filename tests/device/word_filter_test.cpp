/*
 * Checks ListWordFilter, which takes its words either directly or from a folder of text files with
 * one word per line. The first test fixes what counts as a match; the others cover loading:
 * comments, line endings, rejected lines and the built-in English words that apply when en.txt
 * yields nothing usable. Loading problems are read from problems() or collected through a handler
 * passed to the constructor.
 */
#include <gtest/gtest.h>

#include "device/word_filter.h"
#include "test_support.h"

namespace kh::device {
namespace {

using test::readText;
using test::writeText;

const std::filesystem::path kShipped =
    std::filesystem::path(KEYHOUSE_SOURCE_DIR) / "assets" / "wordlists";

TEST(WordFilterTest, FindsListedWordsThroughCaseSubstitutionsRepeatsAndSeparators) {
  const ListWordFilter filter({"bad", "idiot", "ass", "blödmann"});
  struct Case {
    const char* text;
    bool offensive;
  };
  // Matching works on whole words, so "badge" and "class" pass although they contain listed words.
  // A letter may be repeated more often than in the list but not less, so "asssss" matches and
  // "as" does not. Separators are bridged only between single letters: "b a d" matches, "ba d"
  // does not. In "1d10t" the 1s are read as i and the 0 as o.
  const Case cases[] = {
      {"bad", true},
      {"BaD", true},
      {"you are bad!", true},
      {"b4d", true},
      {"@$$", true},
      {"1d10t", true},
      {"baaaad", true},
      {"asssss", true},
      {"b.a.d", true},
      {"b a d", true},
      {"so b-a-d today", true},
      {"x y b a d", true},
      {"b\xE2\x80\x8B"
       "ad",
       true},  // a zero-width space inside
      {"b\xFF"
       "ad",
       true},  // a stray byte inside
      {"BLÖDMANN", true},
      {"good", false},
      {"badge", false},
      {"class", false},
      {"as", false},
      {"idlot", false},  // a real l is not an i
      {"ba d", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.containsBadWord(c.text), c.offensive) << c.text;
}

TEST(WordFilterTest, EveryListedLanguageIsChecked) {
  test::TempFolder folder;
  writeText(folder.path() / "en.txt", "# English\nbad\n");
  // The Windows line ending must be stripped; a carriage return left on the word would keep "d00f"
  // from matching.
  writeText(folder.path() / "de.txt", "doof\r\n");
  const ListWordFilter filter(folder.path());
  EXPECT_TRUE(filter.problems().empty());
  EXPECT_TRUE(filter.containsBadWord("so d00f"));
  EXPECT_TRUE(filter.containsBadWord("bad"));
  EXPECT_FALSE(filter.containsBadWord("idiot"));  // the built-ins stay out while en.txt is good
}

TEST(WordFilterTest, BrokenListsAreReportedAndTheEnglishBuiltInsApply) {
  struct Case {
    const char* name;
    const char* english;  // nullptr: no en.txt
    std::size_t problems;
  };
  // The last case gives four problems: one each for a digit in a word, a space in a word and
  // broken UTF-8, plus one because no word is left.
  const Case cases[] = {
      {"missing", nullptr, 1},
      {"comments only", "# nothing here\n\n", 1},
      {"no usable word", "b4d\nba d\n\xC3\x28\n", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    if (c.english) writeText(folder.path() / "en.txt", c.english);
    std::vector<WordListProblem> reported;
    // The handler is called during construction, so reported has to exist before the filter.
    const ListWordFilter filter(folder.path(),
                                [&](const WordListProblem& p) { reported.push_back(p); });
    EXPECT_EQ(reported.size(), c.problems);
    // No list in these cases contains "idiot", so a match can come only from the built-in words.
    // "b4d" passes because its line was rejected and the built-ins do not cover it.
    EXPECT_TRUE(filter.containsBadWord("1d10t"));
    EXPECT_FALSE(filter.containsBadWord("b4d"));
  }
}

TEST(WordFilterTest, BadLineIsSkippedWithItsNumberAndTheRestKept) {
  test::TempFolder folder;
  writeText(folder.path() / "en.txt", "bad\nno good\nworse\n");
  const ListWordFilter filter(folder.path());
  ASSERT_EQ(filter.problems().size(), 1u);
  // Lines are counted from 1, and the rejected line is the second.
  EXPECT_NE(filter.problems()[0].detail.find("line 2"), std::string::npos);
  EXPECT_EQ(filter.words(), (std::vector<std::string>{"bad", "worse"}));
}

TEST(WordFilterTest, ShippedListsLoadCleanAndEnglishMatchesTheBuiltIns) {
  const ListWordFilter shipped(kShipped);
  // This must hold before the comparison below means anything: with an unusable en.txt the filter
  // would fall back to the built-ins and match them trivially.
  EXPECT_TRUE(shipped.problems().empty());
  test::TempFolder folder;
  // The English list is copied out alone because words() on the shipped folder would include the
  // other languages. A word added to that list must also be added to the built-ins, or the
  // comparison fails.
  writeText(folder.path() / "en.txt", readText(kShipped / "en.txt"));
  EXPECT_EQ(ListWordFilter(folder.path()).words(), ListWordFilter::builtInEnglishWords());
  EXPECT_TRUE(shipped.containsBadWord("Tr0ttel"));
}

}  // namespace
}  // namespace kh::device
