// What a key of the person's keyboard does in parceldock-sim: a key of the terminal, a change
// of the simulated environment, or an action of the simulator itself.
#pragma once

#include <cstdint>

namespace pd::sim::frontend {

enum class InputActionKind {
  None,
  TerminalKey,        // press and release `virtualKey` on the terminal
  ShiftTab,           // Shift+Tab on the terminal
  ToggleF1,           // hold F1 (released after the next answer) or release it
  ToggleCradle,       // dock or undock the cradle
  ToggleLanCable,     // plug or unplug the LAN cable
  ToggleAssociation,  // associate the wireless LAN or drop the association
  ToggleSystemMenu,   // open or close the terminal's system menu
  StartBootApps,      // start the terminal's boot applications
  StartProgram,       // start Parcel Dock again after it has ended
  PowerOff,           // power the simulated terminal off
  CopyCommand,        // put the panel's curl command on the clipboard (OSC 52)
  Mouse,              // a mouse event: read it and tap
  Redraw,             // the window changed size
};

struct InputAction {
  InputActionKind kind = InputActionKind::None;
  std::uint8_t virtualKey = 0;
  friend bool operator==(const InputAction&, const InputAction&) = default;
};

// Maps what ncurses' get_wch reported: `isKeyCode` when it returned KEY_CODE_YES (then
// `code` is a KEY_* value), else `code` is a character.
InputAction MapInput(bool isKeyCode, std::uint32_t code);

}  // namespace pd::sim::frontend
