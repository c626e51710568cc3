/*
 * Saves values through one SaveStore and reads them back through another opened on the same
 * folder, so the checks see what reached the disk and not what the first store held in memory. The
 * failure tests damage the file or make opening or writing fail, then look at the returned value,
 * the reported problems and the files left behind. Two outcomes are kept apart: a corrupt file is
 * moved aside and replaced, while a file that could not be read stays put and blocks saving. The
 * last two tests cover the checksum function and the choice of the default data folder.
 */
#include "device/save_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

#include "device/atomic_file.h"
#include "test_support.h"

namespace kh::device {
namespace {

using test::readText;
using test::TempFolder;
using test::writeText;

struct Reported {
  std::vector<SaveStoreProblem> problems;
  // The returned handler captures this, so the Reported object must stay where it is and outlive
  // the store that calls it. The tests therefore declare it before the store.
  SaveStore::ProblemHandler handler() {
    return [this](const SaveStoreProblem& problem) { problems.push_back(problem); };
  }
};

TEST(SaveStore, EveryTypeSurvivesAReopen) {
  TempFolder folder;
  {
    // The inner scope ends this store's life before the second one opens, so nothing can pass
    // between them except through the folder.
    SaveStore store(folder.path());
    EXPECT_TRUE(store.saveBool("Tutorial_Closed", true));
    // This is the smallest 32-bit int. It is written as a subtraction because 2147483648 does not
    // fit an int literal before the minus sign is applied.
    EXPECT_TRUE(store.saveInt("Coins", -2147483647 - 1));
    // 0.1f has no exact binary form, so the exact comparison after reopening holds only if the
    // file keeps enough digits to restore the same float.
    EXPECT_TRUE(store.saveFloat("SensVal", 0.1f));
    EXPECT_TRUE(store.saveFloat("Whole", 3.0f));
    // The text mixes two-byte UTF-8 characters with quotes, which must be escaped inside the JSON
    // file and come back unchanged.
    EXPECT_TRUE(store.saveString("SelectedSkin", "Nacht \xc3\xa9t\xc3\xa9 \"quoted\""));
    EXPECT_TRUE(store.saveInt("Coins", 42));  // overwrite
  }
  SaveStore store(folder.path());
  EXPECT_TRUE(store.loadBool("Tutorial_Closed", false));
  EXPECT_EQ(store.loadInt("Coins", 0), 42);
  EXPECT_EQ(store.loadFloat("SensVal", 0.5f), 0.1f);
  // A whole float must stay a float, not turn into an int that a float read misses.
  EXPECT_EQ(store.loadFloat("Whole", 0), 3.0f);
  EXPECT_EQ(store.loadString("SelectedSkin", ""), "Nacht \xc3\xa9t\xc3\xa9 \"quoted\"");
  EXPECT_TRUE(store.problems().empty());
}

TEST(SaveStore, MissingKeyOrOtherTypeReadsAsTheFallback) {
  TempFolder folder;
  SaveStore store(folder.path());
  store.saveInt("anInt", 7);
  store.saveFloat("aFloat", 2.5f);
  store.saveBool("aBool", true);
  // The string looks like a number on purpose: reading it as an int must give the fallback 0, not
  // a parsed 7.
  store.saveString("aString", "7");

  EXPECT_EQ(store.loadInt("Map1levelsUnlocked", 1), 1);
  EXPECT_FALSE(store.keyExists("Map1levelsUnlocked"));
  // An int stored under a key read as float counts as missing, and so on for every pair.
  EXPECT_EQ(store.loadFloat("anInt", 0), 0.0f);
  // The fallback -1 could not come from converting 2.5, so a silent conversion would show up here.
  EXPECT_EQ(store.loadInt("aFloat", -1), -1);
  EXPECT_EQ(store.loadInt("aBool", 0), 0);
  EXPECT_FALSE(store.loadBool("anInt", false));
  EXPECT_EQ(store.loadInt("aString", 0), 0);
  EXPECT_EQ(store.loadString("anInt", "none"), "none");
  // Existence is independent of type, and the mismatched reads above must not have removed or
  // changed an entry.
  for (const char* key : {"anInt", "aFloat", "aBool", "aString"}) {
    EXPECT_TRUE(store.keyExists(key)) << key;
  }
}

TEST(SaveStore, NamedFilesHoldSeparateValues) {
  TempFolder folder;
  {
    SaveStore store(folder.path());
    store.saveString("UserName", "Ana", "Settings");
    store.saveInt("Coins", 5, "Settings");
    // Without a file name the value goes to the default file, whose path is pathOf(""). The same
    // key then holds 5 in "Settings" and 9 here.
    store.saveInt("Coins", 9);
  }
  SaveStore store(folder.path());
  EXPECT_TRUE(store.keyExists("UserName", "Settings"));
  EXPECT_EQ(store.loadString("UserName", "", "Settings"), "Ana");
  EXPECT_FALSE(store.keyExists("UserName"));
  EXPECT_EQ(store.loadInt("Coins", 0, "Settings"), 5);
  EXPECT_EQ(store.loadInt("Coins", 0), 9);
}

TEST(SaveStore, TornTempFileLosesNothingSaved) {
  TempFolder folder;
  {
    SaveStore store(folder.path());
    store.saveInt("Coins", 12);
    store.saveString("UserName", "Ana", "Settings");
  }
  // A crash in the middle of the next save leaves a half-written temp file beside the store.
  const auto storePath = *SaveStore(folder.path()).pathOf("");
  // The JSON breaks off inside the value 13, while the store file itself still says 12. Loading 12
  // below shows that the temp file is not consulted.
  writeText(storePath.string() + ".tmp", "{\"format\":1,\"values\":{\"Coins\":{\"int\":13");
  Reported reported;
  {
    SaveStore store(folder.path(), reported.handler());
    EXPECT_EQ(store.loadInt("Coins", 0), 12);
    EXPECT_EQ(store.loadString("UserName", "", "Settings"), "Ana");
    // The leftover must not get in the way of the next save, which has to reuse or replace the
    // temp name and leave nothing under it.
    EXPECT_TRUE(store.saveInt("Coins", 14));
  }
  EXPECT_TRUE(reported.problems.empty());
  EXPECT_FALSE(std::filesystem::exists(storePath.string() + ".tmp"));
  EXPECT_EQ(SaveStore(folder.path()).loadInt("Coins", 0), 14);
}

struct CorruptCase {
  const char* name;
  std::string contents;
  // When true, "Coins" must still load as 3 from the damaged file; otherwise the read gives the
  // fallback -1.
  bool keepsGoodEntry;  // a readable entry of the file survives
};

class SaveStoreCorruptFile : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(SaveStoreCorruptFile, IsReportedOnceAndReadAsMissing) {
  TempFolder folder;
  // A temporary store serves only to learn the path. The damaged contents are written before the
  // store under test first reads the file.
  const auto path = *SaveStore(folder.path()).pathOf("Settings");
  writeText(path, GetParam().contents);

  Reported reported;
  {
    SaveStore store(folder.path(), reported.handler());
    EXPECT_EQ(store.loadInt("Coins", -1, "Settings"), GetParam().keepsGoodEntry ? 3 : -1);
    EXPECT_EQ(store.loadString("UserName", "none", "Settings"), "none");
    EXPECT_FALSE(store.keyExists("UserName", "Settings"));
    // Saving is allowed here, unlike after a read failure, because the damaged file is kept under
    // the ".corrupt" name.
    EXPECT_TRUE(store.saveString("UserName", "Ana", "Settings"));
    EXPECT_EQ(store.loadString("UserName", "", "Settings"), "Ana");
  }
  // Five calls touched the bad file, yet one report is expected: the damage is handled at the
  // first read and not met again.
  ASSERT_EQ(reported.problems.size(), 1u);
  EXPECT_EQ(reported.problems[0].kind, SaveStoreProblem::Kind::CorruptFile);
  EXPECT_EQ(reported.problems[0].file, "Settings");
  EXPECT_TRUE(std::filesystem::exists(path.string() + ".corrupt"));

  // The next launch finds a good file: nothing more to report.
  Reported again;
  SaveStore store(folder.path(), again.handler());
  EXPECT_EQ(store.loadString("UserName", "", "Settings"), "Ana");
  EXPECT_TRUE(again.problems.empty());
}

// "Binary" passes its length, 4 raw bytes plus 7 letters, because a plain literal would end at the
// leading zero byte. "UnknownFormat" holds a readable 3 that must still be ignored. In
// "SomeBadEntries" a string stored as an int, 4294967296 (2^32, too big for an int) and an entry
// with two types are dropped, and together they count as one problem. The case names become test
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveStoreCorruptFile,
    ::testing::Values(CorruptCase{"Truncated", "{\"format\":1,\"values\":{\"Coins\":{\"in", false},
                      CorruptCase{"Empty", "", false},
                      CorruptCase{"Binary", std::string("\x00\xff\xfe\x01garbage", 11), false},
                      CorruptCase{"WrongShape", "[1,2,3]", false},
                      CorruptCase{"FormatIsAString", "{\"format\":\"1\",\"values\":{}}", false},
                      CorruptCase{"UnknownFormat",
                                  "{\"format\":2,\"values\":{\"Coins\":{\"int\":3}}}", false},
                      CorruptCase{"SomeBadEntries",
                                  "{\"format\":1,\"values\":{\"Coins\":{\"int\":3},"
                                  "\"UserName\":{\"int\":\"Ana\"},\"Big\":{\"int\":4294967296},"
                                  "\"Two\":{\"int\":1,\"bool\":true}}}",
                                  true}),
    [](const auto& param) { return std::string(param.param.name); });

// While alive, every open() of this process fails with EMFILE: a transient read failure that
// needs no special rights (chmod does not stop root).
class DescriptorsExhausted {
 public:
  // open() returns the lowest free descriptor number, and a new descriptor must be below the soft
  // limit. If 5 is the lowest free number, a limit of 5 leaves only 0 to 4, which are all in use,
  // so the next open fails. Descriptors already open keep working.
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowestFree);
    // Only the soft limit is changed. Lowering the hard limit as well could not be undone without
    // privileges.
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &tight);
  }
  // Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
  ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would restore the limit when it died, while the first object was still meant to hold it
  // down.
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit saved_{};
};

TEST(SaveStore, ReadFailureKeepsTheFileAndNoSaveOverwritesIt) {
  TempFolder folder;
  const auto path = *SaveStore(folder.path()).pathOf("");
  {
    SaveStore store(folder.path());
    store.saveInt("Coins", 420);
    store.saveInt("Map1levelsUnlocked", 9);
  }
  Reported reported;
  {
    SaveStore store(folder.path(), reported.handler());
    {
      DescriptorsExhausted exhausted;
      // Proves that the limit works before relying on it; otherwise the checks below could be
      // testing an ordinary read.
      ASSERT_LT(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
      EXPECT_EQ(store.loadInt("Coins", 0), 0);
      // The game adds to what it read: writing this would turn 420 coins into 5.
      EXPECT_FALSE(store.saveInt("Coins", 5));
      EXPECT_FALSE(store.keyExists("Map1levelsUnlocked"));
    }
    // The refused save left nothing pending, so flush has nothing to write and succeeds. The value
    // 5 is dropped, as the 420 read next shows.
    EXPECT_TRUE(store.flush());
    // The error has passed: the next use reads the file.
    EXPECT_EQ(store.loadInt("Coins", 0), 420);
    EXPECT_TRUE(store.saveInt("Coins", 425));
  }
  ASSERT_FALSE(reported.problems.empty());
  // The number of reports is left open, since several calls failed; only their kind is fixed.
  for (const auto& problem : reported.problems) {
    EXPECT_EQ(problem.kind, SaveStoreProblem::Kind::ReadFailed) << problem.detail;
  }
  // A failed read says nothing about the contents, so the file must not be set aside as corrupt.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".corrupt"));
  SaveStore store(folder.path());
  EXPECT_EQ(store.loadInt("Coins", 0), 425);
  EXPECT_EQ(store.loadInt("Map1levelsUnlocked", 1), 9);
}

struct UnreadableCase {
  const char* name;
  // Creates the obstacle at the store file's path; type is what must still stand there after the
  // failed load and save.
  std::function<void(const std::filesystem::path&)> make;
  std::filesystem::file_type type;
};

class SaveStoreUnreadableFile : public ::testing::TestWithParam<UnreadableCase> {};

// Something that is no regular file stands where a store file goes: reading it must neither
// block nor move it, and saving waits until it is gone.
TEST_P(SaveStoreUnreadableFile, IsReportedLeftInPlaceAndNeverReplaced) {
  TempFolder folder;
  const auto path = *SaveStore(folder.path()).pathOf("Settings");
  GetParam().make(path);

  Reported reported;
  SaveStore store(folder.path(), reported.handler());
  // Nobody writes to the pipe in the "Fifo" case, so a plain blocking open for reading would hang
  // the test here.
  EXPECT_EQ(store.loadInt("Coins", -1, "Settings"), -1);
  EXPECT_FALSE(store.saveInt("Coins", 5, "Settings"));
  ASSERT_FALSE(reported.problems.empty());
  for (const auto& problem : reported.problems) {
    EXPECT_EQ(problem.kind, SaveStoreProblem::Kind::ReadFailed) << problem.detail;
    EXPECT_EQ(problem.file, "Settings");
  }
  // symlink_status looks at the path itself without following a link, so it tells whether the same
  // kind of object is still there.
  EXPECT_EQ(std::filesystem::symlink_status(path).type(), GetParam().type);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".corrupt"));

  // The same store is used after the obstacle is gone, so the earlier failure must not be
  // remembered as final.
  std::filesystem::remove(path);
  EXPECT_TRUE(store.saveInt("Coins", 5, "Settings"));
  EXPECT_EQ(SaveStore(folder.path()).loadInt("Coins", 0, "Settings"), 5);
}

// The ASSERT inside the "Fifo" lambda returns only from the lambda. If mkfifo failed, the test
// would be marked failed but would still run on.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveStoreUnreadableFile,
    ::testing::Values(
        UnreadableCase{"Directory",
                       [](const auto& path) { std::filesystem::create_directory(path); },
                       std::filesystem::file_type::directory},
        UnreadableCase{"Fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                       std::filesystem::file_type::fifo}),
    [](const auto& param) { return std::string(param.param.name); });

// A flipped bit either is reported or changes no value; it never passes as a different value.
TEST(SaveStore, EverySingleBitFlipIsReportedOrHarmless) {
  TempFolder folder;
  const auto path = *SaveStore(folder.path()).pathOf("");
  {
    SaveStore store(folder.path());
    store.saveInt("Coins", 420);
    store.saveFloat("SensVal", 0.1f);
    store.saveString("UserName", "Ana");
    store.saveBool("TOS", true);
  }
  const std::string original = readText(path);
  ASSERT_FALSE(original.empty());
  for (std::size_t byte = 0; byte < original.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = original;
      // XOR with 1 << bit changes exactly one bit. Bit 0 of the "C" in "Coins" turns it into "B",
      // for example: the JSON stays valid but the key is no longer found.
      flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
      // The file is written afresh for each flip, because the store of the previous round may have
      // moved it aside.
      writeText(path, flipped);
      Reported reported;
      SaveStore store(folder.path(), reported.handler());
      // The fallbacks differ from the saved values, so a lost entry counts as a change just like a
      // wrong value.
      const bool same = store.loadInt("Coins", 0) == 420 && store.loadFloat("SensVal", 0) == 0.1f &&
                        store.loadString("UserName", "") == "Ana" && store.loadBool("TOS", false);
      if (!same) {
        ASSERT_FALSE(reported.problems.empty()) << "byte " << byte << " bit " << bit << ":\n"
                                                << flipped;
        EXPECT_EQ(reported.problems[0].kind, SaveStoreProblem::Kind::CorruptFile);
      }
    }
  }
}

TEST(SaveStore, FilesWithoutAChecksumLoadAndGainOneOnTheNextSave) {
  TempFolder folder;
  const auto path = *SaveStore(folder.path()).pathOf("");
  // Written by the store before files carried a checksum.
  writeText(path,
            "{\n \"format\": 1,\n \"values\": {\n  \"Coins\": {\n   \"int\": 420\n  },\n"
            "  \"SensVal\": {\n   \"float\": 0.5\n  }\n }\n}");
  Reported reported;
  {
    SaveStore store(folder.path(), reported.handler());
    EXPECT_EQ(store.loadInt("Coins", 0), 420);
    EXPECT_EQ(store.loadFloat("SensVal", 0), 0.5f);
    // Saving a different key rewrites the whole file, so the old "Coins" entry also comes under
    // the checksum.
    EXPECT_TRUE(store.saveInt("Map1levelsUnlocked", 9));
  }
  EXPECT_TRUE(reported.problems.empty());

  // The rewritten file is guarded: a changed digit no longer passes.
  std::string text = readText(path);
  const auto digits = text.find("420");
  ASSERT_NE(digits, std::string::npos);
  // Turns 420 into 460. The file is still well-formed JSON with a valid int, so only the checksum
  // can reveal the change.
  text[digits + 1] = '6';
  writeText(path, text);
  SaveStore store(folder.path(), reported.handler());
  // A checksum mismatch is reported, but entries that can be parsed are still returned: 9, not the
  // fallback 1.
  EXPECT_EQ(store.loadInt("Map1levelsUnlocked", 1), 9);
  ASSERT_EQ(reported.problems.size(), 1u);
  EXPECT_EQ(reported.problems[0].kind, SaveStoreProblem::Kind::CorruptFile);
}

TEST(SaveStore, UnsafeFileNamesNeverLeaveTheFolder) {
  TempFolder root;
  // The store folder sits one level below the temp folder, so a name such as "../escape" would
  // land in root, where the directory scan below would find it.
  const auto folder = root.path() / "data";
  Reported reported;
  SaveStore store(folder, reported.handler());
  // The string built with length 5 keeps the zero byte and the letter after it; a plain literal
  // would shrink to the acceptable name "nul". The 65-letter name is one over the longest that is
  // accepted.
  for (const std::string& name :
       std::vector<std::string>{"../escape", "a/b", "/tmp/x", ".", "..", "x.y", "Sett ings",
                                std::string(65, 'a'), std::string("nul\0l", 5)}) {
    EXPECT_FALSE(store.saveInt("Coins", 1, name)) << name;
    EXPECT_EQ(store.loadInt("Coins", -1, name), -1) << name;
    EXPECT_FALSE(store.pathOf(name)) << name;
  }
  // 64 letters is the boundary and must pass. This also shows that the refused names did not make
  // the store unusable.
  EXPECT_TRUE(store.saveInt("Coins", 1, std::string(64, 'a')));
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
    EXPECT_EQ(entry.path().filename(), "data");
  }
  ASSERT_FALSE(reported.problems.empty());
  for (const auto& problem : reported.problems) {
    EXPECT_EQ(problem.kind, SaveStoreProblem::Kind::InvalidFileName);
  }
}

TEST(SaveStore, RefusesValuesItCouldNotReadBack) {
  TempFolder folder;
  SaveStore store(folder.path());
  store.saveString("UserName", "Ana");
  EXPECT_FALSE(store.saveString("UserName", "\xc3("));  // broken UTF-8
  EXPECT_FALSE(store.saveString("UserName", std::string(SaveStore::kMaxStringBytes + 1, 'a')));
  // JSON has no notation for NaN or infinity, so such a float could not be restored from the file.
  EXPECT_FALSE(store.saveFloat("SensVal", std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(store.saveFloat("SensVal", std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(store.saveInt("", 1));
  EXPECT_FALSE(store.saveInt(std::string(SaveStore::kMaxKeyBytes + 1, 'k'), 1));
  // A refused save must leave the previous value alone, in memory here and on disk in the last
  // check.
  EXPECT_EQ(store.loadString("UserName", ""), "Ana");
  EXPECT_FALSE(store.keyExists("SensVal"));
  EXPECT_EQ(SaveStore(folder.path()).loadString("UserName", ""), "Ana");
}

TEST(SaveStore, FailedWriteKeepsTheValueAndFlushWritesItLater) {
  TempFolder folder;
  Reported reported;
  SaveStore store(folder.path(), reported.handler());
  store.saveInt("Coins", 1);
  // A directory where the temp file must go makes every write fail.
  const std::filesystem::path temp = store.pathOf("")->string() + ".tmp";
  std::filesystem::create_directory(temp);
  // The return value reports the failed write, but the new value stays in memory and is what the
  // next load returns. This differs from a save refused after a read failure, whose value is
  // dropped.
  EXPECT_FALSE(store.saveInt("Coins", 2));
  EXPECT_EQ(store.loadInt("Coins", 0), 2);
  ASSERT_EQ(reported.problems.size(), 1u);
  EXPECT_EQ(reported.problems[0].kind, SaveStoreProblem::Kind::WriteFailed);
  EXPECT_FALSE(store.flush());
  // A second store sees only the disk, where the earlier 1 must have survived both failed writes.
  EXPECT_EQ(SaveStore(folder.path()).loadInt("Coins", 0), 1);

  std::filesystem::remove(temp);
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(SaveStore(folder.path()).loadInt("Coins", 0), 2);
}

TEST(Crc32, GivesTheStandardCheckValue) {
  // This nine-digit input is the customary check for CRC-32. The empty input gives 0 because the
  // all-ones start value is cancelled by the final inversion.
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
}

TEST(DataFolder, FollowsXdgThenHome) {
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const char* oldHome = std::getenv("HOME");
  // The values are copied because setenv may invalidate the pointers from getenv. The null test is
  // needed since a std::string cannot be built from a null pointer.
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const std::string savedHome = oldHome ? oldHome : "";

  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(defaultDataFolder(), std::filesystem::path("/data/xdg/keyhouse"));
  ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  // A relative XDG_DATA_HOME is treated as unset, so the path comes from HOME.
  EXPECT_EQ(defaultDataFolder(), std::filesystem::path("/home/someone/.local/share/keyhouse"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(defaultDataFolder(), std::nullopt);

  // The environment is shared by the whole process, so later tests need it back. A variable that
  // was unset at the start needs no action, because both were just unset.
  if (oldXdg) ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace kh::device
