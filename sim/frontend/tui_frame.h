// The whole window of parceldock-sim's text screen as a grid of cells: the terminal's screen in
// its frame with the side panel beside it, or, in a window smaller than that, a message that
// says how large the window must be and how to quit. A pure function, so the drawing at every
// window size can be tested and given to a headless client ("render COLS ROWS").
#pragma once

#include <string>

#include "frontend/cell_grid.h"
#include "frontend/panel_render.h"

namespace pd::sim::frontend {

struct WindowSize {
  int columns = 0;
  int rows = 0;
};

// The smallest window that shows the screen of `screenColumns` x `screenRows` cells in its
// frame and the side panel beside it.
WindowSize MinimumWindow(int screenColumns, int screenRows);

// Column where the side panel starts (after the framed screen and one blank column).
int PanelColumn(int screenColumns);

// What a window of `size` shows when it is smaller than `minimum`.
std::string TooSmallMessage(WindowSize size, WindowSize minimum);

// The window: `screen` (the terminal's screen, drawn by RenderScreen) framed with `title` on
// its top edge, and `panel` beside it; below the minimum the message, beside or below the
// framed screen where it fits, else alone.
CellGrid RenderFrame(const CellGrid& screen, const std::string& title, const PanelModel& panel,
                     WindowSize size);

// The escape sequence that asks the terminal emulator to put `text` on the clipboard
// (OSC 52, "c" selection); emulators that do not support it ignore it.
std::string ClipboardSequence(const std::string& text);

}  // namespace pd::sim::frontend
