// parceldock-sim on a person's screen: the terminal's screen drawn to scale with ncurses
// (wide characters), the panel beside it, keys and mouse clicks as the terminal's input.
#pragma once

#include "frontend/screen_render.h"
#include "host/terminal_host.h"

namespace pd::sim::frontend {

class TuiSession {
 public:
  TuiSession(TerminalHost& host, CellScale scale);
  // Runs until the operator powers the terminal off; returns the exit status.
  int Run();

 private:
  TerminalHost& host_;
  CellScale scale_;
};

}  // namespace pd::sim::frontend
