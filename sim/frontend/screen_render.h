// Draws the simulated terminal's screen into character cells, to scale: each cell stands
// for cellWidth x cellHeight pixels. Windows are drawn back to front where the window
// system placed them, with caption, frame and controls in their states; message boxes are
// windows like the others; the status bar lies over the bottom edge of the screen.
#pragma once

#include <string>
#include <vector>

#include "frontend/cell_grid.h"
#include "host/host_views.h"
#include "window/window_snapshot.h"

namespace pd::sim::frontend {

struct CellScale {
  int cellWidth = 8;   // pixels per column
  int cellHeight = 16; // pixels per row
};

// Columns and rows a screen of `widthPx` x `heightPx` takes.
int ColumnsFor(int widthPx, const CellScale& scale);
int RowsFor(int heightPx, const CellScale& scale);

// A place on the drawing that a click acts on by itself rather than through a tap at its
// pixel: an entry of an open drop-down list, a button of a message box drawn from its
// description.
struct HitRegion {
  enum class Kind { ListItem, BoxButton };
  Kind kind = Kind::ListItem;
  int left = 0, top = 0, right = 0, bottom = 0;  // cells, right and bottom exclusive
  Hwnd hwnd = nullptr;  // the combo box or the message box
  int value = 0;        // the entry index or the button id
};

CellGrid RenderScreen(const ScreenSnapshot& snapshot, const StatusBarView& statusBar,
                      const CellScale& scale, std::vector<HitRegion>* hits = nullptr);

// The region under a cell (the last drawn wins), or nullptr.
const HitRegion* HitAt(const std::vector<HitRegion>& hits, int column, int row);

// The pixel at the centre of a cell (for turning a mouse click into a tap).
Point PixelOfCell(int column, int row, const CellScale& scale);

}  // namespace pd::sim::frontend
