// The key navigation hook: ClassifyControl on the simulated window system, and the hook
// driving real modal dialogs (keys pressed, focus and mode afterwards, messages the controls
// got).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "modal_navigation_fixture.h"
#include "standby_template.h"
#include "support/key_navigation.h"
#include "support/program_context.h"
#include "support_platform.h"

namespace pd {
namespace {

using testing::Expect;
using testing::Focus;
using testing::Key;
using testing::KeyDown;
using testing::KeyUp;
using testing::Sel;
using testing::Step;
using testing::SysKey;
using testing::Tap;
using testing::Text;

// ---- ClassifyControl ------------------------------------------------------------------

sim::SimWindowSystem* customWindows = nullptr;
std::map<Hwnd, std::intptr_t> customDialogCodes;

std::intptr_t CustomProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
  if (m == kWmGetDlgCode) return customDialogCodes[h];
  return customWindows->DefWindowProc(h, m, w, l);
}

struct KindCase {
  const char* name;
  const char16_t* className;
  std::uint32_t style;
  std::intptr_t dialogCode;  // answered by registered classes
  ControlKind kind;
};

class ClassifyControlTest : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUp() override {
    customWindows = &sim_.windows;
    customDialogCodes.clear();
    parent_ = sim_.windows.CreateWindowEx(0, kClassStatic, u"", kWsPopup, 0, 0, 100, 100,
                                          nullptr, 0, nullptr);
  }
  void TearDown() override { sim_.windows.DestroyWindow(parent_); }

  testing::SimPlatform sim_;
  Hwnd parent_ = nullptr;
};

TEST_P(ClassifyControlTest, ByClassNameStyleAndDialogCode) {
  const KindCase& c = GetParam();
  const std::u16string cls = c.className;
  const bool builtin = cls == kClassButton || cls == kClassEdit || cls == kClassStatic ||
                       cls == kClassComboBox || cls == kClassListBox;
  if (!builtin) sim_.windows.RegisterClass(c.className, &CustomProc);
  const Hwnd window = sim_.windows.CreateWindowEx(0, c.className, u"", kWsChild | c.style, 0,
                                                  0, 10, 10, parent_, 1, nullptr);
  ASSERT_NE(window, nullptr);
  customDialogCodes[window] = c.dialogCode;
  EXPECT_EQ(ClassifyControl(sim_.windows, window), c.kind);
}

constexpr std::uint32_t kMultiWantReturn = kEsMultiline | kEsWantReturn;

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClassifyControlTest,
    ::testing::Values(
        KindCase{"PushButton", kClassButton, kBsPushButton, 0, ControlKind::PushButton},
        KindCase{"DefPushButton", kClassButton, kBsDefPushButton, 0, ControlKind::PushButton},
        KindCase{"CheckBox", kClassButton, kBsCheckBox, 0, ControlKind::CheckBox},
        KindCase{"PushLikeAutoCheckBox", kClassButton, kBsAutoCheckBox | kBsPushLike, 0,
                 ControlKind::CheckBox},
        KindCase{"RadioButton", kClassButton, kBsRadioButton, 0, ControlKind::RadioButton},
        KindCase{"AutoRadioButton", kClassButton, kBsAutoRadioButton, 0,
                 ControlKind::RadioButton},
        KindCase{"ThreeState", kClassButton, kBs3State, 0, ControlKind::PushButton},
        KindCase{"AutoThreeState", kClassButton, kBsAuto3State, 0, ControlKind::PushButton},
        KindCase{"GroupBox", kClassButton, kBsGroupBox, 0, ControlKind::PushButton},
        KindCase{"OwnerDraw", kClassButton, 0xB, 0, ControlKind::PushButton},
        KindCase{"Edit", kClassEdit, kEsAutoHScroll, 0, ControlKind::Edit},
        KindCase{"MultilineEdit", kClassEdit, kEsMultiline, 0, ControlKind::Edit},
        KindCase{"WantReturnEdit", kClassEdit, kMultiWantReturn, 0,
                 ControlKind::WantReturnEdit},
        KindCase{"ReadOnlyEdit", kClassEdit, kEsReadOnly, 0, ControlKind::ReadOnlyEdit},
        KindCase{"ReadOnlyWantReturnEdit", kClassEdit, kMultiWantReturn | kEsReadOnly, 0,
                 ControlKind::ReadOnlyEdit},
        KindCase{"ComboEdit", kClassEdit, kEsComboEdit, 0, ControlKind::ComboEdit},
        KindCase{"ComboEditWantReturn", kClassEdit, kEsComboEdit | kEsWantReturn, 0,
                 ControlKind::WantReturnEdit},
        KindCase{"Static", kClassStatic, kSsLeft, 0, ControlKind::Static},
        KindCase{"ComboBox", kClassComboBox, kCbsDropDownList, 0, ControlKind::ComboBox},
        KindCase{"ListBox", kClassListBox, 0, 0, ControlKind::ListBox},
        // Substring tests on the upper-cased name, first hit wins.
        KindCase{"RichEdit", u"RichEdit20W", 0, 0, ControlKind::Edit},
        KindCase{"LowerCaseButtonClass", u"mybuttonclass", kBsAutoRadioButton, 0,
                 ControlKind::RadioButton},
        KindCase{"ButtonBeforeEdit", u"EditButton", kEsReadOnly, 0, ControlKind::PushButton},
        KindCase{"ComboBoxBeforeListBox", u"ComboBoxListBox", 0, 0, ControlKind::ComboBox},
        KindCase{"TabControl", u"SysTabControl32", 0, 0, ControlKind::TabControl},
        KindCase{"StatusBar", u"msctls_statusbar32", 0, 0, ControlKind::StatusBar},
        KindCase{"TrackBar", u"msctls_trackbar32", 0, 0, ControlKind::TrackBar},
        KindCase{"ScrollBar", u"ScrollBar", 0, 0, ControlKind::ScrollBar},
        KindCase{"UpDown", u"msctls_updown32", 0, 0, ControlKind::UpDown},
        KindCase{"ListView", u"SysListView32", 0, 0, ControlKind::ListView},
        KindCase{"TreeView", u"SysTreeView32", 0, 0, ControlKind::TreeView},
        KindCase{"DateTimePicker", u"SysDateTimePick32", 0, 0, ControlKind::DateTimePicker},
        KindCase{"MonthCalendar", u"SysMonthCal32", 0, 0, ControlKind::MonthCalendar},
        // Unknown classes by their dialog code, tested static, radio, button, arrows.
        KindCase{"CodeStatic", u"Custom", 0, kDlgcStatic | kDlgcButton, ControlKind::Static},
        KindCase{"CodeRadio", u"Custom", 0, kDlgcRadioButton | kDlgcButton,
                 ControlKind::RadioButton},
        KindCase{"CodeButton", u"Custom", 0, kDlgcButton | kDlgcWantArrows,
                 ControlKind::PushButton},
        KindCase{"CodeArrows", u"Custom", 0, kDlgcWantArrows | kDlgcWantChars,
                 ControlKind::WantsArrows},
        KindCase{"CodeNothing", u"Custom", 0, kDlgcWantChars | kDlgcWantTab,
                 ControlKind::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyControl, ANullWindowIsNone) {
  testing::SimPlatform sim;
  EXPECT_EQ(ClassifyControl(sim.windows, nullptr), ControlKind::None);
}

TEST(ControlKindValues, FollowTheDocumentedOrder) {
  EXPECT_EQ(static_cast<int>(ControlKind::None), 0);
  EXPECT_EQ(static_cast<int>(ControlKind::WantsArrows), 1);
  EXPECT_EQ(static_cast<int>(ControlKind::CheckBox), 3);
  EXPECT_EQ(static_cast<int>(ControlKind::ReadOnlyEdit), 8);
  EXPECT_EQ(static_cast<int>(ControlKind::ComboBox), 10);
  EXPECT_EQ(static_cast<int>(ControlKind::MonthCalendar), 20);
}

// ---- The hook in modal dialogs --------------------------------------------------------

constexpr int kToggle = kIdcStandbyToggle;
constexpr int kRoute = kIdcRouteList;
constexpr int kQuit = kIdcQuit;

// A dialog with a multi-line want-return edit, a push button, a plain edit and a read-only
// edit, in this tab order.
constexpr int kMemo = 2001;
constexpr int kApply = 2002;
constexpr int kName = 2003;
constexpr int kInfo = 2004;

DialogTemplate EditTemplate() {
  DialogTemplate t = testing::StandbyTemplate();
  t.items.clear();
  auto item = [&](std::uint16_t id, const WChar* cls, std::uint32_t style, std::int16_t y) {
    DialogItemTemplate i;
    i.id = id;
    i.className = cls;
    i.style = kWsChild | kWsVisible | kWsTabStop | style;
    i.x = 4;
    i.y = y;
    i.cx = 90;
    i.cy = 12;
    t.items.push_back(i);
  };
  item(kMemo, kClassEdit, kEsMultiline | kEsWantReturn, 2);
  item(kApply, kClassButton, kBsPushButton, 16);
  item(kName, kClassEdit, kEsAutoHScroll, 30);
  item(kInfo, kClassEdit, kEsReadOnly, 44);
  return t;
}

class NavigationTest : public ::testing::Test {
 protected:
  void Run(const DialogTemplate& tmpl, const std::vector<Step>& steps) {
    testing::ModalNavigationRunner runner(sim_, ctx_);
    const auto results = runner.Run(tmpl, steps);
    testing::ExpectSteps(steps, results);
  }
  void SetImeDirectInput(std::vector<std::uint8_t> bytes, std::uint32_t type = kRegDword) {
    ASSERT_EQ(sim_.registry.PutValue(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Keybd",
                                     u"ImeDirectInput", type, std::move(bytes)),
              0);
  }

  testing::SimPlatform sim_;
  ProgramContext ctx_{sim_.platform};
};

using Hook = std::vector<std::string>;

TEST_F(NavigationTest, ToggleIsReachedWithArrowsAndPressedWithEnter) {
  Run(testing::StandbyTemplate(),
      {
          // A push-like check box takes navigation mode as soon as it has the focus.
          {Focus(kToggle), {.focus = kToggle, .nav = 1, .checked = 0}},
          // Enter becomes a Space press and release, which toggles it.
          {Key(kVkReturn),
           {.focus = kToggle,
            .nav = 1,
            .got = {"Toggle KEYDOWN 20"},
            .commands = {"Toggle 0"},
            .hook = Hook{"KEYDOWN 0D=1", "KEYUP 0D=1", "KEYDOWN 20=0", "KEYUP 20=0"},
            .checked = 1}},
          // Down becomes Tab: the focus goes on (wrapping to the route list), the mode stays.
          {Key(kVkDown),
           {.focus = kRoute,
            .nav = 1,
            .hook = Hook{"KEYDOWN 28=1", "KEYUP 28=1", "KEYDOWN 09=0", "KEYUP 09=0"}}},
          // Up becomes Shift+Tab.
          {Key(kVkUp),
           {.focus = kToggle,
            .nav = 1,
            .got = {"RouteList KEYDOWN 10"},
            .hook = Hook{"KEYDOWN 26=1", "KEYUP 26=1", "KEYDOWN 10=0", "KEYDOWN 09=0",
                         "KEYUP 09=0", "KEYUP 10=0"}}},
          {Key(kVkReturn),
           {.focus = kToggle, .nav = 1, .got = {"Toggle KEYDOWN 20"}, .commands = {"Toggle 0"},
            .checked = 0}},
          // Left and Right move like Up and Down.
          {Key(kVkLeft), {.focus = kQuit, .nav = 1, .got = {"Toggle KEYDOWN 10"}}},
          {Key(kVkRight), {.focus = kToggle, .nav = 1}},
          {Key(kVkRight), {.focus = kRoute, .nav = 1}},
          {Key(kVkRight), {.focus = kQuit, .nav = 1}},
          // A push button is pressed the same way.
          {Key(kVkReturn),
           {.focus = kQuit, .nav = 1, .got = {"Quit KEYDOWN 20"}, .commands = {"Quit 0"}}},
      });
}

TEST_F(NavigationTest, RouteListOpensMovesAndClosesWithEnterAndArrows) {
  Run(testing::StandbyTemplate(),
      {
          {Focus(kToggle), {.focus = kToggle, .nav = 1}},
          {Key(kVkDown), {.focus = kRoute, .nav = 1, .dropped = 0, .selection = 0}},
          // Enter opens the list and switches to operating mode; its release is consumed too.
          {Key(kVkReturn),
           {.focus = kRoute,
            .nav = 0,
            .got = {"RouteList CB_SHOWDROPDOWN 1"},
            .hook = Hook{"KEYDOWN 0D=1", "KEYUP 0D=1"},
            .dropped = 1,
            .selection = 0}},
          // The arrows now go to the list.
          {Key(kVkDown),
           {.focus = kRoute,
            .nav = 0,
            .got = {"RouteList KEYDOWN 28"},
            .hook = Hook{"KEYDOWN 28=0", "KEYUP 28=0"},
            .dropped = 1,
            .selection = 1}},
          {Key(kVkDown),
           {.focus = kRoute, .nav = 0, .got = {"RouteList KEYDOWN 28"}, .dropped = 1,
            .selection = 2}},
          {Key(kVkUp),
           {.focus = kRoute, .nav = 0, .got = {"RouteList KEYDOWN 26"}, .dropped = 1,
            .selection = 1}},
          // Enter closes the list and returns to navigation mode.
          {Key(kVkReturn),
           {.focus = kRoute,
            .nav = 1,
            .got = {"RouteList CB_SHOWDROPDOWN 0"},
            .hook = Hook{"KEYDOWN 0D=1", "KEYUP 0D=1"},
            .dropped = 0,
            .selection = 1}},
          {Key(kVkRight), {.focus = kQuit, .nav = 1, .dropped = 0, .selection = 1}},
      });
}

TEST_F(NavigationTest, BackspaceClosesAnOpenListOnly) {
  Run(testing::StandbyTemplate(),
      {
          {Focus(kToggle), {.focus = kToggle, .nav = 1}},
          {Key(kVkDown), {.focus = kRoute, .nav = 1}},
          {Key(kVkReturn),
           {.focus = kRoute, .nav = 0, .got = {"RouteList CB_SHOWDROPDOWN 1"}, .dropped = 1}},
          {Key(kVkBack),
           {.focus = kRoute,
            .nav = 1,
            .got = {"RouteList CB_SHOWDROPDOWN 0"},
            .hook = Hook{"KEYDOWN 08=1", "KEYUP 08=0"},
            .dropped = 0}},
          // With the list closed Backspace is passed on.
          {Key(kVkBack),
           {.focus = kRoute,
            .nav = 1,
            .got = {"RouteList KEYDOWN 08"},
            .hook = Hook{"KEYDOWN 08=0", "KEYUP 08=0"},
            .dropped = 0}},
          // Only the key going down acts: Backspace held while Enter opens the list, then
          // released, leaves the list open.
          {KeyDown(kVkBack),
           {.focus = kRoute,
            .nav = 1,
            .got = {"RouteList KEYDOWN 08"},
            .hook = Hook{"KEYDOWN 08=0"},
            .dropped = 0}},
          {Key(kVkReturn),
           {.focus = kRoute,
            .nav = 0,
            .got = {"RouteList CB_SHOWDROPDOWN 1"},
            .hook = Hook{"KEYDOWN 0D=1", "KEYUP 0D=1"},
            .dropped = 1}},
          {KeyUp(kVkBack), {.focus = kRoute, .nav = 0, .hook = Hook{"KEYUP 08=0"}, .dropped = 1}},
      });
}

TEST_F(NavigationTest, SystemEscapeIsConsumedAndPlainEscapeReachesTheDialog) {
  Run(testing::StandbyTemplate(),
      {
          {Focus(kToggle), {.focus = kToggle, .nav = 1}},
          {SysKey(kVkEscape),
           {.focus = kToggle,
            .nav = 1,
            .hook = Hook{"SYSKEYDOWN 12=0", "SYSKEYDOWN 1B=1", "SYSKEYUP 1B=0",
                         "SYSKEYUP 12=0"}}},
          {Key(kVkEscape),
           {.focus = kToggle,
            .nav = 1,
            .commands = {"2 0"},
            .hook = Hook{"KEYDOWN 1B=0", "KEYUP 1B=0"}}},
      });
}

TEST_F(NavigationTest, WantReturnEditEnterLeavesWhenEmptyOrAllSelected) {
  Run(EditTemplate(),
      {
          {Focus(kApply), {.focus = kApply, .nav = 1}},
          // From a button to an edit with the arrows: navigation mode stays.
          // (The dialog selects the edit's text as it takes the focus.)
          {Key(kVkUp),
           {.focus = kMemo, .nav = 1, .got = {"2002 KEYDOWN 10", "2001 EM_SETSEL 0 -1"},
            .text = u""}},
          // Enter opens the edit for typing; the release then meets operating mode, where
          // it is passed on.
          {Key(kVkReturn),
           {.focus = kMemo, .nav = 0, .hook = Hook{"KEYDOWN 0D=1", "KEYUP 0D=0"}, .text = u""}},
          // Empty: Enter returns to navigation mode, where its release is consumed.
          {Key(kVkReturn),
           {.focus = kMemo, .nav = 1, .hook = Hook{"KEYDOWN 0D=1", "KEYUP 0D=1"}, .text = u""}},
          {Key(kVkReturn), {.focus = kMemo, .nav = 0}},
          {Text(kMemo, u"ab"), {.focus = kMemo, .nav = 0, .text = u"ab"}},
          {Sel(kMemo, 2, 2), {.focus = kMemo, .nav = 0, .sel = std::pair{2u, 2u}}},
          // Otherwise Enter reaches the edit and starts a new line.
          {Key(kVkReturn),
           {.focus = kMemo,
            .nav = 0,
            .got = {"2001 KEYDOWN 0D"},
            .hook = Hook{"KEYDOWN 0D=0", "KEYUP 0D=0"},
            .text = u"ab\r\n",
            .sel = std::pair{4u, 4u}}},
          // The whole text selected: back to navigation mode, the text untouched.
          {Sel(kMemo, 0, static_cast<std::uint32_t>(-1)),
           {.focus = kMemo, .nav = 0, .sel = std::pair{0u, 4u}}},
          {Key(kVkReturn), {.focus = kMemo, .nav = 1, .text = u"ab\r\n"}},
      });
}

TEST_F(NavigationTest, WantReturnEditDownAndUpRules) {
  Run(EditTemplate(),
      {
          // The edit has the focus from the start: operating mode.
          {Text(kMemo, u"ab"), {.focus = kMemo, .nav = 0}},
          {Sel(kMemo, 2, 2), {.focus = kMemo, .nav = 0}},
          // Caret at the end of a non-empty last line: Down adds a line break.
          {Key(kVkDown),
           {.focus = kMemo,
            .nav = 0,
            .got = {"2001 EM_REPLACESEL 1 CRLF"},
            .hook = Hook{"KEYDOWN 28=1", "KEYUP 28=0"},
            .text = u"ab\r\n",
            .sel = std::pair{4u, 4u}}},
          // On the empty last line: Down returns to navigation mode.
          {Key(kVkDown), {.focus = kMemo, .nav = 1, .text = u"ab\r\n"}},
          {Key(kVkReturn), {.focus = kMemo, .nav = 0}},
          {Text(kMemo, u"ab\r\ncd"), {.focus = kMemo, .nav = 0}},
          {Sel(kMemo, 1, 1), {.focus = kMemo, .nav = 0}},
          // Not on the last line: Down goes to the edit.
          {Key(kVkDown),
           {.focus = kMemo, .nav = 0, .got = {"2001 KEYDOWN 28"}, .sel = std::pair{5u, 5u}}},
          // On the last line, not at its end: the caret jumps to the end.
          {Key(kVkDown),
           {.focus = kMemo, .nav = 0, .got = {"2001 EM_SETSEL 6 6"}, .sel = std::pair{6u, 6u}}},
          {Key(kVkDown),
           {.focus = kMemo,
            .nav = 0,
            .got = {"2001 EM_REPLACESEL 1 CRLF"},
            .text = u"ab\r\ncd\r\n",
            .sel = std::pair{8u, 8u}}},
          // Up below the first line goes to the edit.
          {Key(kVkUp),
           {.focus = kMemo, .nav = 0, .got = {"2001 KEYDOWN 26"}, .sel = std::pair{4u, 4u}}},
          // Up elsewhere on the first line: the caret goes to position 0.
          {Sel(kMemo, 1, 1), {.focus = kMemo, .nav = 0}},
          {Key(kVkUp),
           {.focus = kMemo, .nav = 0, .got = {"2001 EM_SETSEL 0 0"}, .sel = std::pair{0u, 0u}}},
          // Up at position 0: navigation mode, where the release of Up releases Tab and
          // Shift.
          {Key(kVkUp),
           {.focus = kMemo,
            .nav = 1,
            .hook = Hook{"KEYDOWN 26=1", "KEYUP 26=1", "KEYUP 09=0", "KEYUP 10=0"}}},
          // A selection is left to the edit.
          {Key(kVkReturn), {.focus = kMemo, .nav = 0}},
          {Sel(kMemo, 1, 3), {.focus = kMemo, .nav = 0}},
          {Key(kVkDown), {.focus = kMemo, .nav = 0, .got = {"2001 KEYDOWN 28"}}},
          {Sel(kMemo, 1, 3), {.focus = kMemo, .nav = 0}},
          {Key(kVkUp), {.focus = kMemo, .nav = 0, .got = {"2001 KEYDOWN 26"}}},
      });
}

TEST_F(NavigationTest, StylusTapsDecideTheModeOfTheNextFocus) {
  Run(EditTemplate(),
      {
          {Focus(kApply), {.focus = kApply, .nav = 1}},
          {Key(kVkDown), {.focus = kName, .nav = 1, .got = {"2003 EM_SETSEL 0 -1"}}},
          // A tap on a button: navigation mode (and the button is clicked).
          {Tap(kApply), {.focus = kApply, .nav = 1, .commands = {"2002 0"}}},
          // A tap on an edit: operating mode; the arrows then go to the edit.
          {Tap(kName), {.focus = kName, .nav = 0}},
          {Key(kVkDown),
           {.focus = kName,
            .nav = 0,
            .got = {"2003 KEYDOWN 28"},
            .hook = Hook{"KEYDOWN 28=0", "KEYUP 28=0"}}},
          // Enter in a plain edit returns to navigation mode, release consumed as well.
          {Key(kVkReturn),
           {.focus = kName, .nav = 1, .hook = Hook{"KEYDOWN 0D=1", "KEYUP 0D=1"}}},
          {Key(kVkDown), {.focus = kInfo, .nav = 1, .got = {"2004 EM_SETSEL 0 -1"}}},
          // A read-only edit leaves Enter to the dialog ...
          {Key(kVkReturn),
           {.focus = kInfo,
            .nav = 1,
            .commands = {"1 0"},
            .hook = Hook{"KEYDOWN 0D=0", "KEYUP 0D=0"}}},
          // ... but a system Enter is always consumed.
          {SysKey(kVkReturn),
           {.focus = kInfo,
            .nav = 1,
            .hook = Hook{"SYSKEYDOWN 12=0", "SYSKEYDOWN 0D=1", "SYSKEYUP 0D=0",
                         "SYSKEYUP 12=0"}}},
      });
}

struct ImeCase {
  const char* name;
  bool stored;
  std::uint32_t type;
  std::vector<std::uint8_t> bytes;
  int navAfterKey;  // the mode after 0xE5 in navigation mode
};

class NavigationIme : public NavigationTest, public ::testing::WithParamInterface<ImeCase> {};

TEST_P(NavigationIme, InputMethodKeyLeavesNavigationModeOnlyWithDirectInput) {
  const ImeCase& c = GetParam();
  if (c.stored) SetImeDirectInput(c.bytes, c.type);
  std::vector<Step> steps = {
      {Focus(kToggle), {.focus = kToggle, .nav = 1}},
      {Key(kVkProcessKey),
       {.focus = kToggle,
        .nav = c.navAfterKey,
        .got = {"Toggle KEYDOWN E5"},
        .hook = Hook{"KEYDOWN E5=0", "KEYUP E5=0"}}},
  };
  if (c.navAfterKey == 0) {
    // In operating mode Enter on the toggle only returns to navigation mode. Its release
    // then meets navigation mode and releases Space, which does not click the toggle.
    steps.push_back({Key(kVkReturn),
                     {.focus = kToggle,
                      .nav = 1,
                      .hook = Hook{"KEYDOWN 0D=1", "KEYUP 0D=1", "KEYUP 20=0"},
                      .checked = 0}});
  }
  Run(testing::StandbyTemplate(), steps);
  // Read once, at the first message; the key exists afterwards.
  EXPECT_EQ(ctx_.Navigation().imeSettingRead, 1);
  EXPECT_TRUE(sim_.registry.KeyExists(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Keybd"));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NavigationIme,
    ::testing::Values(ImeCase{"On", true, kRegDword, {1, 0, 0, 0}, 0},
                      ImeCase{"OnHighBits", true, kRegDword, {0, 0, 0, 2}, 0},
                      ImeCase{"Off", true, kRegDword, {0, 0, 0, 0}, 1},
                      // Missing or unreadable: taken as off.
                      ImeCase{"Missing", false, kRegDword, {}, 1},
                      ImeCase{"WrongType", true, kRegBinary, {1, 0, 0, 0}, 1},
                      ImeCase{"TooLong", true, kRegDword, {1, 0, 0, 0, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NavigationTest, TheSettingIsReadOnlyOnce) {
  SetImeDirectInput({0, 0, 0, 0});
  Msg idle;
  idle.message = kWmNull;
  EXPECT_EQ(PreTranslateNavigation(ctx_, idle), 0);
  SetImeDirectInput({1, 0, 0, 0});
  EXPECT_EQ(PreTranslateNavigation(ctx_, idle), 0);
  EXPECT_EQ(ctx_.Navigation().imeDirectInput, 0);
  // ReadImeDirectInput itself reads again.
  ReadImeDirectInput(ctx_);
  EXPECT_EQ(ctx_.Navigation().imeDirectInput, 1);
}

}  // namespace
}  // namespace pd
