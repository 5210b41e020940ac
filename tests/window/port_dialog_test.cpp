// Dialogs through the port: the template's layout and font, WM_INITDIALOG and the default
// focus, default dialog processing, the modal loop with its pre-translation hook, keyboard
// navigation through IsDialogMessage, and BM_CLICK on a dialog that is not active.
#include <algorithm>
#include <functional>
#include <iostream>

#include "port_conformance.h"
#include "resources/resources.h"

namespace pd::testing {
namespace {

// What the dialog procedure of a case does.
struct Behavior {
  std::intptr_t initResult = 1;
  std::uint16_t focusOnInit = 0;
  std::intptr_t initParam = 0;
  bool ownerEnabledAtInit = true;
  Hwnd owner = nullptr;
  std::vector<std::uint32_t> procMessages;
  std::vector<std::uint32_t> hookMessages;
  std::vector<std::uintptr_t> commands;
  std::function<void(Hwnd)> onInit;
};

class PortDialogTest : public PortTest {
 protected:
  PortDialogTest() { Self() = this; }
  ~PortDialogTest() override { Self() = nullptr; }

  static PortDialogTest*& Self() {
    static PortDialogTest* self = nullptr;
    return self;
  }
  static std::intptr_t DialogProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    PortDialogTest* t = Self();
    if (t == nullptr) return 0;
    Behavior& b = t->behavior;
    IWindowSystem& ws = t->ws;
    b.procMessages.push_back(m);
    switch (m) {
      case kWmInitDialog:
        b.initParam = l;
        if (b.owner) b.ownerEnabledAtInit = ws.IsWindowEnabled(b.owner);
        if (b.focusOnInit) ws.SetFocus(ws.GetDlgItem(h, b.focusOnInit));
        if (b.onInit) b.onInit(h);
        return b.initResult;
      case kWmCommand:
        b.commands.push_back(w);
        return 0;
      case kWmApp + 2:
        ws.EndDialog(h, 77);
        return 1;
      default:
        return 0;
    }
  }
  static bool Hook(void*, Msg& msg) {
    Self()->behavior.hookMessages.push_back(msg.message);
    return msg.message == kWmApp + 1;
  }

  Hwnd Create(const DialogTemplate& t = StandbyLikeTemplate(), std::intptr_t param = 0) {
    return NewDialog(t, DialogProc, param);
  }
  // A key as the input queue delivers it: down and up to the focused window.
  void Key(std::uint8_t vk, Hwnd dlg) {
    PostKeyPress(ws, ws.GetFocus(), vk);
    PumpDialog(dlg);
  }
  // Commands the dialog received, leaving out the focus and list notifications that
  // activation sends the route list (when they come depends on the implementation).
  std::vector<std::uintptr_t> TakeCommands() {
    std::vector<std::uintptr_t> out;
    for (auto w : behavior.commands) {
      const auto code = w >> 16;
      const bool focusNote = code == kCbnSetFocus || code == kCbnKillFocus ||
                             code == kCbnSelEndCancel || code == kCbnEditUpdate ||
                             code == kCbnDropDown;
      if (!focusNote) out.push_back(w);
    }
    behavior.commands.clear();
    return out;
  }

  Behavior behavior;
};

TEST_F(PortDialogTest, TemplateFontAndDialogUnitsGivePixelsFromOneBaseUnitPair) {
  Hwnd dlg = Create();
  ASSERT_NE(dlg, nullptr);
  auto font = reinterpret_cast<HFont>(ws.SendMessage(dlg, kWmGetFont, 0, 0));
  LogFont lf;
  ASSERT_TRUE(ws.GetFontDescription(font, &lf));
  EXPECT_EQ(lf.height, -27);  // 20 points at 96 pixels per inch
  EXPECT_EQ(WString(lf.faceName), u"Tahoma");
  // The base units follow from the font's metrics (which differ between the simulator's
  // model and a real font); every control must be placed with the same pair.
  Rect client;
  ASSERT_TRUE(ws.GetClientRect(dlg, &client));
  Rect dlgRect;
  ASSERT_TRUE(ws.GetWindowRect(dlg, &dlgRect));
  auto mulDiv = [](int a, int b, int c) { return (a * b + c / 2) / c; };
  int baseX = 0;
  int baseY = 0;
  for (int b = 1; b < 64; ++b) {
    if (!baseX && mulDiv(105, b, 4) == client.Width()) baseX = b;  // cx 105 dialog units
    if (!baseY && mulDiv(65, b, 8) == client.Height()) baseY = b;  // cy 65
  }
  ASSERT_GT(baseX, 0) << client.Width();
  ASSERT_GT(baseY, 0) << client.Height();
  auto px = [&](int du) { return mulDiv(du, baseX, 4); };
  auto py = [&](int du) { return mulDiv(du, baseY, 8); };
  EXPECT_EQ(client.Width(), px(105));
  EXPECT_EQ(client.Height(), py(65));
  const int ox = dlgRect.left + ws.GetSystemMetrics(kSmCxDlgFrame);
  const int oy = dlgRect.top + ws.GetSystemMetrics(kSmCyDlgFrame) +
                 ws.GetSystemMetrics(kSmCyCaption);
  struct Expected {
    std::uint16_t id;
    int x, y, cx, cy;
  };
  const Expected table[] = {{kRouteLabel, 7, 11, 54, 8},
                            {kQuit, 8, 48, 32, 13},
                            {kToggle, 51, 48, 48, 13},
                            {kFrame, 1, 1, 102, 63}};
  for (const auto& e : table) {
    Hwnd c = ws.GetDlgItem(dlg, e.id);
    ASSERT_NE(c, nullptr) << e.id;
    Rect r;
    ASSERT_TRUE(ws.GetWindowRect(c, &r));
    EXPECT_EQ(r, (Rect{ox + px(e.x), oy + py(e.y), ox + px(e.x) + px(e.cx), oy + py(e.y) + py(e.cy)}))
        << "control " << e.id << " base units " << baseX << "x" << baseY;
    EXPECT_EQ(ws.SendMessage(c, kWmGetFont, 0, 0), reinterpret_cast<std::intptr_t>(font)) << e.id;
  }
  std::cout << "[ info ] " << ImplementationName() << ": Tahoma 20 pt dialog base units "
            << baseX << " x " << baseY << "\n";
}

TEST_F(PortDialogTest, ControlsAreChildrenInTemplateOrderWithTheirClassesAndStyles) {
  Hwnd dlg = Create();
  const std::uint16_t order[] = {kRouteLabel, kRouteList, kStatusLabel, kQuit, kToggle, kFrame};
  Hwnd c = ws.GetWindow(dlg, kGwChild);
  for (std::uint16_t id : order) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ws.GetDlgCtrlID(c), id);
    EXPECT_EQ(ws.GetParent(c), dlg);
    c = ws.GetWindow(c, kGwHwndNext);
  }
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(ws.GetClassName(dlg), kClassDialog);
  EXPECT_EQ(ws.GetClassName(ws.GetDlgItem(dlg, kRouteList)), kClassComboBox);
  EXPECT_EQ(ws.GetClassName(ws.GetDlgItem(dlg, kRouteLabel)), kClassStatic);
  EXPECT_EQ(ws.GetClassName(ws.GetDlgItem(dlg, kQuit)), kClassButton);
  EXPECT_EQ(ws.GetWindowText(dlg), u"Parcel Dock");
  EXPECT_EQ(ws.GetWindowText(ws.GetDlgItem(dlg, kQuit)), u"Quit");
  EXPECT_EQ(ws.GetWindowLong(ws.GetDlgItem(dlg, kToggle), kGwlStyle) & 0xFFFF,
            kBsAutoCheckBox | kBsPushLike);
}

TEST_F(PortDialogTest, InitDialogGetsTheParamAndTrueFocusesTheFirstTabStop) {
  Hwnd dlg = Create(StandbyLikeTemplate(), 1234);
  EXPECT_EQ(behavior.initParam, 1234);
  EXPECT_EQ(ws.GetFocus(), ws.GetDlgItem(dlg, kRouteList));
  EXPECT_EQ(ws.GetForegroundWindow(), dlg);
}

TEST_F(PortDialogTest, InitDialogReturningFalseKeepsTheFocusItSet) {
  behavior.initResult = 0;
  behavior.focusOnInit = kToggle;
  Hwnd dlg = Create();
  EXPECT_EQ(ws.GetFocus(), ws.GetDlgItem(dlg, kToggle));
  EXPECT_TRUE(ws.IsWindowVisible(dlg));
}

// A dialog procedure that leaves the close request to the default processing. (On Win32 a
// dialog procedure must not call DefDlgProc itself: that calls the procedure again.)
TEST_F(PortDialogTest, CloseRequestBecomesTheCancelCommandOnce) {
  Hwnd dlg = Create();
  TakeCommands();
  ws.SendMessage(dlg, kWmClose, 0, 0);
  PumpDialog(dlg);
  std::vector<std::uintptr_t> ids;
  for (auto w : TakeCommands()) ids.push_back(w & 0xFFFF);
  EXPECT_EQ(ids, (std::vector<std::uintptr_t>{kIdCancel}));
  EXPECT_TRUE(ws.IsWindow(dlg));  // closing a dialog does not destroy it
}

// Not a case here: a close request while the Cancel control is disabled. The platform's
// documentation has the default processing ignore it, which the simulator does (a case of
// its own); Wine posts the Cancel command all the same.

TEST_F(PortDialogTest, ModalLoopOffersEveryMessageToTheHookFirst) {
  behavior.owner = NewWindow(u"owner", kWsPopup | kWsVisible, 0, 0, 50, 50);
  ws.SetForegroundWindow(behavior.owner);
  Hwnd dlg = nullptr;
  behavior.onInit = [this, &dlg](Hwnd h) {
    dlg = h;
    ws.PostMessage(h, kWmApp + 1, 0, 0);
    ws.PostMessage(h, kWmApp + 2, 0, 0);
  };
  const auto result = ws.DialogBoxIndirectParam(StandbyLikeTemplate(), behavior.owner,
                                                DialogProc, 0, Hook, nullptr);
  EXPECT_EQ(result, 77);
  EXPECT_FALSE(behavior.ownerEnabledAtInit);
  EXPECT_TRUE(ws.IsWindowEnabled(behavior.owner));
  EXPECT_FALSE(ws.IsWindow(dlg));
  // The hook sees the test's messages in order (the platform may add messages of its own).
  std::vector<std::uint32_t> mine;
  for (auto m : behavior.hookMessages) {
    if (m == kWmApp + 1 || m == kWmApp + 2) mine.push_back(m);
  }
  EXPECT_EQ(mine, (std::vector<std::uint32_t>{kWmApp + 1, kWmApp + 2}));
  // The consumed message never reached the dialog procedure.
  const auto& pm = behavior.procMessages;
  EXPECT_EQ(std::count(pm.begin(), pm.end(), kWmApp + 1), 0);
  EXPECT_EQ(std::count(pm.begin(), pm.end(), kWmApp + 2), 1);
  EXPECT_EQ(ws.GetForegroundWindow(), behavior.owner);
}

TEST_F(PortDialogTest, QuitMessageEndsTheModalLoopAndIsPostedAgain) {
  behavior.onInit = [this](Hwnd) { ws.PostQuitMessage(5); };
  EXPECT_EQ(ws.DialogBoxIndirectParam(StandbyLikeTemplate(), nullptr, DialogProc, 0, nullptr,
                                      nullptr),
            0);
  Msg m;
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));  // the next message
  EXPECT_EQ(m.message, kWmQuit);
  EXPECT_EQ(m.wParam, 5u);
}

TEST_F(PortDialogTest, EndDialogDuringInitSkipsTheLoop) {
  behavior.onInit = [this](Hwnd h) { ws.EndDialog(h, 9); };
  EXPECT_EQ(ws.DialogBoxIndirectParam(StandbyLikeTemplate(), nullptr, DialogProc, 0, nullptr,
                                      nullptr),
            9);
}

// Template 102 of the module (the program's resource script, compiled into the conformance
// program on Windows, served by the simulated terminal's program module here): the controls
// the program relies on, with the classes, styles and texts the script gives them.
TEST_F(PortDialogTest, DialogFromTheModulesTemplateHasItsControls) {
  struct Control {
    int id;
    std::u16string_view className;
    std::uint32_t buttonType;  // kBsTypeMask bits for buttons
    std::u16string_view text;
  };
  static constexpr Control kControls[] = {
      {kIdcRouteLabel, kClassStatic, 0, u"スタティック"},
      {kIdcRouteList, kClassComboBox, 0, u""},
      {kIdcStatusLabel, kClassStatic, 0, u"スタティック"},
      {kIdcStatusText, kClassStatic, 0, u"スタティック"},
      {kIdcQuit, kClassButton, kBsPushButton, u"Button1"},
      {kIdcStandbyToggle, kClassButton, kBsAutoCheckBox, u"Check1"},
      {kIdcStandbyFrame, kClassButton, kBsGroupBox, u"スタティック"},
  };
  std::vector<std::string> seen;
  behavior.onInit = [&](Hwnd h) {
    EXPECT_EQ(ws.GetWindowText(h), u"Parcel Dock");
    for (const Control& c : kControls) {
      const Hwnd control = ws.GetDlgItem(h, c.id);
      if (control == nullptr) {
        seen.push_back("missing " + std::to_string(c.id));
        continue;
      }
      EXPECT_EQ(ws.GetClassName(control), c.className) << c.id;
      EXPECT_EQ(ws.GetWindowText(control), c.text) << c.id;
      if (c.className == kClassButton) {
        EXPECT_EQ(ws.GetWindowLong(control, kGwlStyle) & kBsTypeMask, c.buttonType) << c.id;
      }
      seen.push_back(std::to_string(c.id));
    }
    ws.EndDialog(h, 31);
  };
  EXPECT_EQ(ws.DialogBoxParam(kIddStandby, nullptr, DialogProc, 0, nullptr, nullptr), 31);
  EXPECT_EQ(seen, (std::vector<std::string>{"1007", "1004", "1008", "1009", "1000", "1005",
                                            "1006"}));
}

TEST_F(PortDialogTest, DialogFromATemplateTheModuleLacksFails) {
  EXPECT_EQ(ws.DialogBoxParam(kIddStandby + 1, nullptr, DialogProc, 0, nullptr, nullptr), -1);
  EXPECT_TRUE(behavior.procMessages.empty());
}

TEST_F(PortDialogTest, TabCyclesThroughVisibleEnabledTabStops) {
  DialogTemplate t = StandbyLikeTemplate();
  t.items.push_back(VisibleChildItem(kDisabled, kClassButton,
                                     kBsPushButton | kWsTabStop | kWsDisabled, 0, 0, 5, 5));
  t.items.push_back(
      VisibleChildItem(kHidden, kClassButton, kBsPushButton | kWsTabStop, 0, 0, 5, 5));
  t.items.back().style &= ~kWsVisible;
  Hwnd dlg = Create(t);
  ASSERT_EQ(ws.GetDlgCtrlID(ws.GetFocus()), kRouteList);
  for (std::uint16_t expected : {kQuit, kToggle, kRouteList}) {
    Key(kVkTab, dlg);
    EXPECT_EQ(ws.GetDlgCtrlID(ws.GetFocus()), expected);
  }
  EXPECT_EQ(ws.GetNextDlgTabItem(dlg, nullptr, false), ws.GetDlgItem(dlg, kRouteList));
  EXPECT_EQ(ws.GetNextDlgTabItem(dlg, ws.GetDlgItem(dlg, kRouteList), true),
            ws.GetDlgItem(dlg, kToggle));
  EXPECT_EQ(ws.GetNextDlgTabItem(dlg, ws.GetDlgItem(dlg, kQuit), false),
            ws.GetDlgItem(dlg, kToggle));
}

TEST_F(PortDialogTest, SpaceOnAPushLikeCheckBoxClicksIt) {
  behavior.initResult = 0;
  behavior.focusOnInit = kToggle;
  Hwnd dlg = Create();
  Hwnd toggle = ws.GetDlgItem(dlg, kToggle);
  TakeCommands();
  Key(kVkSpace, dlg);
  EXPECT_EQ(TakeCommands(), (std::vector<std::uintptr_t>{MakeWParam(kToggle, kBnClicked)}));
  EXPECT_EQ(ws.SendMessage(toggle, kBmGetCheck, 0, 0), kBstChecked);
}

TEST_F(PortDialogTest, ClickOnAToggleOfADialogThatIsNotActive) {
  Hwnd dlg = Create();
  Pump();
  Hwnd toggle = ws.GetDlgItem(dlg, kToggle);
  Hwnd other = NewWindow(u"in front", kWsPopup | kWsVisible, 0, 0, 100, 100);
  ws.SetForegroundWindow(other);
  Pump();
  ASSERT_EQ(ws.GetForegroundWindow(), other);
  TakeCommands();
  // The program clicks its own toggle this way while another window may be in front.
  ws.SendMessage(toggle, kBmClick, 0, 0);
  PumpDialog(dlg);
  EXPECT_EQ(TakeCommands(), (std::vector<std::uintptr_t>{MakeWParam(kToggle, kBnClicked)}));
  EXPECT_EQ(ws.SendMessage(toggle, kBmGetCheck, 0, 0), kBstChecked);
  // The click focuses the toggle, and focusing a window of another top-level window of the
  // thread activates that window.
  EXPECT_EQ(ws.GetFocus(), toggle);
  EXPECT_EQ(ws.GetForegroundWindow(), dlg);
}

struct EnterCase {
  const char* name;
  std::uint16_t focus;  // given the focus with SetFocus while the dialog starts
  int tabs;             // then Tab pressed this many times
  bool withDefaultButton;
  std::uint8_t key;
  std::uintptr_t command;
};

class PortDialogKeyTest : public PortDialogTest,
                          public ::testing::WithParamInterface<EnterCase> {};

// A push button reached through the dialog's navigation becomes the default button while it
// has the focus; one focused by SetFocus alone does not, and Enter goes to the default.
TEST_P(PortDialogKeyTest, EnterAndEscapeBecomeCommands) {
  const EnterCase& c = GetParam();
  DialogTemplate t = StandbyLikeTemplate();
  if (c.withDefaultButton) {
    t.items.push_back(VisibleChildItem(kDefaultButton, kClassButton,
                                       kBsDefPushButton | kWsTabStop, 0, 0, 5, 5));
  }
  behavior.initResult = 0;
  behavior.focusOnInit = c.focus;
  Hwnd dlg = Create(t);
  PumpDialog(dlg);
  for (int i = 0; i < c.tabs; ++i) Key(kVkTab, dlg);
  TakeCommands();
  Key(c.key, dlg);
  const auto commands = TakeCommands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0] & 0xFFFF, c.command);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PortDialogKeyTest,
    ::testing::Values(
        EnterCase{"EnterOnPushButtonReachedByTab", kRouteList, 1, true, kVkReturn, kQuit},
        EnterCase{"EnterOnPushButtonGivenTheFocusUsesDefault", kQuit, 0, true, kVkReturn,
                  kDefaultButton},
        EnterCase{"EnterOnCheckBoxUsesDefault", kToggle, 0, true, kVkReturn, kDefaultButton},
        EnterCase{"EnterWithoutDefaultIsOk", kToggle, 0, false, kVkReturn, kIdOk},
        EnterCase{"EscapeIsCancel", kQuit, 0, true, kVkEscape, kIdCancel}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::testing
