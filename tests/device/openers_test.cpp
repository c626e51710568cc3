/*
 * Checks which web addresses and document files may be handed to the desktop's opener, and what is
 * launched for them. Addresses are judged by their text, files by where they really lie after
 * links and ".." are resolved. The last test puts both together through Openers, with a launcher
 * that records commands in place of running them.
 */
#include <gtest/gtest.h>

#include "device/openers.h"
#include "test_support.h"

namespace kh::device {
namespace {

using test::writeText;

const std::filesystem::path kShipped = std::filesystem::path(KEYHOUSE_SOURCE_DIR) / "assets";

TEST(OpenersTest, OnlyHttpAddressesAreOpenable) {
  struct Case {
    std::string address;
    bool openable;
  };
  // The scheme is matched without regard to case, and a host has to follow it. Spaces, control
  // characters and bytes outside ASCII are refused, as is an address of more than 2100 characters;
  // shell characters are allowed.
  const Case cases[] = {
      {"https://keyhouse.example/store/details?id=a.b", true},
      {"HTTP://keyhouse.example", true},
      {"https://x.example/?q=$(reboot)&a=`id`;b|c", true},  // no shell ever reads it
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"https://", false},
      {"https:///path", false},
      {"https://x.example/a b", false},
      {"https://x.example/\n", false},
      {"https://x.example/\xC3\xA9", false},
      {"https://x.example/" + std::string(2100, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOpenableAddress(c.address), c.openable) << c.address;
}

TEST(OpenersTest, TheTargetIsOneArgumentOfTheOpener) {
  const std::string target = "https://x.example/?q=$(reboot)&a=`id`;b";
  // The address stays one unchanged element of the argument list, so its $( ), & and ; keep no
  // special meaning.
  EXPECT_EQ(openerArguments(target), (std::vector<std::string>{"xdg-open", target}));
}

TEST(OpenersTest, OnlyFilesInsideTheFolderAreFound) {
  test::TempFolder folder;
  const auto documents = folder.path() / "assets" / "documents";
  // "sub" has to exist for two cases: as a step in "sub/../TOS.txt", which ends inside the folder,
  // and as a directory, which is not a file to open.
  std::filesystem::create_directories(documents / "sub");
  // The name begins with "documents", so a plain comparison of path prefixes would wrongly take
  // its files as inside.
  std::filesystem::create_directories(folder.path() / "assets" / "documents-other");
  writeText(documents / "TOS.txt", "terms");
  writeText(folder.path() / "secret.txt", "secret");
  writeText(folder.path() / "assets" / "documents-other" / "x.txt", "x");
  // The link lies inside the folder and its target outside, so it is refused only if links are
  // followed before the check.
  std::filesystem::create_symlink(folder.path() / "secret.txt", documents / "link.txt");
  struct Case {
    std::string relative;
    bool found;
  };
  const Case cases[] = {
      {"TOS.txt", true},
      {"sub/../TOS.txt", true},
      {"../../secret.txt", false},
      {"link.txt", false},
      {"../documents-other/x.txt", false},
      {"sub", false},
      {"missing.txt", false},
      {"", false},
      {(folder.path() / "secret.txt").string(), false},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto file = fileInside(documents, c.relative, error);
    EXPECT_EQ(file.has_value(), c.found) << c.relative << ": " << error;
    // The error text is filled exactly when no file is found, so a caller gets a reason with each
    // refusal.
    EXPECT_EQ(error.empty(), c.found) << c.relative;
  }
}

TEST(OpenersTest, HeadlessOpenersLogWhatWouldOpenAndRefuseTheRest) {
  auto launcher = std::make_shared<LoggingLauncher>();
  Openers openers(kShipped, {}, launcher);
  const auto store = openers.storePageAddress();
  EXPECT_TRUE(openers.openDocument("TOS.txt").ok);
  EXPECT_TRUE(openers.openDocument("PP.txt").ok);
  EXPECT_TRUE(openers.share("Share Game. ", "Escape with me!  " + store).ok);
  EXPECT_TRUE(openers.rate().ok);
  // The braces make an initializer_list, whose elements live as long as refused does, so the loop
  // can read them.
  const auto refused = {openers.openDocument("../ads/ads.json"),
                        openers.openDocument("../../CMakeLists.txt"),
                        openers.openAddress("file:///etc/passwd")};
  for (const auto& result : refused) {
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
  }
  // The opener gets resolved paths, so the expected ones are resolved too; otherwise a source tree
  // reached through a link would fail the comparison.
  const auto documents = std::filesystem::canonical(kShipped / "documents");
  // The order and the number of launches both count. share and rate each open the store address,
  // and the three refused calls leave no entry.
  EXPECT_EQ(launcher->launched(), (std::vector<std::vector<std::string>>{
                                      {"xdg-open", (documents / "TOS.txt").string()},
                                      {"xdg-open", (documents / "PP.txt").string()},
                                      {"xdg-open", store},
                                      {"xdg-open", store},
                                  }));
}

}  // namespace
}  // namespace kh::device
