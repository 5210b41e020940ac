// A rectangle of character cells with attributes: what the screen and the panel are drawn
// into before they reach ncurses or a text capture. Wide (East Asian) characters take two
// cells; the second one is a continuation cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pd::sim::frontend {

// What a cell is, for colours on a screen; flags below say how it is shown.
enum class Role : std::uint8_t {
  Desktop,    // the terminal's screen behind every window
  Window,     // window and control faces
  Caption,    // caption bar of the active window
  CaptionDim, // caption bar of an inactive window
  StatusBar,  // the terminal's status bar
  Box,        // message box face
  Panel,      // the simulator's side panel
  Accent,     // panel headings and highlights
  Warning,    // panel warnings (held keys, failures)
};

enum CellFlag : std::uint8_t {
  kFlagNone = 0,
  kFlagBold = 1,
  kFlagDim = 2,
  kFlagReverse = 4,
  kFlagUnderline = 8,
};

struct Attr {
  Role role = Role::Desktop;
  std::uint8_t flags = kFlagNone;
  friend bool operator==(const Attr&, const Attr&) = default;
};

struct Cell {
  char32_t ch = U' ';
  Attr attr;
  bool continuation = false;  // right half of a wide character
};

// Columns a character takes: 0 for combining marks and controls, 2 for wide East Asian
// characters, else 1.
int CharWidth(char32_t c);
// Columns a UTF-8 text takes.
int TextWidth(std::string_view utf8);
// UTF-8 to code points (invalid sequences become U+FFFD).
std::u32string DecodeUtf8(std::string_view utf8);
// The longest prefix of `utf8` that fits in `columns`.
std::string FitText(std::string_view utf8, int columns);
// `utf8` cut at blanks into lines of at most `width` columns; a word wider than a line is cut
// where the line ends (at least one character a line, however narrow the width).
std::vector<std::string> WrapWords(std::string_view utf8, int width);

class CellGrid {
 public:
  CellGrid(int columns, int rows, Attr fill = {});

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  const Cell& at(int column, int row) const;

  // Writes text from (column, row) and stops at `limit` (exclusive column; -1: the grid's
  // width). A wide character that would straddle the limit is left out. Returns the column
  // after the last character written.
  int Put(int column, int row, std::string_view utf8, Attr attr, int limit = -1);
  void PutChar(int column, int row, char32_t ch, Attr attr);
  void Fill(int left, int top, int right, int bottom, char32_t ch, Attr attr);
  // Single-line frame on the border of [left, right) x [top, bottom).
  void Frame(int left, int top, int right, int bottom, Attr attr);
  // Copies `other` with its top left at (column, row), clipped to this grid.
  void Blit(const CellGrid& other, int column, int row);

  // The grid as lines of text (trailing blanks removed).
  std::vector<std::string> Lines() const;

 private:
  // Clears a wide character whose half is about to be overwritten.
  void Unsplit(int column, int row);
  bool Inside(int column, int row) const {
    return column >= 0 && row >= 0 && column < columns_ && row < rows_;
  }

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
};

}  // namespace pd::sim::frontend
