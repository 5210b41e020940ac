// Standard controls through the port: buttons, the drop-down-list combo box (items, the
// selection field and the height of its list) and the edit control.
#include "port_conformance.h"

namespace pd::testing {
namespace {

// The rectangle of the combo box's drop-down list (lParam: a Rect*): the box's top-left
// corner and the list's width and height.
constexpr std::uint32_t kCbGetDroppedControlRect = 0x0152;

std::intptr_t QuietDialogProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

class PortControlsTest : public PortTest {
 protected:
  PortControlsTest() { dlg = NewDialog(ControlsTemplate(), QuietDialogProc); }
  Hwnd Ctl(std::uint16_t id) { return ws.GetDlgItem(dlg, id); }
  std::intptr_t Send(std::uint16_t id, std::uint32_t msg, std::uintptr_t w = 0,
                     std::intptr_t l = 0) {
    return ws.SendMessage(Ctl(id), msg, w, l);
  }
  void AddItems(std::initializer_list<const WChar*> items) {
    for (const WChar* s : items) Send(kCombo, kCbAddString, 0, reinterpret_cast<std::intptr_t>(s));
  }
  Rect DroppedRect() {
    Rect r;
    Send(kCombo, kCbGetDroppedControlRect, 0, reinterpret_cast<std::intptr_t>(&r));
    return r;
  }

  Hwnd dlg = nullptr;
};

TEST_F(PortControlsTest, EachControlAnswersItsStandardDialogCode) {
  const std::pair<std::uint16_t, std::intptr_t> table[] = {
      {kPush, kDlgcButton | kDlgcUndefPushButton},
      {kDefPush, kDlgcButton | kDlgcDefPushButton},
      {kRadio1, kDlgcButton | kDlgcRadioButton},
      {kRadio3, kDlgcButton | kDlgcRadioButton},
      {kCheck, kDlgcButton},
      {kGroup, kDlgcStatic},
      {kStatic, kDlgcStatic},
      {kEdit, kDlgcWantChars | kDlgcHasSetSel | kDlgcWantArrows},
      {kMultiEdit, kDlgcWantChars | kDlgcHasSetSel | kDlgcWantArrows | kDlgcWantAllKeys},
      {kCombo, kDlgcWantArrows | kDlgcWantChars},
  };
  for (const auto& [id, code] : table) EXPECT_EQ(Send(id, kWmGetDlgCode), code) << id;
}

TEST_F(PortControlsTest, ButtonCheckStateFollowsItsStyle) {
  Send(kPush, kBmSetCheck, kBstChecked);
  EXPECT_EQ(Send(kPush, kBmGetCheck), 0);  // push buttons have no check state
  Send(kCheck, kBmSetCheck, kBstChecked);
  EXPECT_EQ(Send(kCheck, kBmGetCheck), kBstChecked);
  // A plain check box is not flipped by a click.
  Send(kCheck, kBmClick);
  EXPECT_EQ(Send(kCheck, kBmGetCheck), kBstChecked);
  Send(kPush, kBmSetState, 1);
  EXPECT_EQ(Send(kPush, kBmGetState) & 0x4, 0x4);
}

TEST_F(PortControlsTest, AutomaticRadioButtonsOfAGroupExcludeEachOther) {
  Send(kRadio1, kBmClick);
  EXPECT_EQ(Send(kRadio1, kBmGetCheck), kBstChecked);
  Send(kRadio2, kBmClick);
  EXPECT_EQ(Send(kRadio2, kBmGetCheck), kBstChecked);
  EXPECT_EQ(Send(kRadio1, kBmGetCheck), kBstUnchecked);
}

TEST_F(PortControlsTest, ComboBoxItemMessages) {
  EXPECT_EQ(Send(kCombo, kCbGetCurSel), kCbErr);
  AddItems({u"USB", u"LAN"});
  EXPECT_EQ(Send(kCombo, kCbInsertString, 0, reinterpret_cast<std::intptr_t>(u"WLAN")), 0);
  EXPECT_EQ(Send(kCombo, kCbInsertString, 9, reinterpret_cast<std::intptr_t>(u"x")), kCbErr);
  EXPECT_EQ(Send(kCombo, kCbGetCount), 3);
  EXPECT_EQ(Send(kCombo, kCbSetCurSel, 2), 2);
  EXPECT_EQ(Send(kCombo, kCbInsertString, 0, reinterpret_cast<std::intptr_t>(u"first")), 0);
  EXPECT_EQ(Send(kCombo, kCbGetCurSel), 3);  // the selected item moved down
  WString text;
  EXPECT_EQ(Send(kCombo, kCbGetLbText, 3, reinterpret_cast<std::intptr_t>(&text)), 3);
  EXPECT_EQ(text, u"LAN");
  EXPECT_EQ(Send(kCombo, kCbGetLbTextLen, 3), 3);
  EXPECT_EQ(ws.GetWindowText(Ctl(kCombo)), u"LAN");
  EXPECT_EQ(Send(kCombo, kCbGetLbText, 7, reinterpret_cast<std::intptr_t>(&text)), kCbErr);
  // A selection out of range fails. (The platform's documentation says it also clears the
  // selection, which the simulator does; Wine keeps it. The program never asks for one.)
  EXPECT_EQ(Send(kCombo, kCbSetCurSel, 4), kCbErr);
  EXPECT_EQ(Send(kCombo, kCbDeleteString, 0), 3);
  Send(kCombo, kCbResetContent);  // its result is not defined
  EXPECT_EQ(Send(kCombo, kCbGetCount), 0);
  EXPECT_EQ(Send(kCombo, kCbGetCurSel), kCbErr);
}

TEST_F(PortControlsTest, ComboBoxWindowIsAsHighAsItsSelectionField) {
  Send(kCombo, kCbSetItemHeight, static_cast<std::uintptr_t>(-1), 20);
  Rect r;
  ws.GetWindowRect(Ctl(kCombo), &r);
  const int field = r.Height();
  EXPECT_GE(field, 20);
  EXPECT_LE(field, 26);  // the field plus the control's edges
  // Moving it with a larger height keeps the field's height.
  ws.MoveWindow(Ctl(kCombo), 1, 2, 50, 90, true);
  ws.GetWindowRect(Ctl(kCombo), &r);
  EXPECT_EQ(r.Height(), field);
  EXPECT_EQ(r.Width(), 50);
}

TEST_F(PortControlsTest, DropDownListOpensWithTheHeightTheControlWasGiven) {
  AddItems({u"A", u"B", u"C"});
  Rect field;
  ws.GetWindowRect(Ctl(kCombo), &field);
  // Laid out anew as a layout manager does: the height given is the field and its list.
  struct Step {
    int height;
  };
  for (const Step s : {Step{120}, Step{70}, Step{200}}) {
    ASSERT_TRUE(ws.MoveWindow(Ctl(kCombo), 6, 8, 80, s.height, true));
    Rect r;
    ws.GetWindowRect(Ctl(kCombo), &r);
    EXPECT_EQ(r.Height(), field.Height()) << s.height;
    // The list below the field takes the rest of the height given.
    const Rect list = DroppedRect();
    EXPECT_EQ(list.left, r.left) << s.height;
    EXPECT_EQ(list.top, r.top) << s.height;
    EXPECT_EQ(list.Height(), s.height - field.Height()) << s.height;
    EXPECT_EQ(list.Width(), 80) << s.height;
  }
  // A height no larger than the field's leaves the list as it was.
  ASSERT_TRUE(ws.MoveWindow(Ctl(kCombo), 6, 8, 80, field.Height(), true));
  EXPECT_EQ(DroppedRect().Height(), 200 - field.Height());
  Send(kCombo, kCbShowDropDown, 1);
  EXPECT_EQ(Send(kCombo, kCbGetDroppedState), 1);
  EXPECT_EQ(DroppedRect().Height(), 200 - field.Height());
  Send(kCombo, kCbShowDropDown, 0);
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

class PortEditSelectionTest : public PortControlsTest,
                              public ::testing::WithParamInterface<SelectionCase> {};

// Text "ab\r\ncde\r\n": lines "ab" (0..2), "cde" (4..7) and an empty last line (9).
TEST_P(PortEditSelectionTest, SelectionAndLineMessages) {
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

INSTANTIATE_TEST_SUITE_P(Edit, PortEditSelectionTest,
                         ::testing::Values(SelectionCase{0, 0, 0, 0, 0, 2, 0},
                                           SelectionCase{2, 2, 2, 2, 0, 2, 0},
                                           SelectionCase{5, 5, 5, 5, 1, 3, 4},
                                           SelectionCase{9, 9, 9, 9, 2, 0, 9},
                                           SelectionCase{1, 5, 1, 5, 0, 3, 4},
                                           // A selection made backwards (5, 1) leaves
                                           // EM_LINELENGTH(-1) to the implementation: Wine
                                           // counts from the anchor. Not in this table.
                                           SelectionCase{0, -1, 0, 9, 0, 0, 9},
                                           SelectionCase{40, 50, 9, 9, 2, 0, 9}));

TEST_F(PortControlsTest, EditLineQueriesByIndex) {
  Hwnd edit = Ctl(kMultiEdit);
  ws.SetWindowText(edit, u"ab\r\ncde\r\n");
  EXPECT_EQ(ws.SendMessage(edit, kEmLineLength, 5, 0), 3);
  EXPECT_EQ(ws.SendMessage(edit, kEmLineFromChar, 4, 0), 1);
  EXPECT_EQ(ws.SendMessage(edit, kEmLineIndex, 2, 0), 9);
  EXPECT_EQ(ws.SendMessage(edit, kEmLineIndex, 3, 0), -1);
  Hwnd single = Ctl(kEdit);
  ws.SetWindowText(single, u"hello");
  EXPECT_EQ(ws.SendMessage(single, kEmGetLineCount, 0, 0), 1);
  EXPECT_EQ(ws.SendMessage(single, kEmLineLength, 0, 0), 5);
  EXPECT_EQ(ws.SendMessage(single, kWmGetTextLength, 0, 0), 5);
}

TEST_F(PortControlsTest, EditReplaceSelection) {
  Hwnd edit = Ctl(kMultiEdit);
  ws.SetWindowText(edit, u"ab");
  ws.SendMessage(edit, kEmSetSel, 2, 2);
  ws.SendMessage(edit, kEmReplaceSel, 1, reinterpret_cast<std::intptr_t>(u"\r\nxy"));
  EXPECT_EQ(ws.GetWindowText(edit), u"ab\r\nxy");
  EXPECT_EQ(ws.SendMessage(edit, kEmLineFromChar, static_cast<std::uintptr_t>(-1), 0), 1);
  ws.SendMessage(edit, kEmSetSel, 0, 1);
  ws.SendMessage(edit, kEmReplaceSel, 1, reinterpret_cast<std::intptr_t>(u""));
  EXPECT_EQ(ws.GetWindowText(edit), u"b\r\nxy");
}

}  // namespace
}  // namespace pd::testing
