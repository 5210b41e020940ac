#include "transfer/file_name_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace pd::sim {
namespace {

constexpr std::u16string_view kFolder = u"\\FlashDisk\\QX_FILES\\drv1";  // 24 characters

struct NameCase {
  std::string name;
  bool accepted;
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(CheckReceiveNameTest, AcceptsAndRefusesAsTheTerminalDoes) {
  // The terminal path "\FlashDisk\QX_FILES\drv1\" has 25 characters, so 234 is the longest
  // name that keeps it within 259.
  const NameCase cases[] = {
      {"TA_Package1.pkx", true},
      {"data file (2).bin", true},
      {"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.pkx", true},  // Japanese
      {"\xF0\x9F\x93\xA6.pkx", true},                      // outside the BMP: 2 units
      {".hidden", true},
      {"CONSOLE.txt", true},  // only the exact device names are reserved
      {"COM10", true},
      {"LPT0.txt", true},
      {Repeat('a', 234), true},
      {Repeat('a', 235), false},
      {Repeat('a', 256), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"/", false},
      {"C:", false},
      {"c:evil", false},
      {"x:y", false},
      {"CON", false},
      {"con.txt", false},
      {"Nul.tar.gz", false},
      {"AUX ", false},
      {"aux .log", false},
      {"PRN", false},
      {"COM1", false},
      {"com9.bin", false},
      {"LPT1", false},
      {"lpt9.txt", false},
      {"CONIN$", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"line\nbreak", false},
      {"del\x7F", false},
      {"c1\xC2\x85", false},  // U+0085, a C1 control
      {"name.", false},
      {"name ", false},
      {"a*b", false},
      {"a?b", false},
      {"a<b>c", false},
      {"a|b", false},
      {"a\"b", false},
      {"\xFF.pkx", false},      // not UTF-8
      {"\xC0\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},  // a surrogate
  };
  for (const auto& c : cases) {
    const NameCheck check = CheckReceiveName(c.name, kFolder);
    EXPECT_EQ(check.ok, c.accepted) << "name \"" << c.name << "\": " << check.reason;
    if (!check.ok) {
      EXPECT_FALSE(check.reason.empty()) << c.name;
    }
  }
}

TEST(CheckReceiveNameTest, CountsUtf16UnitsForTheLengthRules) {
  // 117 characters outside the BMP are 234 UTF-16 units: the limit. One more is too long.
  std::string fits;
  for (int i = 0; i < 117; ++i) fits += "\xF0\x9F\x93\xA6";
  EXPECT_TRUE(CheckReceiveName(fits, kFolder).ok);
  EXPECT_FALSE(CheckReceiveName(fits + "a", kFolder).ok);
  // A shorter receive folder leaves room for longer names, up to 255 units.
  EXPECT_TRUE(CheckReceiveName(Repeat('a', 255), u"\\D").ok);
  EXPECT_FALSE(CheckReceiveName(Repeat('a', 256), u"\\D").ok);
}

TEST(CheckReceiveNameTest, GivesTheNameAsUtf16) {
  const NameCheck check = CheckReceiveName("\xE3\x83\x87.pkx", kFolder);
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.name, u"\u30C7.pkx");
}

TEST(PercentDecodeTest, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(PercentDecode("a%20b%2Fc+d"), "a b/c+d");
  EXPECT_EQ(PercentDecode("%e3%83%87"), "\xE3\x83\x87");
  EXPECT_EQ(PercentDecode(""), "");
  EXPECT_EQ(PercentDecode("%"), std::nullopt);
  EXPECT_EQ(PercentDecode("a%2"), std::nullopt);
  EXPECT_EQ(PercentDecode("%zz"), std::nullopt);
}

TEST(LastPathSegmentTest, TakesTheLastSegmentOfThePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/TA_Package1.pkx", "TA_Package1.pkx"},
      {"/upload/dir/file.bin", "file.bin"},
      {"/a%2Fb", "a%2Fb"},  // still encoded: the separator is seen after decoding
      {"/file.bin?x=1/2", "file.bin"},
      {"/file.bin#frag", "file.bin"},
      {"/", ""},
      {"/dir/", ""},
      {"http://terminal/x/y.pkx", "y.pkx"},
      {"http://terminal", ""},
  };
  for (const auto& [target, segment] : cases) EXPECT_EQ(LastPathSegment(target), segment) << target;
}

}  // namespace
}  // namespace pd::sim
