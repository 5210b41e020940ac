/*
 * Drives the interactive curses front end in one loop. It redraws whenever the host's change
 * counter moves, after any input, or at least every 200 ms. It then waits up to 50 ms for a key or
 * mouse event and maps it to a host call. Each redraw renders the screen, records its hit regions
 * and size, and keeps the panel's curl command; the mouse and copy handlers read these later, so
 * input always acts on what was last drawn. Only the power-off action leaves the loop, and it
 * restores the tty with endwin.
 */
#include "frontend/tui_session.h"

#include <curses.h>
#include <langinfo.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "window/window_snapshot.h"

#include "frontend/input_map.h"
#include "frontend/options.h"
#include "frontend/panel_render.h"
#include "frontend/tui_frame.h"

namespace pd::sim::frontend {
namespace {

using Clock = std::chrono::steady_clock;

// ncurses shows wide characters only in a UTF-8 locale; fall back to C.UTF-8.
void EnsureUtf8Locale() {
  // Takes the locale from the environment first; only the character-type category is switched when
  // that codeset is not UTF-8.
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

// Colour pair 0 is reserved by curses for the default colours, so each role is shifted up by one.
short PairOf(Role role) { return static_cast<short>(static_cast<int>(role) + 1); }

void InitColours() {
  if (!has_colors()) return;
  start_color();
  // This lets -1 stand for the emulator's own foreground or background, which the panel, accent
  // and warning pairs use.
  use_default_colors();
  init_pair(PairOf(Role::Desktop), COLOR_WHITE, COLOR_BLUE);
  init_pair(PairOf(Role::Window), COLOR_BLACK, COLOR_WHITE);
  init_pair(PairOf(Role::Caption), COLOR_WHITE, COLOR_CYAN);
  init_pair(PairOf(Role::CaptionDim), COLOR_BLACK, COLOR_CYAN);
  init_pair(PairOf(Role::StatusBar), COLOR_WHITE, COLOR_BLACK);
  init_pair(PairOf(Role::Box), COLOR_BLACK, COLOR_YELLOW);
  init_pair(PairOf(Role::Panel), -1, -1);
  init_pair(PairOf(Role::Accent), COLOR_CYAN, -1);
  init_pair(PairOf(Role::Warning), COLOR_YELLOW, -1);
}

attr_t FlagsOf(const Attr& a) {
  attr_t out = A_NORMAL;
  if (a.flags & kFlagBold) out |= A_BOLD;
  if (a.flags & kFlagDim) out |= A_DIM;
  if (a.flags & kFlagReverse) out |= A_REVERSE;
  if (a.flags & kFlagUnderline) out |= A_UNDERLINE;
  // Captions and warnings are always bold, whatever their flags say.
  if (a.role == Role::Caption || a.role == Role::Warning) out |= A_BOLD;
  return out;
}

void Draw(const CellGrid& grid, int x0, int y0) {
  for (int r = 0; r < grid.rows(); ++r) {
    for (int c = 0; c < grid.columns(); ++c) {
      const Cell& cell = grid.at(c, r);
      // A continuation cell is the right half of a wide character drawn from the previous column;
      // drawing it would overwrite that character.
      if (cell.continuation) continue;
      wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
      cchar_t cc;
      setcchar(&cc, text, FlagsOf(cell.attr), has_colors() ? PairOf(cell.attr.role) : 0,
               nullptr);
      mvadd_wch(y0 + r, x0 + c, &cc);
    }
  }
}

}  // namespace

TuiSession::TuiSession(TerminalHost& host, CellScale scale) : host_(host), scale_(scale) {}

int TuiSession::Run() {
  EnsureUtf8Locale();
  // Shortens how long curses waits after Escape to tell a lone key from an escape sequence; the
  // final 0 keeps a value already set in the environment.
  setenv("ESCDELAY", "25", 0);
  if (initscr() == nullptr) return kExitFailure;
  // Raw mode delivers Ctrl-C and Ctrl-Q as keys instead of signals and flow control, so the input
  // map receives them.
  raw();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  // Reads give up after 50 ms, which lets the loop notice host changes when no key is pressed.
  timeout(50);
  // A zero interval reports presses at once instead of holding them back to detect clicks.
  mouseinterval(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
  InitColours();

  std::vector<HitRegion> hits;
  // All bits are set so the first pass cannot match the counter and always draws.
  std::uint64_t drawnVersion = ~std::uint64_t{0};
  auto lastDraw = Clock::time_point{};
  bool dirty = true;
  int screenCols = 0, screenRows = 0;
  std::string curlCommand;  // as last drawn, for the copy key
  std::string copyNote;     // what the copy key did, shown above the keys

  while (true) {
    const std::uint64_t version = host_.ChangeCounter();
    if (dirty || version != drawnVersion ||
        Clock::now() - lastDraw > std::chrono::milliseconds(200)) {
      const ScreenSnapshot snapshot = host_.Snapshot();
      const CellGrid screen = RenderScreen(snapshot, host_.StatusBar(), scale_, &hits);
      screenCols = screen.columns();
      screenRows = screen.rows();
      bool failureBox = false;
      // A message box whose only button is OK counts as a failure box, and the panel is built with
      // that in mind.
      for (const auto& box : snapshot.messageBoxes) {
        if (box.buttons.size() == 1 && box.buttons.front() == kIdOk) failureBox = true;
      }
      PanelModel panel = host_.Panel(failureBox);
      // The copy note replaces the panel's own note until some other action clears it.
      if (!copyNote.empty()) panel.note = copyNote;
      curlCommand = panel.curlCommand;
      erase();
      Draw(RenderFrame(screen,
                       "QX " + std::to_string(snapshot.width) + "x" +
                           std::to_string(snapshot.height),
                       panel, WindowSize{COLS, LINES}),
           0, 0);
      refresh();
      drawnVersion = version;
      lastDraw = Clock::now();
      dirty = false;
    }

    wint_t ch = 0;
    const int got = get_wch(&ch);
    // ERR here means the 50 ms passed without input, and the loop goes back to check for changes.
    if (got == ERR) continue;
    const InputAction action = MapInput(got == KEY_CODE_YES, static_cast<std::uint32_t>(ch));
    // Any input marks the frame dirty, so its effect shows without waiting for the counter.
    dirty = true;
    if (action.kind != InputActionKind::CopyCommand && action.kind != InputActionKind::None) {
      copyNote.clear();
    }
    switch (action.kind) {
      case InputActionKind::None: break;
      case InputActionKind::TerminalKey: host_.OperatorPress(action.virtualKey); break;
      case InputActionKind::ShiftTab: host_.ShiftTab(); break;
      case InputActionKind::ToggleF1:
        if (host_.F1Held()) {
          host_.ReleaseF1();
        } else {
          host_.HoldF1();
        }
        break;
      case InputActionKind::ToggleCradle: {
        const bool docked = host_.Panel().device.cradleDocked;
        host_.ApplyEnv(docked ? EnvChange::Undock : EnvChange::Dock);
        break;
      }
      case InputActionKind::ToggleLanCable: {
        const bool plugged = host_.Panel().device.lanCablePlugged;
        host_.ApplyEnv(plugged ? EnvChange::Unplug : EnvChange::Plug);
        break;
      }
      case InputActionKind::ToggleAssociation: {
        const bool associated = host_.Panel().device.wlanAssociated;
        host_.ApplyEnv(associated ? EnvChange::Dissociate : EnvChange::Associate);
        break;
      }
      case InputActionKind::ToggleSystemMenu:
        host_.ApplyEnv(host_.SystemMenuOpen() ? EnvChange::SystemMenuClose
                                              : EnvChange::SystemMenuOpen);
        break;
      case InputActionKind::StartBootApps: host_.ApplyEnv(EnvChange::BootAppsStart); break;
      case InputActionKind::StartProgram:
        if (host_.State() != ProgramState::Running) host_.StartProgram();
        break;
      case InputActionKind::Mouse: {
        MEVENT ev;
        if (getmouse(&ev) != OK) break;
        if ((ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) == 0) break;
        // Subtracting one removes the frame's left and top edge, giving screen cells counted from
        // 0.
        const int col = ev.x - 1;
        const int row = ev.y - 1;
        // A window too small for the framed screen shows only the message.
        if (COLS < screenCols + 2 || LINES < screenRows + 2) break;
        if (col < 0 || row < 0 || col >= screenCols || row >= screenRows) break;
        // Hit regions from the last draw catch list entries and message-box buttons first; any
        // other cell becomes a tap at the pixel that cell maps to under the scale.
        if (const HitRegion* hit = HitAt(hits, col, row)) {
          if (hit->kind == HitRegion::Kind::ListItem) {
            host_.TapListItem(hit->hwnd, hit->value);
          } else {
            host_.AnswerBox(hit->hwnd, hit->value);
          }
        } else {
          host_.TapAt(PixelOfCell(col, row, scale_));
        }
        break;
      }
      // Makes curses repaint the whole window on the next refresh, not only the cells it believes
      // changed.
      case InputActionKind::Redraw: clearok(stdscr, TRUE); break;
      case InputActionKind::CopyCommand:
        if (curlCommand.empty()) {
          copyNote = "no curl command to copy: no route is open";
        } else {
          // Straight to the emulator, past ncurses, which would show the sequence as text.
          const std::string sequence = ClipboardSequence(curlCommand);
          std::fwrite(sequence.data(), 1, sequence.size(), stdout);
          std::fflush(stdout);
          copyNote = "curl command copied (where the terminal allows OSC 52)";
        }
        break;
      case InputActionKind::PowerOff: {
        // Written before the call because PowerOff may block for up to 30 seconds.
        mvprintw(LINES - 1, 0, "Powering the terminal off...");
        refresh();
        host_.PowerOff(std::chrono::seconds(30));
        endwin();
        return kExitOk;
      }
    }
  }
}

}  // namespace pd::sim::frontend
