// Dialogs: layout from a template, WM_INITDIALOG and the default focus, default dialog
// processing, the modal loop with its pre-translation hook, and keyboard navigation.
#include <atomic>

#include "window_test_support.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

// What the test dialog procedure does; each test has its own.
struct Behavior {
  // Returned from WM_INITDIALOG. Tests that choose the focus through focusOnInit set this to 0,
  // the Win32 convention for keeping the focus the procedure set.
  std::intptr_t initResult = 1;
  // Id of the control the procedure focuses during WM_INITDIALOG; 0 means none.
  std::uint16_t focusOnInit = 0;
  // The procedure overwrites this with the lParam that WM_INITDIALOG carried, so a test can check
  // that the creation parameter arrived.
  std::intptr_t initParam = 0;
  // When true, WM_CLOSE is also passed to DefDlgProc. The close test runs both ways and expects
  // exactly one cancel command either way.
  bool defaultOnClose = false;
  // Captured at WM_INITDIALOG from the owner's enabled state, so the modal test can tell that the
  // owner was disabled before the procedure first ran.
  bool ownerEnabledAtInit = true;
  Hwnd owner = nullptr;
  // Every message the procedure saw, in order. hookMessages holds what the modal loop offered to
  // TestHook.
  std::vector<std::uint32_t> procMessages;
  std::vector<std::uint32_t> hookMessages;
  // Optional extra step at the end of WM_INITDIALOG. It gets the dialog's handle before any
  // creating call has returned it.
  std::function<void(Hwnd)> onInit;
};
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    // Set before any dialog exists, since the procedure already runs during creation. The
    // destructor clears it, so a procedure called after the test ends returns 0 instead of
    // touching a dead fixture.
    Self() = this;
    TestWindowSystem() = &ws;
    // Owner windows in the modal test are made from this class.
    ws.RegisterClass(u"TestWindow", DefaultTestProc);
    log.Attach(ws);
  }
  ~DialogTest() override { Self() = nullptr; }

  // The dialog procedure and the hook are plain functions; they reach the running test's
  // behaviour through this.
  static DialogTest*& Self() {
    static DialogTest* self = nullptr;
    return self;
  }
  static std::intptr_t TestDialogProc(Hwnd h, std::uint32_t m, std::uintptr_t w,
                                      std::intptr_t l) {
    DialogTest* t = Self();
    if (t == nullptr) return 0;
    Behavior& b = t->behavior;
    SimWindowSystem& ws = t->ws;
    b.procMessages.push_back(m);
    switch (m) {
      case kWmInitDialog:
        b.initParam = l;
        if (b.owner) b.ownerEnabledAtInit = ws.IsWindowEnabled(b.owner);
        if (b.focusOnInit) ws.SetFocus(ws.GetDlgItem(h, b.focusOnInit));
        if (b.onInit) b.onInit(h);
        return b.initResult;
      case kWmClose:
        if (b.defaultOnClose) ws.DefDlgProc(h, m, w, l);
        return 0;
      // Posted by the modal test. It ends the modal loop with 77, which DialogBoxIndirectParam
      // must then return.
      case kWmApp + 2:
        ws.EndDialog(h, 77);
        return 1;
      default:
        return 0;
    }
  }
  // Pre-translation hook of the modal loop. It records each message and returns true only for
  // kWmApp + 1, which the loop then treats as consumed and never hands to the dialog.
  static bool TestHook(void*, Msg& msg) {
    Self()->behavior.hookMessages.push_back(msg.message);
    return msg.message == kWmApp + 1;
  }

  // Defaults to the standby-like template with no owner; param becomes WM_INITDIALOG's lParam.
  Hwnd Create(const DialogTemplate& t = StandbyLikeTemplate(), std::intptr_t param = 0) {
    return ws.CreateDialogIndirectParam(t, nullptr, TestDialogProc, param);
  }
  // The dialog's own message loop, without a pre-translation hook.
  void PumpDialog(Hwnd dlg) {
    Msg m;
    // Drains the queue. IsDialogMessage gets the first look, so Tab, Enter, Escape and arrows
    // become navigation and commands. Only what it declines is translated, which turns key downs
    // into WM_CHAR, and then dispatched.
    while (ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
      if (!ws.IsDialogMessage(dlg, &m)) {
        ws.TranslateMessage(&m);
        ws.DispatchMessage(&m);
      }
    }
  }
  void Key(std::uint8_t vk, Hwnd dlg) {
    ws.PressKey(vk);
    PumpDialog(dlg);
  }
  // Shift goes down before the Tab and up after it, so the Tab is read as Shift+Tab. The pump runs
  // only after all three keys are queued.
  void ShiftTab(Hwnd dlg) {
    ws.KeybdEvent(kVkShift, 0, 0, 0);
    ws.PressKey(kVkTab);
    ws.KeybdEvent(kVkShift, 0, kKeyEventFKeyUp, 0);
    PumpDialog(dlg);
  }
  // Takes the whole log, so a later call sees only newer messages. Each entry is the raw wParam:
  // control id in the low word, notification code in the high word.
  std::vector<std::uintptr_t> CommandsTo(Hwnd dlg) {
    std::vector<std::uintptr_t> out;
    for (const auto& m : log.Take()) {
      if (m.hwnd == dlg && m.message == kWmCommand) out.push_back(m.wParam);
    }
    return out;
  }

  Behavior behavior;
  ManualClock clock;
  MessageLog log;
  // ws is declared after clock, which it is given, so it is built after clock and destroyed before
  // it.
  SimWindowSystem ws{clock};
};

TEST_F(DialogTest, FontAndDialogUnitsGiveTheDocumentedPixels) {
  Hwnd dlg = Create();
  ASSERT_NE(dlg, nullptr);
  auto font = reinterpret_cast<HFont>(ws.SendMessage(dlg, kWmGetFont, 0, 0));
  LogFont lf;
  ASSERT_TRUE(ws.GetFontDescription(font, &lf));
  EXPECT_EQ(lf.height, -27);
  EXPECT_EQ(lf.weight, 400);
  EXPECT_EQ(WString(lf.faceName), u"Tahoma");
  // Base units 12 x 27: client 315 x 219, plus a 20-pixel caption and 3-pixel frames.
  Rect r;
  ASSERT_TRUE(ws.GetWindowRect(dlg, &r));
  EXPECT_EQ(r, (Rect{0, 0, 321, 245}));
  ASSERT_TRUE(ws.GetClientRect(dlg, &r));
  EXPECT_EQ(r, (Rect{0, 0, 315, 219}));
  struct Expected {
    std::uint16_t id;
    Rect screen;
  };
  // Each comment gives position and size in dialog units. x and width scale by 12/4, y and height
  // by 27/8, rounded, then the client origin (3, 23) is added. For kQuit: x is 8*3+3=27 and y is
  // 162+23=185. The width 32*3=96 gives right 123, and the height 13*27/8=43.875 rounds to 44, so
  // bottom is 229.
  const Expected table[] = {
      {kRouteLabel, {24, 60, 186, 87}},    // 7,11 54x8
      {kRouteList, {27, 97, 300, 140}},    // 8,22 91x55; as high as its selection field
      {kQuit, {27, 185, 123, 229}},        // 8,48 32x13
      {kToggle, {156, 185, 300, 229}},     // 51,48 48x13
      {kFrame, {6, 26, 312, 239}},         // 1,1 102x63
  };
  for (const auto& e : table) {
    Hwnd c = ws.GetDlgItem(dlg, e.id);
    ASSERT_NE(c, nullptr) << e.id;
    ASSERT_TRUE(ws.GetWindowRect(c, &r));
    EXPECT_EQ(r, e.screen) << "control " << e.id;
    // Every control carries the dialog's template font.
    EXPECT_EQ(ws.SendMessage(c, kWmGetFont, 0, 0), reinterpret_cast<std::intptr_t>(font)) << e.id;
  }
  Hwnd combo = ws.GetDlgItem(dlg, kRouteList);
  // The selection field's item height (index -1) is 39, and the combo window is 4 pixels taller at
  // 43 (97 to 140). List items use 27.
  EXPECT_EQ(ws.SendMessage(combo, kCbGetItemHeight, static_cast<std::uintptr_t>(-1), 0), 39);
  EXPECT_EQ(ws.SendMessage(combo, kCbGetItemHeight, 0, 0), 27);
}

TEST_F(DialogTest, TheTemplateFontGoesWithTheDialogButAFontGivenLaterStays) {
  Hwnd dlg = Create();
  const auto templateFont = reinterpret_cast<HFont>(ws.SendMessage(dlg, kWmGetFont, 0, 0));
  LogFont lf;
  lf.height = -13;
  HFont mine = ws.CreateFontIndirect(lf);
  ws.SendMessage(dlg, kWmSetFont, reinterpret_cast<std::uintptr_t>(mine), 1);
  Hwnd combo = ws.GetDlgItem(dlg, kRouteList);
  ws.SendMessage(combo, kWmSetFont, reinterpret_cast<std::uintptr_t>(mine), 1);
  EXPECT_EQ(ws.SendMessage(dlg, kWmGetFont, 0, 0), reinterpret_cast<std::intptr_t>(mine));
  // The selection field follows the font: (13 * 13) / 8 pixels.
  Rect r;
  ws.GetWindowRect(combo, &r);
  EXPECT_EQ(r.Height(), 21);
  // The move asks for 136 x 23 at 12,37. The combo keeps its 21-pixel field, while the snapshot
  // still records the request: right 12+136=148, bottom 37+23=60.
  ws.MoveWindow(combo, 12, 37, 136, 23, true);
  ws.GetWindowRect(combo, &r);
  EXPECT_EQ(r.Height(), 21);
  EXPECT_EQ(ws.SnapshotWindow(combo)->lastMoveRequest, (Rect{12, 37, 148, 60}));
  // Destroying the dialog frees the font it made from the template, so that handle no longer
  // describes a font. The font given later with WM_SETFONT survives.
  ws.DestroyWindow(dlg);
  EXPECT_FALSE(ws.GetFontDescription(templateFont, &lf));
  EXPECT_TRUE(ws.GetFontDescription(mine, &lf));
}

TEST_F(DialogTest, CloseRequestBecomesTheCancelCommandOnce) {
  for (bool procCallsDefault : {false, true}) {
    behavior.defaultOnClose = procCallsDefault;
    Hwnd dlg = Create();
    log.Clear();
    ws.SendMessage(dlg, kWmClose, 0, 0);
    PumpDialog(dlg);
    EXPECT_EQ(CommandsTo(dlg), (std::vector<std::uintptr_t>{kIdCancel}))
        << "dialog procedure calls DefDlgProc: " << procCallsDefault;
    EXPECT_TRUE(ws.IsWindow(dlg));  // closing a dialog does not destroy it
    ws.DestroyWindow(dlg);
  }
}

TEST_F(DialogTest, CloseRequestIsIgnoredWhileTheCancelControlIsDisabled) {
  DialogTemplate t = StandbyLikeTemplate();
  // A disabled control with the cancel id; WM_CLOSE then yields no command at all.
  t.items.push_back(
      VisibleChildItem(kIdCancel, kClassButton, kBsPushButton | kWsDisabled, 0, 0, 10, 10));
  Hwnd dlg = Create(t);
  log.Clear();
  ws.SendMessage(dlg, kWmClose, 0, 0);
  PumpDialog(dlg);
  EXPECT_TRUE(CommandsTo(dlg).empty());
}

TEST_F(DialogTest, ModalLoopOffersEveryMessageToTheHookFirst) {
  // A real owner window lets the test check that the modal loop disables it while the dialog runs
  // and enables it again afterwards.
  behavior.owner = ws.CreateWindowEx(0, u"TestWindow", u"owner", kWsPopup | kWsVisible, 0, 0, 50, 50,
                              nullptr, 0, nullptr);
  Hwnd dlg = nullptr;
  // Both messages are posted from inside WM_INITDIALOG, so they wait in the queue for the modal
  // loop. TestHook consumes the first; the second reaches the procedure, which ends the dialog.
  behavior.onInit = [&dlg](Hwnd h) {
    dlg = h;
    TestWindowSystem()->PostMessage(h, kWmApp + 1, 0, 0);
    TestWindowSystem()->PostMessage(h, kWmApp + 2, 0, 0);
  };
  const auto result =
      ws.DialogBoxIndirectParam(StandbyLikeTemplate(), behavior.owner, TestDialogProc, 0, TestHook, nullptr);
  EXPECT_EQ(result, 77);
  EXPECT_FALSE(behavior.ownerEnabledAtInit);
  EXPECT_TRUE(ws.IsWindowEnabled(behavior.owner));
  // By the time the modal call returns, the dialog window is gone.
  EXPECT_FALSE(ws.IsWindow(dlg));
  EXPECT_EQ(behavior.hookMessages, (std::vector<std::uint32_t>{kWmApp + 1, kWmApp + 2}));
  // The consumed message never reached the dialog procedure.
  EXPECT_EQ(std::count(behavior.procMessages.begin(), behavior.procMessages.end(), kWmApp + 1), 0);
  EXPECT_EQ(std::count(behavior.procMessages.begin(), behavior.procMessages.end(), kWmApp + 2), 1);
  // Once the dialog ends, the foreground returns to its owner.
  EXPECT_EQ(ws.GetForegroundWindow(), behavior.owner);
}

TEST_F(DialogTest, TabAndShiftTabCycleThroughVisibleEnabledTabStops) {
  DialogTemplate t = StandbyLikeTemplate();
  t.items.push_back(VisibleChildItem(kDisabled, kClassButton,
                                     kBsPushButton | kWsTabStop | kWsDisabled, 0, 0, 5, 5));
  t.items.push_back(
      VisibleChildItem(kHidden, kClassButton, kBsPushButton | kWsTabStop, 0, 0, 5, 5));
  // Clears visibility on the second added button, leaving an enabled tab stop that cannot be seen.
  t.items.back().style &= ~kWsVisible;
  Hwnd dlg = Create(t);
  // With initResult left at 1, the focus starts on kRouteList.
  ASSERT_EQ(ws.GetDlgCtrlID(ws.GetFocus()), kRouteList);
  struct Step {
    bool back;
    std::uint16_t focus;
  };
  // Tab runs route list, quit, toggle and wraps to route list; Shift+Tab runs back the other way.
  // Neither stops on kDisabled or kHidden.
  const Step steps[] = {{false, kQuit}, {false, kToggle}, {false, kRouteList},
                        {true, kToggle}, {true, kQuit},   {true, kRouteList}};
  for (const auto& s : steps) {
    if (s.back) {
      ShiftTab(dlg);
    } else {
      Key(kVkTab, dlg);
    }
    EXPECT_EQ(ws.GetDlgCtrlID(ws.GetFocus()), s.focus) << (s.back ? "Shift+Tab" : "Tab");
  }
  // With no starting control, the forward search gives the first tab stop and the backward search
  // the last.
  EXPECT_EQ(ws.GetNextDlgTabItem(dlg, nullptr, false), ws.GetDlgItem(dlg, kRouteList));
  EXPECT_EQ(ws.GetNextDlgTabItem(dlg, nullptr, true), ws.GetDlgItem(dlg, kToggle));
}

TEST_F(DialogTest, SpaceOnAPushLikeCheckBoxClicksItOnRelease) {
  // 0 keeps the focus that the procedure gives kToggle at init.
  behavior.initResult = 0;
  behavior.focusOnInit = kToggle;
  Hwnd dlg = Create();
  Hwnd toggle = ws.GetDlgItem(dlg, kToggle);
  log.Clear();
  Key(kVkSpace, dlg);
  // Space down presses the button with BM_SETSTATE 1, and the dialog manager asks WM_GETDLGCODE
  // before each key message. The click comes only with the key up, in PushLikeCheckBoxReleased's
  // messages, and it leaves the box checked.
  EXPECT_TRUE(SequenceIs(log.TakeFor({dlg, toggle}),
                         Followed({{toggle, kWmGetDlgCode},
                                   {toggle, kWmKeyDown, kVkSpace},
                                   {toggle, kBmSetState, 1},
                                   {toggle, kWmGetDlgCode},
                                   {toggle, kWmChar, u' '},
                                   {toggle, kWmKeyUp, kVkSpace}},
                                  PushLikeCheckBoxReleased(dlg, toggle, kToggle))));
  EXPECT_EQ(ws.SendMessage(toggle, kBmGetCheck, 0, 0), kBstChecked);
}

TEST_F(DialogTest, TapOnAPushLikeCheckBoxFocusesAndClicksIt) {
  Hwnd dlg = Create();
  Hwnd toggle = ws.GetDlgItem(dlg, kToggle);
  Hwnd combo = ws.GetDlgItem(dlg, kRouteList);
  ASSERT_EQ(ws.GetFocus(), combo);
  log.Clear();
  ws.Tap(toggle);
  PumpDialog(dlg);
  // The combo reports losing the focus to the dialog before the toggle sees WM_SETFOCUS naming the
  // combo as the previous focus. The press state comes before the button-up that clicks.
  EXPECT_TRUE(SequenceIs(log.TakeFor({dlg, toggle}),
                         Followed({{toggle, kWmLButtonDown},
                                   {dlg, kWmCommand, MakeWParam(kRouteList, kCbnKillFocus)},
                                   {toggle, kWmSetFocus, reinterpret_cast<std::uintptr_t>(combo)},
                                   {toggle, kBmSetState, 1},
                                   {toggle, kWmLButtonUp}},
                                  PushLikeCheckBoxReleased(dlg, toggle, kToggle))));
  EXPECT_EQ(ws.GetFocus(), toggle);
  // A second tap unchecks it again.
  ws.Tap(toggle);
  PumpDialog(dlg);
  // A push-like check box flips on each click, so a second tap leaves it unchecked.
  EXPECT_EQ(ws.SendMessage(toggle, kBmGetCheck, 0, 0), kBstUnchecked);
}

TEST_F(DialogTest, DisabledControlsGetNoTaps) {
  Hwnd dlg = Create();
  Hwnd toggle = ws.GetDlgItem(dlg, kToggle);
  ws.EnableWindow(toggle, false);
  log.Clear();
  ws.Tap(toggle);
  PumpDialog(dlg);
  // Nothing at all reaches the disabled control, not even the button-down.
  EXPECT_TRUE(log.TakeFor({toggle}).empty());
  ws.EnableWindow(toggle, true);
  ws.EnableWindow(dlg, false);  // a disabled dialog shuts out its controls too
  log.Clear();
  ws.Tap(toggle);
  PumpDialog(dlg);
  EXPECT_TRUE(log.TakeFor({toggle}).empty());
  // Neither tap clicked it, so it is still unchecked.
  EXPECT_EQ(ws.SendMessage(toggle, kBmGetCheck, 0, 0), kBstUnchecked);
}

// One Enter or Escape case: the focused control, whether a default push button is added, the key,
// and the control id expected in the single WM_COMMAND.
struct EnterCase {
  const char* name;
  std::uint16_t focus;
  bool withDefaultButton;
  std::uint8_t key;
  std::uintptr_t command;
};

class DialogKeyTest : public DialogTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(DialogKeyTest, EnterAndEscapeBecomeCommands) {
  const EnterCase& c = GetParam();
  DialogTemplate t = StandbyLikeTemplate();
  if (c.withDefaultButton) {
    t.items.push_back(VisibleChildItem(kDefaultButton, kClassButton,
                                       kBsDefPushButton | kWsTabStop, 0, 0, 5, 5));
  }
  behavior.initResult = 0;
  behavior.focusOnInit = c.focus;
  Hwnd dlg = Create(t);
  log.Clear();
  Key(c.key, dlg);
  const auto commands = CommandsTo(dlg);
  // The key must produce exactly one command.
  ASSERT_EQ(commands.size(), 1u);
  // Only the low word, the control id, is compared; the notification code in the high word is
  // ignored.
  EXPECT_EQ(commands[0] & 0xFFFF, c.command);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    // A push button given the focus with SetFocus is not the default: Enter goes to the
    // dialog's default button (one reached with Tab is; the port conformance cases show it).
    ::testing::Values(
        EnterCase{"EnterOnPushButtonGivenTheFocus", kQuit, true, kVkReturn, kDefaultButton},
        EnterCase{"EnterOnCheckBoxUsesDefault", kToggle, true, kVkReturn, kDefaultButton},
        EnterCase{"EnterWithoutDefaultIsOk", kToggle, false, kVkReturn, kIdOk},
        EnterCase{"EscapeIsCancel", kQuit, true, kVkEscape, kIdCancel}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::testing
