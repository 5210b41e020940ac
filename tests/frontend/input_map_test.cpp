/*
 * Checks that MapInput turns one curses input, flagged as a key code or as a plain character, into
 * an InputAction: either a terminal key carrying a virtual-key value or one of the simulator's own
 * actions. A single table drives the test, and each row is compared whole with EXPECT_EQ, so
 * InputAction needs an equality operator that covers both its kind and its value.
 */
#include <gtest/gtest.h>

#include <curses.h>

#include "frontend/input_map.h"
#include "platform/window_system.h"

namespace pd::sim::frontend {
namespace {

TEST(MapInput, KeysOfTheKeyboardBecomeTerminalKeysOrSimulatorActions) {
  using K = InputActionKind;
  // isKeyCode tells MapInput whether code is a curses key constant or a character code, because
  // the table holds both kinds of input side by side.
  struct Case {
    bool isKeyCode;
    std::uint32_t code;
    InputAction action;
  };
  // Several inputs meet on one terminal key: KEY_ENTER, '\n' and '\r' all give Return, and
  // KEY_BACKSPACE, 0x7F and 0x08 all give Back; 'q' is expected as 'Q' while digits stay as they
  // are, and F9 or a character such as 0x3042 gives None.
  const Case cases[] = {
      {true, KEY_UP, {K::TerminalKey, kVkUp}},
      {true, KEY_DOWN, {K::TerminalKey, kVkDown}},
      {true, KEY_LEFT, {K::TerminalKey, kVkLeft}},
      {true, KEY_RIGHT, {K::TerminalKey, kVkRight}},
      {true, KEY_ENTER, {K::TerminalKey, kVkReturn}},
      {false, '\n', {K::TerminalKey, kVkReturn}},
      {false, '\r', {K::TerminalKey, kVkReturn}},
      {true, KEY_BACKSPACE, {K::TerminalKey, kVkBack}},
      {false, 0x7F, {K::TerminalKey, kVkBack}},
      {false, 0x08, {K::TerminalKey, kVkBack}},
      {false, 0x1B, {K::TerminalKey, kVkEscape}},
      {false, '\t', {K::TerminalKey, kVkTab}},
      {true, KEY_BTAB, {K::ShiftTab, 0}},
      {false, ' ', {K::TerminalKey, kVkSpace}},
      {false, 'q', {K::TerminalKey, 'Q'}},
      {false, '7', {K::TerminalKey, '7'}},
      {true, static_cast<std::uint32_t>(KEY_F(1)), {K::ToggleF1, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(2)), {K::ToggleCradle, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(3)), {K::ToggleLanCable, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(4)), {K::ToggleAssociation, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(5)), {K::ToggleSystemMenu, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(6)), {K::StartBootApps, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(7)), {K::StartProgram, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(8)), {K::CopyCommand, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(10)), {K::PowerOff, 0}},
      {false, 0x11, {K::PowerOff, 0}},  // Ctrl-Q
      {false, 0x03, {K::PowerOff, 0}},  // Ctrl-C
      {true, KEY_MOUSE, {K::Mouse, 0}},
      {true, KEY_RESIZE, {K::Redraw, 0}},
      {true, static_cast<std::uint32_t>(KEY_F(9)), {K::None, 0}},
      {false, 0x3042, {K::None, 0}},  // a character the terminal's keys do not have
  };
  // The failure message prints the flag and the code so the failing row can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(MapInput(c.isKeyCode, c.code), c.action) << c.isKeyCode << " " << c.code;
  }
}

}  // namespace
}  // namespace pd::sim::frontend
