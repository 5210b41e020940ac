/*
 * Checks the terminal's text-cell helpers. They count display width with East Asian characters as
 * two columns and combining marks as none, decode UTF-8 with U+FFFD for each bad byte, and fit and
 * wrap text by columns. The tests also cover how CellGrid places text, repairs split wide
 * characters, draws frames and clips a blit.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "frontend/cell_grid.h"

namespace pd::sim::frontend {
namespace {

TEST(CharWidth, EastAsianCharactersTakeTwoColumns) {
  EXPECT_EQ(TextWidth("Stop"), 4);
  EXPECT_EQ(TextWidth("待受中"), 6);
  EXPECT_EQ(TextWidth("待机状态:"), 9);  // ASCII colon
  EXPECT_EQ(TextWidth("通信経路："), 10);  // full-width colon
  // 3 for USB, 4 for 通信, 8 for the four katakana, 5 for (COM): 20.
  EXPECT_EQ(TextWidth("USB通信ユニット(COM)"), 20);
  EXPECT_EQ(TextWidth("e\xCC\x81"), 1);  // combining accent
}

TEST(DecodeUtf8, BrokenSequencesBecomeReplacementCharacters) {
  // Each invalid byte becomes its own U+FFFD, as the three bytes of the surrogate show.
  EXPECT_EQ(DecodeUtf8("a\xFF" "b"), U"a\uFFFD" U"b");
  EXPECT_EQ(DecodeUtf8("\xE5\xBE"), U"\uFFFD\uFFFD");  // cut short
  EXPECT_EQ(DecodeUtf8("\xC0\xAF"), U"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(DecodeUtf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(ToUtf8(DecodeUtf8("待受中 ok")), "待受中 ok");
}

TEST(FitText, NeverSplitsAWideCharacter) {
  // Width 5 holds two wide characters (4 columns); the third would need columns 5 and 6.
  EXPECT_EQ(FitText("待受中", 5), "待受");
  EXPECT_EQ(FitText("待受中", 6), "待受中");
  EXPECT_EQ(FitText("Stop", 2), "St");
}

TEST(WrapWords, CutsAtBlanksAndCutsOnlyWordsWiderThanALine) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"last push: notes.txt stored", 12, {"last push:", "notes.txt", "stored"}},
      {"a  b   c", 5, {"a b c"}},  // runs of blanks read as one
      {"/a/very/long/socket/path.sock", 10, {"/a/very/lo", "ng/socket/", "path.sock"}},
      {"ab 待受中", 4, {"ab", "待受", "中"}},  // a wide character is never split
      {"待受", 1, {"待", "受"}},              // narrower than one character: one a line
      {"", 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapWords(c.text, c.width), c.lines) << c.text << " at " << c.width;
  }
}

TEST(CellGrid, PutStopsAtTheLimitWithoutHalfCharacters) {
  CellGrid g(10, 1);
  // Put returns the column after the last cell written: 0 + 2 + 2 = 4, kept under the limit of 5.
  EXPECT_EQ(g.Put(0, 0, "待受中", Attr{}, 5), 4);
  EXPECT_EQ(g.Lines()[0], "待受");
  // 待 fills columns 8 and 9; 受 would need 10 and 11, so it is dropped and 10 is returned.
  EXPECT_EQ(g.Put(8, 0, "待受", Attr{}), 10);
  EXPECT_EQ(g.Lines()[0], "待受    待");
}

TEST(CellGrid, OverwritingHalfOfAWideCharacterClearsTheOtherHalf) {
  CellGrid g(6, 1);
  g.Put(0, 0, "待受中", Attr{});
  g.PutChar(1, 0, U'x', Attr{});  // right half of 待
  EXPECT_EQ(g.Lines()[0], " x受中");
  g.PutChar(2, 0, U'y', Attr{});  // left half of 受
  EXPECT_EQ(g.Lines()[0], " xy 中");
  // Every continuation cell must follow a width-2 character.
  for (int c = 0; c < g.columns(); ++c) {
    if (g.at(c, 0).continuation) {
      EXPECT_EQ(CharWidth(g.at(c - 1, 0).ch), 2) << c;
    }
  }
}

TEST(CellGrid, FrameAndBlit) {
  CellGrid g(5, 3);
  g.Frame(0, 0, 5, 3, Attr{});
  EXPECT_EQ(g.Lines(), (std::vector<std::string>{"┌───┐", "│   │", "└───┘"}));
  CellGrid big(7, 4);
  // Only columns 3 to 6 and rows 2 to 3 of big are written, which takes 4 of g's 5 columns and 2
  // of its 3 rows.
  big.Blit(g, 3, 2);  // clipped at the right and bottom edges
  EXPECT_EQ(big.Lines()[2], "   ┌───");
  EXPECT_EQ(big.Lines()[3], "   │");
}

}  // namespace
}  // namespace pd::sim::frontend
