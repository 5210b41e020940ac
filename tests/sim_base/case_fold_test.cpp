// How the terminal's file system folds the case of names: the generated table, checked
// against name pairs and against the Unicode data it comes from.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "base/text.h"
#include "sim_base/name_case_table.h"

namespace pd::sim {
namespace {

using testing::kNameCasePairs;

TEST(CaseFoldTest, NamePairs) {
  for (const auto& c : kNameCasePairs) {
    EXPECT_EQ(EqualsIgnoreCase(c.stored, c.asked), c.same) << c.what;
    EXPECT_EQ(EqualsIgnoreCase(c.asked, c.stored), c.same) << c.what << " (the other way)";
    EXPECT_EQ(ToUpper(c.stored) == ToUpper(c.asked), c.same) << c.what << " (upper-cased)";
    const auto stored = FoldUtf8(ToUtf8(c.stored));
    const auto asked = FoldUtf8(ToUtf8(c.asked));
    ASSERT_TRUE(stored && asked) << c.what;
    EXPECT_EQ(*stored == *asked, c.same) << c.what << " (UTF-8 folded)";
  }
}

TEST(CaseFoldTest, FoldedUtf8IsTheUtf8OfTheFoldedText) {
  // Every character of the plane (surrogates aside) and one beyond it, one after another.
  std::u16string all;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all.push_back(static_cast<char16_t>(c));
  }
  all += u"\U0001F600";
  EXPECT_EQ(FoldUtf8(ToUtf8(all)), ToUtf8(ToUpper(all)));
  EXPECT_EQ(FoldUtf8("caf\xE9.txt"), std::nullopt);     // Latin-1 bytes, not UTF-8
  EXPECT_EQ(FoldUtf8("\xED\xA0\x80.txt"), std::nullopt);  // an encoded surrogate
  EXPECT_EQ(FoldUtf8("\xC0\xAE"), std::nullopt);          // overlong
}

TEST(CaseFoldTest, FoldingTwiceChangesNothing) {
  // Upper-casing yields characters without an uppercase of their own, so the fold is one
  // equivalence: a name is the same as its folded form.
  for (char32_t c = 0; c < 0x10000; ++c) {
    const auto u = static_cast<char16_t>(c);
    ASSERT_EQ(FoldCase(FoldCase(u)), FoldCase(u)) << std::hex << static_cast<unsigned>(c);
  }
}

// Unicode's own case folding (CaseFolding.txt, statuses C and S) joins the same pairs as the
// terminal's upper-casing, apart from capitals that have no uppercase mapping and so stay
// themselves when upper-cased, while the folding takes them to their lower case, and the long
// s, which is kept from becoming ASCII. A table generated from the wrong field, the wrong
// block or a shifted difference fails here.
TEST(CaseFoldTest, JoinsThePairsOfUnicodeCaseFoldingExceptCapitalsWithoutUppercase) {
  std::ifstream in("/usr/share/unicode/CaseFolding.txt");
  if (!in) GTEST_SKIP() << "CaseFolding.txt missing (unicode-data, scripts/install-deps.sh)";
  const std::map<char32_t, const char*> apart = {
      {0x017F, "LATIN SMALL LETTER LONG S"},
      {0x03F4, "GREEK CAPITAL THETA SYMBOL"},
      {0x1E9E, "LATIN CAPITAL LETTER SHARP S"},
      {0x2126, "OHM SIGN"},
      {0x212A, "KELVIN SIGN"},
      {0x212B, "ANGSTROM SIGN"},
  };
  int joined = 0;
  std::map<char32_t, bool> apartSeen;
  std::string line;
  while (std::getline(in, line)) {
    unsigned from = 0;
    unsigned to = 0;
    char status = 0;
    if (std::sscanf(line.c_str(), "%x; %c; %x;", &from, &status, &to) != 3) continue;
    if ((status != 'C' && status != 'S') || from >= 0x10000 || to >= 0x10000) continue;
    const bool same =
        FoldCase(static_cast<char16_t>(from)) == FoldCase(static_cast<char16_t>(to));
    if (apart.count(from)) {
      EXPECT_FALSE(same) << std::hex << from << " " << apart.at(from);
      apartSeen[from] = true;
    } else {
      EXPECT_TRUE(same) << std::hex << from << " and " << to;
      joined += same;
    }
  }
  EXPECT_EQ(apartSeen.size(), apart.size());
  EXPECT_GT(joined, 1000);  // the file was read, not skipped line by line
}

}  // namespace
}  // namespace pd::sim
