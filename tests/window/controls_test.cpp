// Standard controls: buttons, the drop-down-list combo box and the edit control.
#include "window_test_support.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

std::intptr_t QuietDialogProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

class ControlsTest : public ::testing::Test {
 protected:
  ControlsTest() {
    TestWindowSystem() = &ws;
    log.Attach(ws);
    dlg = ws.CreateDialogIndirectParam(ControlsTemplate(), nullptr, QuietDialogProc, 0);
  }
  Hwnd Ctl(std::uint16_t id) { return ws.GetDlgItem(dlg, id); }
  std::intptr_t Send(std::uint16_t id, std::uint32_t msg, std::uintptr_t w = 0, std::intptr_t l = 0) {
    return ws.SendMessage(Ctl(id), msg, w, l);
  }
  void Key(std::uint8_t vk) {
    ws.PressKey(vk);
    PumpDialog(ws, dlg);
  }
  // Notification codes a control sent to the dialog, leaving out focus notifications.
  std::vector<std::uint32_t> Notifications(std::uint16_t id) {
    std::vector<std::uint32_t> out;
    for (const auto& m : log.Take()) {
      const std::uint32_t code = static_cast<std::uint32_t>(m.wParam >> 16);
      const bool focusNote = code == kCbnSetFocus || code == kCbnKillFocus || code == kEnSetFocus ||
                             code == kEnKillFocus;
      if (m.hwnd != dlg || m.message != kWmCommand || focusNote) continue;
      // Commands of other controls show up as 0x10000 + their id.
      out.push_back((m.wParam & 0xFFFF) == id ? code : 0x10000 + (m.wParam & 0xFFFF));
    }
    return out;
  }
  void AddItems(std::initializer_list<const WChar*> items) {
    for (const WChar* s : items) Send(kCombo, kCbAddString, 0, reinterpret_cast<std::intptr_t>(s));
  }

  ManualClock clock;
  MessageLog log;
  SimWindowSystem ws{clock};
  Hwnd dlg = nullptr;
};

TEST_F(ControlsTest, ButtonCheckStateFollowsItsStyle) {
  Send(kPush, kBmSetCheck, kBstChecked);
  EXPECT_EQ(Send(kPush, kBmGetCheck), 0);  // push buttons have no check state
  Send(kCheck, kBmSetCheck, kBstChecked);
  EXPECT_EQ(Send(kCheck, kBmGetCheck), kBstChecked);
  // A plain check box is not flipped by a click; its parent is told all the same.
  log.Clear();
  Send(kCheck, kBmClick);
  EXPECT_EQ(Send(kCheck, kBmGetCheck), kBstChecked);
  EXPECT_EQ(Notifications(kCheck), (std::vector<std::uint32_t>{kBnClicked}));
  Send(kPush, kBmSetState, 1);
  EXPECT_EQ(Send(kPush, kBmGetState) & 0x4, 0x4);
}

TEST_F(ControlsTest, AutomaticRadioButtonsOfAGroupExcludeEachOther) {
  Send(kRadio1, kBmClick);
  EXPECT_EQ(Send(kRadio1, kBmGetCheck), kBstChecked);
  Send(kRadio2, kBmClick);
  EXPECT_EQ(Send(kRadio2, kBmGetCheck), kBstChecked);
  EXPECT_EQ(Send(kRadio1, kBmGetCheck), kBstUnchecked);
  // Arrow keys move among the group's radio buttons and check them.
  ws.SetFocus(Ctl(kRadio2));
  Key(kVkUp);
  EXPECT_EQ(ws.GetFocus(), Ctl(kRadio1));
  EXPECT_EQ(Send(kRadio1, kBmGetCheck), kBstChecked);
  EXPECT_EQ(Send(kRadio2, kBmGetCheck), kBstUnchecked);
}

// The other item messages run on both implementations (port_controls_test.cpp). A selection
// out of range clears the selection as the platform's documentation says (Wine keeps it),
// and emptying the list answers 0.
TEST_F(ControlsTest, ComboBoxSelectionOutOfRangeClearsItAndEmptyingAnswersZero) {
  AddItems({u"USB", u"LAN"});
  EXPECT_EQ(Send(kCombo, kCbSetCurSel, 1), 1);
  EXPECT_EQ(Send(kCombo, kCbSetCurSel, 4), kCbErr);
  EXPECT_EQ(Send(kCombo, kCbGetCurSel), kCbErr);
  EXPECT_EQ(Send(kCombo, kCbResetContent), 0);
}

TEST_F(ControlsTest, ComboBoxSelectionFieldHeight) {
  Send(kCombo, kCbSetItemHeight, static_cast<std::uintptr_t>(-1), 20);
  EXPECT_EQ(Send(kCombo, kCbGetItemHeight, static_cast<std::uintptr_t>(-1)), 20);
  Rect r;
  ws.GetWindowRect(Ctl(kCombo), &r);
  EXPECT_EQ(r.Height(), 24);
  // Moving it with a larger height keeps the field's height.
  ws.MoveWindow(Ctl(kCombo), 1, 2, 50, 90, true);
  ws.GetWindowRect(Ctl(kCombo), &r);
  EXPECT_EQ(r.Height(), 24);
  EXPECT_EQ(r.Width(), 50);
}

TEST_F(ControlsTest, ComboListOpensClosesAndArrowsChangeTheSelection) {
  AddItems({u"A", u"B", u"C"});
  Send(kCombo, kCbSetCurSel, 0);
  ws.SetFocus(Ctl(kCombo));
  log.Clear();
  constexpr std::uint32_t kOpen = kCbnDropDown;
  constexpr std::uint32_t kClosed = kCbnCloseUp;
  constexpr std::uint32_t kChanged = kCbnSelChange;
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::uint32_t> notes;
    int selection;
    bool dropped;
  };
  const std::vector<Step> steps = {
      {"show", [&] { Send(kCombo, kCbShowDropDown, 1); }, {kOpen}, 0, true},
      {"down", [&] { Key(kVkDown); }, {kChanged}, 1, true},
      {"down", [&] { Key(kVkDown); }, {kChanged}, 2, true},
      {"down at the end", [&] { Key(kVkDown); }, {}, 2, true},
      {"enter", [&] { Key(kVkReturn); }, {kCbnSelEndOk, kClosed}, 2, false},
      {"up while closed", [&] { Key(kVkUp); }, {kChanged}, 1, false},
      {"show again", [&] { Send(kCombo, kCbShowDropDown, 1); }, {kOpen}, 1, true},
      {"hide", [&] { Send(kCombo, kCbShowDropDown, 0); }, {kCbnSelEndCancel, kClosed}, 1, false},
      {"tap opens", [&] { ws.Tap(Ctl(kCombo)); PumpDialog(ws, dlg); }, {kOpen}, 1, true},
      {"escape", [&] { Key(kVkEscape); }, {kCbnSelEndCancel, kClosed}, 1, false},
      {"tap", [&] { ws.Tap(Ctl(kCombo)); PumpDialog(ws, dlg); }, {kOpen}, 1, true},
      {"tap item",
       [&] {
         ws.TapComboItem(Ctl(kCombo), 0);
         PumpDialog(ws, dlg);
       },
       {kChanged, kCbnSelEndOk, kClosed}, 0, false},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(Notifications(kCombo), s.notes) << s.what;
    EXPECT_EQ(Send(kCombo, kCbGetCurSel), s.selection) << s.what;
    EXPECT_EQ(Send(kCombo, kCbGetDroppedState), s.dropped ? 1 : 0) << s.what;
  }
}

TEST_F(ControlsTest, TapOnAnOpenListItemSelectsIt) {
  AddItems({u"A", u"B", u"C"});
  Send(kCombo, kCbShowDropDown, 1);
  const auto snap = ws.SnapshotWindow(Ctl(kCombo));
  ASSERT_TRUE(snap && snap->combo && snap->combo->dropped);
  const Rect list = snap->combo->listRect;
  const int h = snap->combo->itemHeight;
  ASSERT_TRUE(ws.TapAt(Point{list.left + 3, list.top + 1 + 2 * h + h / 2}));
  PumpDialog(ws, dlg);
  EXPECT_EQ(Send(kCombo, kCbGetCurSel), 2);
  EXPECT_EQ(Send(kCombo, kCbGetDroppedState), 0);
}

struct SelectionCase {
  std::intptr_t start;
  std::intptr_t end;
  std::uint32_t selStart;
  std::uint32_t selEnd;
  std::intptr_t line;        // EM_LINEFROMCHAR(-1)
  std::intptr_t lineLength;  // EM_LINELENGTH(-1)
  std::intptr_t lineIndex;   // EM_LINEINDEX(-1)
};

class EditSelectionTest : public ControlsTest, public ::testing::WithParamInterface<SelectionCase> {};

// Text "ab\r\ncde\r\n": lines "ab" (0..2), "cde" (4..7) and an empty last line (9).
TEST_P(EditSelectionTest, SelectionAndLineMessages) {
  const SelectionCase& c = GetParam();
  Hwnd edit = Ctl(kMultiEdit);
  ws.SetWindowText(edit, u"ab\r\ncde\r\n");
  ws.SendMessage(edit, kEmSetSel, static_cast<std::uintptr_t>(c.start), c.end);
  std::uint32_t s = 99;
  std::uint32_t e = 99;
  const auto packed = ws.SendMessage(edit, kEmGetSel, reinterpret_cast<std::uintptr_t>(&s),
                                     reinterpret_cast<std::intptr_t>(&e));
  EXPECT_EQ(s, c.selStart);
  EXPECT_EQ(e, c.selEnd);
  EXPECT_EQ(packed, static_cast<std::intptr_t>(c.selStart | (c.selEnd << 16)));
  EXPECT_EQ(ws.SendMessage(edit, kEmGetLineCount, 0, 0), 3);
  const auto minus1 = static_cast<std::uintptr_t>(-1);
  EXPECT_EQ(ws.SendMessage(edit, kEmLineFromChar, minus1, 0), c.line);
  EXPECT_EQ(ws.SendMessage(edit, kEmLineLength, minus1, 0), c.lineLength);
  EXPECT_EQ(ws.SendMessage(edit, kEmLineIndex, minus1, 0), c.lineIndex);
}

// The other rows of this table run on both implementations (port_controls_test.cpp); the
// backwards selection is the simulator's own answer, where Wine counts from the anchor.
INSTANTIATE_TEST_SUITE_P(Edit, EditSelectionTest,
                         ::testing::Values(SelectionCase{5, 1, 1, 5, 0, 3, 0}));

TEST_F(ControlsTest, EditReplaceSelectionTypingAndCaretKeys) {
  Hwnd edit = Ctl(kMultiEdit);
  ws.SetFocus(edit);
  ws.SetWindowText(edit, u"ab");
  ws.SendMessage(edit, kEmSetSel, 2, 2);
  ws.SendMessage(edit, kEmReplaceSel, 1, reinterpret_cast<std::intptr_t>(u"\r\n"));
  EXPECT_EQ(ws.GetWindowText(edit), u"ab\r\n");
  EXPECT_EQ(ws.SendMessage(edit, kEmLineFromChar, static_cast<std::uintptr_t>(-1), 0), 1);
  Key('X');
  Key('Y');
  EXPECT_EQ(ws.GetWindowText(edit), u"ab\r\nxy");
  Key(kVkUp);  // caret from line 1 column 2 to line 0 column 2
  std::uint32_t s = 0;
  ws.SendMessage(edit, kEmGetSel, reinterpret_cast<std::uintptr_t>(&s), 0);
  EXPECT_EQ(s, 2u);
  Key(kVkReturn);  // want-return: a new line
  EXPECT_EQ(ws.GetWindowText(edit), u"ab\r\n\r\nxy");
  Key(kVkBack);  // removes the line break as one
  EXPECT_EQ(ws.GetWindowText(edit), u"ab\r\nxy");
  Key(kVkLeft);
  Key(kVkBack);
  EXPECT_EQ(ws.GetWindowText(edit), u"b\r\nxy");
  // A read-only edit ignores typing but still takes EM_REPLACESEL.
  ws.SetWindowLong(edit, kGwlStyle, ws.GetWindowLong(edit, kGwlStyle) | kEsReadOnly);
  Key('Z');
  EXPECT_EQ(ws.GetWindowText(edit), u"b\r\nxy");
}

TEST_F(ControlsTest, TabIntoAnEditSelectsItsText) {
  ws.SetWindowText(Ctl(kEdit), u"hello");
  ws.SetFocus(Ctl(kPush));
  Key(kVkTab);
  ASSERT_EQ(ws.GetFocus(), Ctl(kEdit));
  std::uint32_t s = 9;
  std::uint32_t e = 9;
  Send(kEdit, kEmGetSel, reinterpret_cast<std::uintptr_t>(&s), reinterpret_cast<std::intptr_t>(&e));
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 5u);
}

}  // namespace
}  // namespace pd::testing
