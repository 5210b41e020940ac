// The headless protocol of parceldock-sim: one command per line on standard input, one JSON
// object per line on standard output. This file reads command lines into `Command` values;
// running them is the session's job (headless_session.h).
//
// Words are separated by blanks; a word in double quotes may hold blanks, and inside quotes
// \" \\ \n \t \uXXXX stand for a quote, a backslash, a line break, a tab and a UTF-16 unit
// (surrogate pairs as two \u escapes). Blank lines and lines starting with '#' are ignored.
// A line that starts with '{' is a JSON object instead: {"cmd":"tap","args":[1004,1]} is
// "tap 1004 1" (args: strings and whole numbers, each one word; no other keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/env_change.h"

namespace pd::sim::frontend {

enum class CommandKind {
  Press,        // press KEY: key down then key up
  KeyDown,      // down KEY: hold a key
  KeyUp,        // up KEY: release a held key
  Tap,          // tap ID [ITEM]: tap a control of Parcel Dock's window (ITEM: list entry)
  TapAt,        // tapat X Y: tap a screen point in pixels
  Answer,       // answer yes|no|ok|cancel: press that button of the open message box
  Env,          // env WHAT: change the environment
  Screen,       // screen: every window and the open message boxes
  Device,       // device: the simulated hardware and library state
  Files,        // files: the receive folder
  Calls,        // calls [N]: the last N library calls (all when N is missing)
  Wait,         // wait CONDITION ... [TIMEOUT_MS]
  Start,        // start: start Parcel Dock again (refused while it runs)
  Render,       // render [COLS ROWS]: the screen as lines of text; with a size, the whole
                //   window of the text screen as drawn at that size (screen, panel, keys)
  Quit,         // quit: power the terminal off and end the session
};

enum class WaitKind {
  Text,         // wait text ID "TEXT" [MS]: a control of Parcel Dock's window shows TEXT
  Box,          // wait box [MS]: a message box is open
  NoBox,        // wait nobox [MS]: no message box is open
  Idle,         // wait idle [MS]: Parcel Dock's window is idle (toggle off and enabled,
                //                 route list enabled, no message box)
  Listening,    // wait listening [MS]: a transfer wait is in progress
  Checked,      // wait checked ID 0|1 [MS]
  Enabled,      // wait enabled ID 0|1 [MS]
  Maintenance,  // wait maintenance [MS]: the update service has been called since the last
                //                        "wait maintenance" that succeeded
  Window,       // wait window "TITLE" [MS]: a top-level window with that title exists
  Exit,         // wait exit [MS]: Parcel Dock has ended
  File,         // wait file NAME [MS]: the receive folder holds NAME
  NoFile,       // wait nofile NAME [MS]
  Sleep,        // wait sleep MS: wait that many real milliseconds
};

inline constexpr std::uint32_t kDefaultWaitMs = 10000;
// The largest window "render COLS ROWS" draws.
inline constexpr int kMaxRenderCells = 1000;

struct Command {
  CommandKind kind = CommandKind::Screen;
  std::string verb;            // the command word as given (for the answer)
  std::uint8_t virtualKey = 0;  // Press, KeyDown, KeyUp
  std::string keyName;          // canonical key name
  int controlId = 0;            // Tap, Wait Text/Checked/Enabled
  std::optional<int> item;      // Tap: list entry
  int x = 0, y = 0;             // TapAt
  std::string button;           // Answer: yes, no, ok, cancel
  EnvChange env = EnvChange::Dock;
  WaitKind wait = WaitKind::Box;
  std::string text;             // Wait Text/Window/File/NoFile
  bool flag = false;            // Wait Checked/Enabled
  std::uint32_t timeoutMs = kDefaultWaitMs;
  std::optional<std::size_t> count;  // Calls
  std::optional<std::pair<int, int>> size;  // Render: columns and rows of the window
};

struct ParsedLine {
  bool empty = false;          // blank or comment: no answer
  std::string verb;            // the first word in lower case (also when the line is bad)
  std::optional<Command> command;
  std::string error;           // when neither empty nor a command
};

ParsedLine ParseCommandLine(std::string_view line);

// The words of a JSON command line ({"cmd":WORD,"args":[...]}); nullopt with `error` when it
// is not one. `verb` gets the command word as soon as it is known.
std::optional<std::vector<std::string>> WordsOfJsonCommand(std::string_view line,
                                                           std::string* verb,
                                                           std::string* error);

// Splits a line into words (see above); nullopt with `error` on an unclosed quote or a bad
// escape.
std::optional<std::vector<std::string>> SplitWords(std::string_view line, std::string* error);

// Key names: enter, escape (esc), backspace (bs), tab, space, up, down, left, right, shift,
// f1 ... f12, or a virtual-key code (decimal or 0x hex, 1 to 254). Returns 0 when unknown.
std::uint8_t VirtualKeyFromName(std::string_view name);
// Canonical name of a virtual key ("0x41" for keys without a name).
std::string NameOfVirtualKey(std::uint8_t vk);

}  // namespace pd::sim::frontend
