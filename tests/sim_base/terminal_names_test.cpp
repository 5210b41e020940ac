// Names, paths and wildcard patterns of the terminal's file system.
#include "base/terminal_names.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "sim_base/name_case_table.h"
#include "platform/types.h"

namespace pd::sim {
namespace {

// A pattern, a name, and whether MatchesWildcard should match them.
struct WildcardCase {
  std::u16string pattern;
  std::u16string name;
  bool matches;
};

TEST(TerminalNamesTest, WildcardTable) {
  const WildcardCase cases[] = {
      {u"TA_Package*.pkx", u"TA_Package_2.pkx", true},
      {u"TA_Package*.pkx", u"ta_package.PKX", true},
      {u"TA_Package*.pkx", u"TA_Package.pkx.part", false},
      {u"TA_Package*.pkx", u"XTA_Package.pkx", false},
      {u"*", u"anything.at.all", true},
      {u"*.*", u"README", true},
      {u"*.*", u"a.b.c", true},
      {u"abc.*", u"abc", true},
      {u"abc.*", u"abcd", false},
      {u"*.", u"README", true},
      {u"*.", u"a.txt", false},
      {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},
      {u"a?c", u"abbc", false},
      {u"??", u"日本", true},
      {u"*a*a*", u"banana", true},
      {u"*a*a*a*a", u"banana", false},
      {u"*.txt", u"notes.TXT", true},
      {u"*.txt", u"notes.txt.bak", false},
      {u"Ä*", u"äpfel", true},
      {u"x", u"X", true},
      {u"x", u"xx", false},
      {u"**?", u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches)
        << ToUtf8(c.pattern) << " vs " << ToUtf8(c.name);
  }
}

// Patterns made of the asked name of each case-table pair match the stored name exactly
// when the terminal takes the two for the same name.
TEST(TerminalNamesTest, WildcardsFoldCaseAsNamesDo) {
  // For each case-table pair, several patterns built from the asked name must match exactly when
  // the terminal treats asked and stored as the same name.
  for (const auto& c : testing::kNameCasePairs) {
    // The stem ends at the last dot; with no dot, rfind gives npos and substr takes the whole
    // name.
    const std::u16string stem = c.asked.substr(0, c.asked.rfind(u'.'));
    // The extension is whatever follows the stem, dot included, or empty.
    const std::u16string extension = c.asked.substr(stem.size());
    EXPECT_EQ(MatchesWildcard(c.asked, c.stored), c.same) << c.what;
    EXPECT_EQ(MatchesWildcard(stem + u"*", c.stored), c.same) << c.what;
    EXPECT_EQ(MatchesWildcard(stem + u".*", c.stored), c.same) << c.what;
    EXPECT_EQ(MatchesWildcard(u"*" + stem + u"*" + extension, c.stored), c.same) << c.what;
  }
}

TEST(TerminalNamesTest, ValidNames) {
  // A surrogate pair and a 255-unit name are valid.
  const std::u16string valid[] = {
      u"x.pkx", u"日本語", u"with space", u".hidden", std::u16string(255, u'n'), u"\xD83D\xDE00"};
  for (const auto& n : valid) EXPECT_TRUE(IsValidTerminalName(n, false)) << ToUtf8(n);

  // Refused names include: a name made only of dots, a trailing dot or space, a drive colon, the
  // separators and wildcard characters, control characters including an embedded NUL, 256 units,
  // and lone surrogates.
  const std::u16string invalid[] = {u"",
                                    u".",
                                    u"..",
                                    u"...",
                                    u"trailing.",
                                    u"trailing ",
                                    u"C:",
                                    u"a/b",
                                    u"a\\b",
                                    u"a*",
                                    u"a?",
                                    u"a<b",
                                    u"a>b",
                                    u"a|b",
                                    u"a\"b",
                                    std::u16string(u"nul\0x", 5),
                                    u"tab\t",
                                    u"\x1F",
                                    std::u16string(256, u'n'),
                                    u"\xD800",
                                    u"x\xDC00"};
  for (const auto& n : invalid) EXPECT_FALSE(IsValidTerminalName(n, false)) << ToUtf8(n);

  // With the second argument true, * and ? are allowed, but a slash is still refused.
  EXPECT_TRUE(IsValidTerminalName(u"*.", true));
  EXPECT_TRUE(IsValidTerminalName(u"TA_Package*.pkx", true));
  EXPECT_FALSE(IsValidTerminalName(u"a/*", true));
}

TEST(TerminalNamesTest, SplitsBackslashPaths) {
  struct Case {
    std::u16string path;
    std::uint32_t error;
    std::vector<std::u16string> names;
  };
  // A leading backslash is optional, repeated backslashes collapse, and a trailing one is dropped.
  // An empty path gives kErrorPathNotFound. . and .. are refused, and so is a path of kMaxPath
  // units, which is one backslash plus kMaxPath - 1 characters.
  const Case cases[] = {
      {u"\\", kErrorSuccess, {}},
      {u"\\FlashDisk\\QX_FILES\\drv1\\x.pkx",
       kErrorSuccess,
       {u"FlashDisk", u"QX_FILES", u"drv1", u"x.pkx"}},
      {u"\\Windows\\", kErrorSuccess, {u"Windows"}},
      {u"\\\\a\\\\b", kErrorSuccess, {u"a", u"b"}},
      {u"noLeading\\x", kErrorSuccess, {u"noLeading", u"x"}},
      {u"", kErrorPathNotFound, {}},
      {u"\\..\\x", kErrorBadPathname, {}},
      {u"\\a\\.\\b", kErrorBadPathname, {}},
      {u"C:\\x", kErrorBadPathname, {}},
      {u"\\a/b", kErrorBadPathname, {}},
      {u"\\" + std::u16string(kMaxPath - 1, u'x'), kErrorBadPathname, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> names;
    EXPECT_EQ(SplitTerminalPath(c.path, false, &names), c.error) << ToUtf8(c.path);
    // The split names are only compared when the split succeeds.
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(names, c.names) << ToUtf8(c.path);
    }
  }
  std::vector<std::u16string> names;
  // With wildcards allowed, they may only appear in the last component.
  EXPECT_EQ(SplitTerminalPath(u"\\d\\*.pkx", true, &names), kErrorSuccess);
  EXPECT_EQ(SplitTerminalPath(u"\\d*\\x.pkx", true, &names), kErrorBadPathname);
  EXPECT_EQ(SplitTerminalPath(u"\\d\\*.pkx", false, &names), kErrorBadPathname);
}

}  // namespace
}  // namespace pd::sim
