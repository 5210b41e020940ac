/*
 * Turns what ncurses' get_wch reported into an InputAction. Key codes go through a switch for
 * arrows, Enter, Backspace, Shift+Tab, mouse and resize, then through a chain of F-key
 * comparisons. Characters go through a switch of control characters and then a range test for
 * letters and digits. Anything not matched gives a default InputAction of kind None, which carries
 * virtual key 0.
 */
#include "frontend/input_map.h"

#include <curses.h>

#include "platform/window_system.h"

namespace pd::sim::frontend {
namespace {

// Do always sets virtualKey to 0, so two actions of the same non-key kind compare equal under the
// defaulted operator==.
InputAction Key(std::uint8_t vk) { return InputAction{InputActionKind::TerminalKey, vk}; }
InputAction Do(InputActionKind kind) { return InputAction{kind, 0}; }

}  // namespace

InputAction MapInput(bool isKeyCode, std::uint32_t code) {
  if (isKeyCode) {
    switch (static_cast<int>(code)) {
      case KEY_UP: return Key(kVkUp);
      case KEY_DOWN: return Key(kVkDown);
      case KEY_LEFT: return Key(kVkLeft);
      case KEY_RIGHT: return Key(kVkRight);
      case KEY_ENTER: return Key(kVkReturn);
      case KEY_BACKSPACE: return Key(kVkBack);
      case KEY_BTAB: return Do(InputActionKind::ShiftTab);
      case KEY_MOUSE: return Do(InputActionKind::Mouse);
      case KEY_RESIZE: return Do(InputActionKind::Redraw);
      default: break;
    }
    // F-keys are compared one by one after the switch. F9, F11 and above map to None.
    if (code == static_cast<std::uint32_t>(KEY_F(1))) return Do(InputActionKind::ToggleF1);
    if (code == static_cast<std::uint32_t>(KEY_F(2))) return Do(InputActionKind::ToggleCradle);
    if (code == static_cast<std::uint32_t>(KEY_F(3))) return Do(InputActionKind::ToggleLanCable);
    if (code == static_cast<std::uint32_t>(KEY_F(4))) {
      return Do(InputActionKind::ToggleAssociation);
    }
    if (code == static_cast<std::uint32_t>(KEY_F(5))) {
      return Do(InputActionKind::ToggleSystemMenu);
    }
    if (code == static_cast<std::uint32_t>(KEY_F(6))) return Do(InputActionKind::StartBootApps);
    if (code == static_cast<std::uint32_t>(KEY_F(7))) return Do(InputActionKind::StartProgram);
    if (code == static_cast<std::uint32_t>(KEY_F(8))) return Do(InputActionKind::CopyCommand);
    if (code == static_cast<std::uint32_t>(KEY_F(10))) return Do(InputActionKind::PowerOff);
    return InputAction{};
  }
  // For plain characters both LF and CR mean Return. DEL (0x7F) and BS (0x08) both mean Back.
  switch (code) {
    case '\n':
    case '\r': return Key(kVkReturn);
    case 0x7F:
    case 0x08: return Key(kVkBack);
    case '\t': return Key(kVkTab);
    case 0x1B: return Key(kVkEscape);
    case ' ': return Key(kVkSpace);
    case 0x11:                                         // Ctrl-Q
    case 0x03: return Do(InputActionKind::PowerOff);  // Ctrl-C
    case 0x0C: return Do(InputActionKind::Redraw);    // Ctrl-L
    default: break;
  }
  // Letters and digits reach the terminal as their virtual keys.
  if (code >= 'a' && code <= 'z') return Key(static_cast<std::uint8_t>(code - 'a' + 'A'));
  // Upper-case letters and digits pass through as their own codes. Since 'q' was raised to 'Q'
  // above, both cases give the same virtual key, 0x51.
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) {
    return Key(static_cast<std::uint8_t>(code));
  }
  // Punctuation and any non-ASCII wide character fall through to None.
  return InputAction{};
}

}  // namespace pd::sim::frontend
