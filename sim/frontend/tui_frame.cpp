/*
 * Lays out the whole text window in a fixed order: first the framed screen at the top left, when
 * the window holds it, then either the panel from PanelColumn onward, when the window reaches
 * MinimumWindow, or the too-small message. The message tries three places in turn: beside the
 * framed screen when at least kMinMessageColumns are free, then below it, and finally alone on a
 * blank grid that drops the screen. All sizes come from the screen's cell count, so MinimumWindow
 * and PanelColumn must agree with the frame's two extra columns and rows.
 */
#include "frontend/tui_frame.h"

#include <algorithm>
#include <vector>

#include "transfer/content_digest.h"

namespace pd::sim::frontend {
namespace {

// The message is set beside the screen when at least this many columns are left there.
constexpr int kMinMessageColumns = 10;

// Writes `lines` into the rectangle from (left, top) `width` x `height`; false when they do
// not fit.
bool PutLines(CellGrid& grid, const std::vector<std::string>& lines, int left, int top,
              int width, int height) {
  // A negative width, or more lines than rows, rejects the placement before anything is written,
  // so a failed attempt leaves the grid untouched for the next fallback.
  if (width <= 0 || static_cast<int>(lines.size()) > height) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    grid.Put(left, top + static_cast<int>(i), lines[i], Attr{Role::Warning, kFlagBold},
             left + width);
  }
  return true;
}

}  // namespace

WindowSize MinimumWindow(int screenColumns, int screenRows) {
  // Example: an 80 x 30 screen framed is 82 x 32 and the panel starts at column 83, so the minimum
  // is 83 + kMinPanelColumns wide and 32 rows high.
  return {PanelColumn(screenColumns) + kMinPanelColumns, screenRows + 2};
}

// The frame takes column 0 and column screenColumns + 1, and one blank column follows it, hence +
// 3.
int PanelColumn(int screenColumns) { return screenColumns + 3; }

std::string TooSmallMessage(WindowSize size, WindowSize minimum) {
  return "This window is " + std::to_string(size.columns) + " x " + std::to_string(size.rows) +
         "; the screen and its panel need " + std::to_string(minimum.columns) + " x " +
         std::to_string(minimum.rows) + ". F10 or Ctrl-Q quits.";
}

CellGrid RenderFrame(const CellGrid& screen, const std::string& title, const PanelModel& panel,
                     WindowSize size) {
  // Negative window sizes are clamped to an empty grid.
  CellGrid grid(std::max(size.columns, 0), std::max(size.rows, 0), Attr{Role::Panel, kFlagNone});
  const WindowSize minimum = MinimumWindow(screen.columns(), screen.rows());
  const int framedColumns = screen.columns() + 2;
  const int framedRows = screen.rows() + 2;
  const bool screenFits = size.columns >= framedColumns && size.rows >= framedRows;
  if (screenFits) {
    const Attr frame{Role::Panel, kFlagBold};
    grid.Frame(0, 0, framedColumns, framedRows, frame);
    grid.Put(2, 0, " " + title + " ", frame, framedColumns - 1);
    grid.Blit(screen, 1, 1);
  }
  const bool fits = size.columns >= minimum.columns && size.rows >= minimum.rows;
  if (fits) {
    const int panelColumn = PanelColumn(screen.columns());
    grid.Blit(RenderPanel(panel, size.columns - panelColumn, size.rows), panelColumn, 0);
    return grid;
  }
  const std::string message = TooSmallMessage(size, minimum);
  if (screenFits) {
    // Beside the screen, else below it.
    const int besideColumn = framedColumns + 1;
    const int besideWidth = size.columns - besideColumn;
    if (besideWidth >= kMinMessageColumns &&
        PutLines(grid, WrapWords(message, besideWidth), besideColumn, 0, besideWidth, size.rows)) {
      return grid;
    }
    // Below the framed screen the message may use the full width, in the rows left under the
    // frame.
    if (PutLines(grid, WrapWords(message, size.columns), 0, framedRows, size.columns,
                 size.rows - framedRows)) {
      return grid;
    }
  }
  // Alone: the screen gives way to it.
  CellGrid alone(std::max(size.columns, 0), std::max(size.rows, 0), Attr{Role::Panel, kFlagNone});
  PutLines(alone, WrapWords(message, size.columns), 0, 0, size.columns, size.rows);
  return alone;
}

std::string ClipboardSequence(const std::string& text) {
  return "\x1b]52;c;" + EncodeBase64(text) + "\x07";
}

}  // namespace pd::sim::frontend
