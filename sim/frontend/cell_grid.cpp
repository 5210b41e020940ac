/*
 * Lays text out in a grid of terminal cells, counting display columns rather than bytes. UTF-8 is
 * decoded to code points, each 0, 1 or 2 columns wide; a two-column character fills its cell plus
 * a continuation cell to the right. Put, Fill, Frame and Blit all draw through PutChar, which
 * first clears any wide character the write would cut in half. Lines turns the grid back into text
 * with trailing blanks trimmed.
 */
#include "frontend/cell_grid.h"

#include <algorithm>

#include "base/text.h"

namespace pd::sim::frontend {

// Control characters take 0 columns; for example U+4E00 takes 2 and 'A' takes 1.
int CharWidth(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  // Combining marks and zero-width characters.
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) ||
      (c >= 0xFE00 && c <= 0xFE0F) || c == 0x3099 || c == 0x309A) {
    return 0;
  }
  // Wide and fullwidth ranges of the East Asian scripts.
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
      (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x20000 && c <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

// Each byte that starts no valid sequence becomes one U+FFFD, and decoding resumes at the next
// byte. For example, 0xC0 0x80 yields two U+FFFD.
std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    int extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      extra = 3;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      // A sequence cut off by the end of the input is malformed.
      if (i + k >= s.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // The 0xC2 lower bound already excludes two-byte overlongs, so only three- and four-byte forms
    // are checked here.
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

int TextWidth(std::string_view utf8) {
  int w = 0;
  for (char32_t c : DecodeUtf8(utf8)) w += CharWidth(c);
  return w;
}

// Stops at the first character that would overflow. A 2-column character with 1 column left is
// dropped, along with everything after it.
std::string FitText(std::string_view utf8, int columns) {
  std::u32string out;
  int w = 0;
  for (char32_t c : DecodeUtf8(utf8)) {
    const int cw = CharWidth(c);
    if (w + cw > columns) break;
    w += cw;
    out.push_back(c);
  }
  return ToUtf8(out);
}

// Splits on single spaces, so runs of spaces collapse. A word wider than the line is cut into
// pieces of at most width columns.
std::vector<std::string> WrapWords(std::string_view utf8, int width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t end = std::min(utf8.find(' ', i), utf8.size());
    std::string word(utf8.substr(i, end - i));
    i = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && TextWidth(line) + 1 + TextWidth(word) <= width) {
      line += " " + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    while (TextWidth(word) > width) {
      std::string piece = FitText(word, width);
      // When not even the first character fits, such as a wide one at width 1, it is taken alone
      // so that the word always shrinks.
      if (piece.empty()) piece = ToUtf8(DecodeUtf8(word).substr(0, 1));
      lines.push_back(piece);
      // piece.size() counts bytes, matching the UTF-8 prefix FitText returned.
      word.erase(0, piece.size());
    }
    line = word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

CellGrid::CellGrid(int columns, int rows, Attr fill)
    : columns_(std::max(columns, 0)), rows_(std::max(rows, 0)) {
  Cell blank;
  blank.attr = fill;
  cells_.assign(static_cast<std::size_t>(columns_) * rows_, blank);
}

// There is no bounds check; the caller keeps column and row inside the grid.
const Cell& CellGrid::at(int column, int row) const {
  return cells_[static_cast<std::size_t>(row) * columns_ + column];
}

// Blanks the other half of a wide character touching this cell: the owner to the left when this
// cell is its continuation, or the continuation to the right when this cell holds the wide
// character.
void CellGrid::Unsplit(int column, int row) {
  if (!Inside(column, row)) return;
  Cell& c = cells_[static_cast<std::size_t>(row) * columns_ + column];
  if (c.continuation && column > 0) {
    Cell& left = cells_[static_cast<std::size_t>(row) * columns_ + column - 1];
    left.ch = U' ';
    c.continuation = false;
    c.ch = U' ';
  } else if (CharWidth(c.ch) == 2 && column + 1 < columns_) {
    Cell& right = cells_[static_cast<std::size_t>(row) * columns_ + column + 1];
    right.continuation = false;
    right.ch = U' ';
  }
}

void CellGrid::PutChar(int column, int row, char32_t ch, Attr attr) {
  if (!Inside(column, row)) return;
  const int w = CharWidth(ch);
  if (w == 0) return;
  // A wide character that would cross the right edge is not drawn.
  if (w == 2 && column + 1 >= columns_) return;
  // Both cells a wide character will cover are unsplit first. For example, writing over another
  // wide character's continuation blanks that character's left cell.
  Unsplit(column, row);
  if (w == 2) Unsplit(column + 1, row);
  Cell& c = cells_[static_cast<std::size_t>(row) * columns_ + column];
  c.ch = ch;
  c.attr = attr;
  c.continuation = false;
  if (w == 2) {
    Cell& r = cells_[static_cast<std::size_t>(row) * columns_ + column + 1];
    r.ch = U' ';
    r.attr = attr;
    r.continuation = true;
  }
}

// Returns the column after the last character drawn. A negative limit, or one past the grid, means
// the grid width. Characters left of column 0 advance without drawing. For example, a 2-wide
// character at column 9 with limit 10 stops the output.
int CellGrid::Put(int column, int row, std::string_view utf8, Attr attr, int limit) {
  if (limit < 0 || limit > columns_) limit = columns_;
  int col = column;
  for (char32_t ch : DecodeUtf8(utf8)) {
    if (ch == U'\n' || ch == U'\t') ch = U' ';
    const int w = CharWidth(ch);
    if (w == 0) continue;
    if (col + w > limit) break;
    if (col >= 0) PutChar(col, row, ch, attr);
    col += w;
  }
  return col;
}

void CellGrid::Fill(int left, int top, int right, int bottom, char32_t ch, Attr attr) {
  for (int r = std::max(top, 0); r < std::min(bottom, rows_); ++r) {
    for (int c = std::max(left, 0); c < std::min(right, columns_); ++c) PutChar(c, r, ch, attr);
  }
}

void CellGrid::Frame(int left, int top, int right, int bottom, Attr attr) {
  // A frame needs at least 2 columns and 2 rows.
  if (right - left < 2 || bottom - top < 2) return;
  for (int c = left + 1; c < right - 1; ++c) {
    PutChar(c, top, U'─', attr);
    PutChar(c, bottom - 1, U'─', attr);
  }
  for (int r = top + 1; r < bottom - 1; ++r) {
    PutChar(left, r, U'│', attr);
    PutChar(right - 1, r, U'│', attr);
  }
  PutChar(left, top, U'┌', attr);
  PutChar(right - 1, top, U'┐', attr);
  PutChar(left, bottom - 1, U'└', attr);
  PutChar(right - 1, bottom - 1, U'┘', attr);
}

void CellGrid::Blit(const CellGrid& other, int column, int row) {
  for (int r = 0; r < other.rows(); ++r) {
    for (int c = 0; c < other.columns(); ++c) {
      const Cell& src = other.at(c, r);
      // Continuation cells are skipped because PutChar on the wide character recreates them at the
      // destination.
      if (src.continuation) continue;
      PutChar(column + c, row + r, src.ch, src.attr);
    }
  }
}

std::vector<std::string> CellGrid::Lines() const {
  std::vector<std::string> lines;
  for (int r = 0; r < rows_; ++r) {
    std::u32string line;
    for (int c = 0; c < columns_; ++c) {
      const Cell& cell = at(c, r);
      if (!cell.continuation) line.push_back(cell.ch);
    }
    while (!line.empty() && line.back() == U' ') line.pop_back();
    lines.push_back(ToUtf8(line));
  }
  return lines;
}

}  // namespace pd::sim::frontend
