// The window tree and window properties: relations, Z order, search, text through the
// window procedure, enabling, rectangles and moves; system metrics, fonts and icons.
#include "window_test_support.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

// Each test gets its own clock, log and simulator. The constructor makes this simulator the one
// DefaultTestProc forwards to, so TestWindow windows behave exactly as the simulator's default
// procedure, and it attaches the log before any window exists.
class WindowTreeTest : public ::testing::Test {
 protected:
  WindowTreeTest() {
    TestWindowSystem() = &ws;
    ws.RegisterClass(u"TestWindow", DefaultTestProc);
    log.Attach(ws);
  }
  // The id goes in the menu argument, where a child keeps its control id, and r gives position and
  // size; e.g. Rect{4, 6, 24, 16} becomes x 4, y 6, width 20, height 10.
  Hwnd Make(const WChar* text, std::uint32_t style, Hwnd parent = nullptr, int id = 0,
            Rect r = Rect{0, 0, 10, 10}) {
    return ws.CreateWindowEx(0, u"TestWindow", text, style, r.left, r.top, r.Width(), r.Height(),
                             parent, static_cast<std::uintptr_t>(id), nullptr);
  }

  // The members are declared in this order so the simulator is built after the clock it takes and
  // destroyed before the log its recorder calls into.
  ManualClock clock;
  MessageLog log;
  SimWindowSystem ws{clock};
};

TEST_F(WindowTreeTest, RelationsAndZOrder) {
  Hwnd first = Make(u"first", kWsPopup | kWsVisible);
  Hwnd second = Make(u"second", kWsPopup | kWsVisible);
  Hwnd owned = Make(u"owned", kWsPopup, second);
  Hwnd a = Make(u"a", kWsChild, first, 1);
  Hwnd b = Make(u"b", kWsChild, first, 2);
  // New top-level windows go to the front; children keep their creation order.
  EXPECT_EQ(ws.GetWindow(ws.GetDesktopWindow(), kGwChild), owned);
  // The three top-level windows were made first, second, owned, so the front-to-back chain runs
  // owned, second, first and ends with null.
  EXPECT_EQ(ws.GetWindow(owned, kGwHwndNext), second);
  EXPECT_EQ(ws.GetWindow(second, kGwHwndNext), first);
  EXPECT_EQ(ws.GetWindow(first, kGwHwndNext), nullptr);
  EXPECT_EQ(ws.GetWindow(first, kGwHwndFirst), owned);
  EXPECT_EQ(ws.GetWindow(owned, kGwOwner), second);
  EXPECT_EQ(ws.GetParent(owned), second);  // a popup's parent is its owner
  EXPECT_EQ(ws.GetWindow(first, kGwChild), a);
  EXPECT_EQ(ws.GetWindow(a, kGwHwndNext), b);
  EXPECT_EQ(ws.GetWindow(b, kGwHwndPrev), a);
  EXPECT_EQ(ws.GetParent(a), first);
  EXPECT_EQ(ws.GetDlgItem(first, 2), b);
  EXPECT_EQ(ws.GetDlgItem(first, 3), nullptr);
  EXPECT_EQ(ws.GetDlgCtrlID(b), 2);
  EXPECT_TRUE(ws.IsChild(first, b));
  // Bringing first to the foreground moves it ahead of owned and second among the desktop's
  // children.
  ws.SetForegroundWindow(first);
  EXPECT_EQ(ws.GetWindow(ws.GetDesktopWindow(), kGwChild), first);
  // Destroying a window takes its children and the windows it owns.
  ws.DestroyWindow(second);
  EXPECT_FALSE(ws.IsWindow(owned));
  // first owns nothing, but its children a and b are destroyed with it.
  ws.DestroyWindow(first);
  EXPECT_FALSE(ws.IsWindow(a));
  EXPECT_FALSE(ws.IsWindow(b));
}

TEST_F(WindowTreeTest, TextGoesThroughTheWindowProcedure) {
  Hwnd w = Make(u"old", kWsPopup);
  // Clearing after creation leaves only the set and the get. The get asks the length first and
  // passes a buffer one longer, 4 for u"new", as kWmGetText's wParam.
  log.Clear();
  EXPECT_TRUE(ws.SetWindowText(w, u"new"));
  EXPECT_EQ(ws.GetWindowText(w), u"new");
  const auto got = log.TakeFor({w});
  ASSERT_TRUE(SequenceIs(got, {{w, kWmSetText}, {w, kWmGetTextLength}, {w, kWmGetText, 4}}));
}

TEST_F(WindowTreeTest, EnableWindowReportsThePreviousStateAndNotifiesOnChangeOnly) {
  Hwnd w = Make(u"", kWsPopup | kWsVisible);
  log.Clear();
  struct Step {
    bool enable;
    bool wasDisabled;
    std::vector<Expect> messages;
  };
  // Each call returns whether the window was disabled before it. Only the first disable cancels
  // modes, drops focus and sends kWmEnable 0, and only the enable after it sends kWmEnable 1;
  // repeating a state sends nothing.
  const std::vector<Step> steps = {
      {false, false, {{w, kWmCancelMode}, {w, kWmKillFocus}, {w, kWmEnable, 0}}},
      {false, true, {}},
      {true, true, {{w, kWmEnable, 1}}},
      {true, false, {}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(ws.EnableWindow(w, s.enable), s.wasDisabled);
    EXPECT_EQ(ws.IsWindowEnabled(w), s.enable);
    EXPECT_TRUE(SequenceIs(log.TakeFor({w}), s.messages)) << "enable " << s.enable;
  }
}

TEST_F(WindowTreeTest, RectanglesAreInScreenCoordinatesAndMovesRelativeToTheParent) {
  // A captioned top-level window: 20-pixel caption and 3-pixel frames by default.
  Hwnd top = Make(u"", kWsPopup | kWsCaption, nullptr, 0, Rect{10, 20, 110, 220});
  Hwnd child = Make(u"", kWsChild, top, 5, Rect{4, 6, 24, 16});
  Rect r;
  // The client area starts at (10 + 3, 20 + 3 + 20) = (13, 43), so the child's 4,6 to 24,16 lands
  // at 17,49 to 37,59. The client is 100 - 2*3 = 94 wide and 200 - 2*3 - 20 = 174 high.
  ASSERT_TRUE(ws.GetWindowRect(child, &r));
  EXPECT_EQ(r, (Rect{17, 49, 37, 59}));
  ASSERT_TRUE(ws.GetClientRect(top, &r));
  EXPECT_EQ(r, (Rect{0, 0, 94, 174}));
  log.Clear();
  // The move to 0,0 at 30 by 10 puts the child at (13, 43). kWmSize packs the height into the high
  // word and the width into the low one. The last argument is kept as the snapshot's
  // lastMoveRepaint.
  ASSERT_TRUE(ws.MoveWindow(child, 0, 0, 30, 10, false));
  ASSERT_TRUE(ws.GetWindowRect(child, &r));
  EXPECT_EQ(r, (Rect{13, 43, 43, 53}));
  EXPECT_TRUE(SequenceIs(log.TakeFor({child}), {{child, kWmMove}, {child, kWmSize, 0, 10 << 16 | 30}}));
  const auto snap = ws.SnapshotWindow(child);
  ASSERT_TRUE(snap.has_value());
  EXPECT_FALSE(snap->lastMoveRepaint);
  ws.MoveWindow(child, 0, 0, 30, 10, true);
  EXPECT_TRUE(ws.SnapshotWindow(child)->lastMoveRepaint);
}

TEST_F(WindowTreeTest, WindowLongsAndOwningThread) {
  Hwnd w = Make(u"", kWsPopup, nullptr);
  // A new window's user data is 0, which is what the first set returns. The style long holds
  // exactly the create style.
  EXPECT_EQ(ws.SetWindowLong(w, kGwlUserData, 77), 0);
  EXPECT_EQ(ws.GetWindowLong(w, kGwlUserData), 77);
  EXPECT_EQ(static_cast<std::uint32_t>(ws.GetWindowLong(w, kGwlStyle)), kWsPopup);
  ws.SetWindowLong(w, kGwlExStyle, kWsExAppWindow);
  EXPECT_EQ(static_cast<std::uint32_t>(ws.GetWindowLong(w, kGwlExStyle)), kWsExAppWindow);
  // Once the current thread is bound to 4242, windows created on it report this thread's id and
  // 4242 as the process id. A null window gives 0.
  ws.Threads().BindCurrentThread(4242);
  Hwnd bound = Make(u"", kWsPopup);
  std::uint32_t pid = 0;
  EXPECT_EQ(ws.GetWindowThreadProcessId(bound, &pid), ws.Threads().CurrentThreadId());
  EXPECT_EQ(pid, 4242u);
  EXPECT_EQ(ws.GetWindowThreadProcessId(nullptr, &pid), 0u);
}

// Fonts and icons are described the same on both implementations (port_window_test.cpp).
TEST(SystemInfoTest, MetricsAndLanguageOfTheTerminalAndTheirSetters) {
  ManualClock clock;
  SimWindowSystem ws(clock);
  // A fresh simulator reports a 240 by 320 screen, a 20-pixel caption, 3-pixel dialog frames and
  // language 1041, and each setter replaces its value.
  EXPECT_EQ(ws.GetSystemMetrics(kSmCxScreen), 240);
  EXPECT_EQ(ws.GetSystemMetrics(kSmCyScreen), 320);
  EXPECT_EQ(ws.GetSystemMetrics(kSmCyCaption), 20);
  EXPECT_EQ(ws.GetSystemMetrics(kSmCxDlgFrame), 3);
  EXPECT_EQ(ws.GetSystemMetrics(kSmCyDlgFrame), 3);
  EXPECT_EQ(ws.GetSystemDefaultLangID(), 1041);
  ws.SetScreenSize(480, 640);
  ws.SetSystemMetric(kSmCyCaption, 26);
  ws.SetSystemDefaultLangID(2052);
  EXPECT_EQ(ws.GetSystemMetrics(kSmCxScreen), 480);
  EXPECT_EQ(ws.GetSystemMetrics(kSmCyCaption), 26);
  EXPECT_EQ(ws.GetSystemDefaultLangID(), 2052);
  // The desktop window's rectangle follows SetScreenSize.
  Rect desktop;
  ws.GetWindowRect(ws.GetDesktopWindow(), &desktop);
  EXPECT_EQ(desktop, (Rect{0, 0, 480, 640}));
}

}  // namespace
}  // namespace pd::testing
