// Activation and focus across threads, the system input queue, key state and taps.
#include <atomic>
#include <thread>

#include <functional>

#include "window/sim_kernel.h"
#include "window_test_support.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

constexpr std::uint32_t kProbe = kWmApp + 7;
constexpr std::uint32_t kStop = kWmApp + 9;
constexpr int kSwShowNa = 8;
constexpr std::uint8_t kVkF10 = 0x79;

class ActivationTest : public ::testing::Test {
 protected:
  ActivationTest() {
    Self() = this;
    TestWindowSystem() = &ws;
    ws.RegisterClass(u"TestWindow", DefaultTestProc);
    ws.RegisterClass(u"Probe", ProbeProc);
    log.Attach(ws);
  }
  ~ActivationTest() override {
    if (other.joinable()) {
      ws.PostMessage(otherWindow, kStop, 0, 0);
      other.join();
    }
    Self() = nullptr;
  }

  // The Probe class's window procedure is a plain function; it reaches the running test's
  // state through this. Set before the other thread starts and cleared after it has ended.
  static ActivationTest*& Self() {
    static ActivationTest* self = nullptr;
    return self;
  }
  // Answers kProbe by storing its thread's focus; when `sticky` is set, takes the foreground
  // back on deactivation and puts the focus on its first child.
  static std::intptr_t ProbeProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    ActivationTest* t = Self();
    if (t == nullptr) return 0;
    SimWindowSystem& ws = t->ws;
    if (m == kProbe) {
      t->probedFocus = ws.GetFocus();
      return 0;
    }
    if (m == kWmActivate && w == 0 && t->sticky) {
      ws.SetForegroundWindow(h);
      ws.SetFocus(ws.GetWindow(h, kGwChild));
      return 0;
    }
    return ws.DefWindowProc(h, m, w, l);
  }

  Hwnd Top(const WChar* cls = u"TestWindow", std::uint32_t style = kWsPopup | kWsVisible) {
    return ws.CreateWindowEx(0, cls, u"", style, 0, 0, 100, 100, nullptr, 0, nullptr);
  }
  // Starts a thread that owns a visible Probe window with one child and runs its loop.
  void StartOther() {
    other = std::thread([this] {
      otherTid = ws.Threads().CurrentThreadId();
      Hwnd w = Top(u"Probe");
      otherChild = ws.CreateWindowEx(0, u"TestWindow", u"", kWsChild | kWsVisible, 0, 0, 10, 10,
                                     w, 1, nullptr);
      otherWindow = w;
      Msg m;
      while (ws.GetMessage(&m, nullptr, 0, 0) > 0 && m.message != kStop) {
        ws.TranslateMessage(&m);
        ws.DispatchMessage(&m);
      }
    });
    ASSERT_TRUE(Eventually([&] { return otherWindow.load() != nullptr; }));
    ASSERT_TRUE(Eventually([&] { return ws.GetForegroundWindow() == otherWindow.load(); }));
  }
  Hwnd OtherThreadFocus() {
    probedFocus = HandleFromId<Hwnd>(1);
    ws.SendMessage(otherWindow, kProbe, 0, 0);
    return probedFocus;
  }

  // What the Probe window last saw as its thread's focus.
  std::atomic<Hwnd> probedFocus{nullptr};
  // Whether the Probe window takes the foreground back when deactivated.
  std::atomic<bool> sticky{false};
  ManualClock clock;
  MessageLog log;
  SimWindowSystem ws{clock};
  std::thread other;
  std::atomic<Hwnd> otherWindow{nullptr};
  std::atomic<Hwnd> otherChild{nullptr};
  std::atomic<std::uint32_t> otherTid{0};
};

TEST_F(ActivationTest, SameThreadSwitchDeactivatesThenActivates) {
  Hwnd a = Top();
  Hwnd b = Top();
  ASSERT_EQ(ws.GetForegroundWindow(), b);
  ASSERT_EQ(ws.GetFocus(), b);
  log.Clear();
  ASSERT_TRUE(ws.SetForegroundWindow(a));
  const auto ia = reinterpret_cast<std::intptr_t>(a);
  const auto ib = reinterpret_cast<std::intptr_t>(b);
  EXPECT_TRUE(SequenceIs(log.TakeFor({a, b}),
                         {{b, kWmActivate, 0, ia},
                          {a, kWmActivate, 1, ib},
                          {b, kWmKillFocus, reinterpret_cast<std::uintptr_t>(a)},
                          {a, kWmSetFocus, reinterpret_cast<std::uintptr_t>(b)}}));
  EXPECT_EQ(ws.GetForegroundWindow(), a);
  EXPECT_EQ(ws.GetWindow(ws.GetDesktopWindow(), kGwChild), a);  // front of the Z order
}

TEST_F(ActivationTest, AnotherThreadLearnsOfItsDeactivationWhenItRetrievesMessages) {
  StartOther();
  ASSERT_EQ(OtherThreadFocus(), otherWindow.load());
  Hwnd mine = Top(u"TestWindow", kWsPopup);
  ws.ShowWindow(mine, kSwShowNa);  // shown without activation
  ASSERT_EQ(ws.GetForegroundWindow(), otherWindow.load());
  log.Clear();
  ASSERT_TRUE(ws.SetForegroundWindow(mine));
  EXPECT_EQ(ws.GetForegroundWindow(), mine);
  EXPECT_EQ(ws.GetFocus(), mine);
  ASSERT_TRUE(Eventually([&] { return OtherThreadFocus() == nullptr; }));
  const auto got = log.TakeFor({otherWindow.load()});
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].message, kWmActivate);
  EXPECT_EQ(got[0].wParam, 0u);
  EXPECT_EQ(got[0].lParam, reinterpret_cast<std::intptr_t>(mine));
  EXPECT_EQ(got[0].threadId, otherTid.load());
}

TEST_F(ActivationTest, AWindowMayTakeTheForegroundBackWhenDeactivated) {
  sticky = true;
  StartOther();
  Hwnd mine = Top(u"TestWindow", kWsPopup);
  ws.ShowWindow(mine, kSwShowNa);
  log.Clear();
  ws.SetForegroundWindow(mine);
  ASSERT_TRUE(Eventually([&] {
    Pump(ws);
    return ws.GetForegroundWindow() == otherWindow.load() && ws.GetFocus() == nullptr;
  }));
  EXPECT_EQ(OtherThreadFocus(), otherChild.load());  // focus is per thread
  // Whether or not this thread saw its activation before the other took the foreground
  // back, it ends deactivated.
  std::optional<std::uintptr_t> lastActivate;
  for (const auto& m : log.TakeFor({mine})) {
    if (m.message == kWmActivate) lastActivate = m.wParam;
  }
  if (lastActivate) {
    EXPECT_EQ(*lastActivate, 0u);
  }
}

TEST_F(ActivationTest, KeysGoToTheFocusOfTheForegroundThreadInOrder) {
  StartOther();
  ws.SendMessage(otherWindow, kWmNull, 0, 0);
  log.Clear();
  ws.PressKey('A');
  ws.PressKey('B');
  ASSERT_TRUE(Eventually([&] { return ws.PendingInput() == 0; }));
  ws.SendMessage(otherWindow, kWmNull, 0, 0);  // the loop has dispatched what it took
  std::vector<RecordedMessage> keys;
  for (const auto& m : log.Take()) {
    if (m.message == kWmKeyDown || m.message == kWmKeyUp || m.message == kWmChar) {
      EXPECT_EQ(m.threadId, otherTid.load());
      keys.push_back(m);
    }
  }
  const Hwnd focus = otherWindow.load();
  EXPECT_TRUE(SequenceIs(keys, Followed(KeyTyped(focus, 'A', u'a'), KeyTyped(focus, 'B', u'b'))));
}

class InputTest : public ActivationTest {};

TEST_F(InputTest, PostedMessagesComeBeforeInputAndAltGivesSystemKeys) {
  Hwnd w = Top();
  ws.KeybdEvent('K', 0, 0, 0);
  ws.PostMessage(w, kWmApp + 1, 0, 0);
  ws.KeybdEvent(kVkMenu, 0, 0, 0);
  ws.KeybdEvent('X', 0, 0, 0);
  ws.KeybdEvent(kVkF10, 0, 0, 0);
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> got;
  Msg m;
  while (ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove)) got.emplace_back(m.message, m.wParam);
  const std::vector<std::pair<std::uint32_t, std::uintptr_t>> expected = {
      {kWmApp + 1, 0}, {kWmKeyDown, 'K'}, {kWmSysKeyDown, kVkMenu}, {kWmSysKeyDown, 'X'},
      {kWmSysKeyDown, kVkF10}};
  EXPECT_EQ(got, expected);
}

TEST_F(InputTest, KeyStateAsyncAndPerThread) {
  Top();
  ws.KeybdEvent(kVkReturn, 0, 0, 0);
  EXPECT_EQ(ws.GetAsyncKeyState(kVkReturn) & 0x8000, 0x8000);
  std::int16_t otherThreadView = 0;
  std::thread([&] { otherThreadView = ws.GetKeyState(kVkReturn); }).join();
  EXPECT_EQ(otherThreadView & 0x8000, 0x8000);  // a thread without input sees the keyboard
  Msg m;
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
  ws.KeybdEvent(kVkReturn, 0, kKeyEventFKeyUp, 0);
  EXPECT_EQ(ws.GetAsyncKeyState(kVkReturn), 0);
  // This thread has not read the release yet.
  EXPECT_EQ(ws.GetKeyState(kVkReturn) & 0x8000, 0x8000);
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
  EXPECT_EQ(ws.GetKeyState(kVkReturn) & 0x8000, 0);
}

TEST_F(InputTest, KeysForADisabledWindowOrWithoutForegroundAreDropped) {
  Hwnd w = Top();
  ws.EnableWindow(w, false);
  ws.PressKey('A');
  Msg m;
  EXPECT_FALSE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
  EXPECT_EQ(ws.PendingInput(), 0u);
  ws.EnableWindow(w, true);
  ws.DestroyWindow(w);
  ws.PressKey('A');
  EXPECT_EQ(ws.PendingInput(), 0u);
}

TEST_F(InputTest, TapAtFindsTheDeepestWindowButPassesThroughStatics) {
  Hwnd top = Top();
  Hwnd button = ws.CreateWindowEx(0, kClassButton, u"b", kWsChild | kWsVisible, 10, 10, 30, 20,
                                  top, 1, nullptr);
  Hwnd label = ws.CreateWindowEx(0, kClassStatic, u"s", kWsChild | kWsVisible, 50, 10, 30, 20,
                                 top, 2, nullptr);
  log.Clear();
  EXPECT_TRUE(ws.TapAt(Point{15, 15}));
  EXPECT_TRUE(ws.TapAt(Point{55, 15}));
  EXPECT_FALSE(ws.TapAt(Point{200, 200}));
  Pump(ws);
  std::vector<Hwnd> pressed;
  for (const auto& m : log.Take()) {
    if (m.message == kWmLButtonDown) pressed.push_back(m.hwnd);
  }
  EXPECT_EQ(pressed, (std::vector<Hwnd>{button, top}));
  (void)label;
}

// Children are clipped to their parent's client area: moved up under the caption (as the
// status-bar offset moves the dialog's controls), they are neither seen nor tapped there.
TEST_F(InputTest, ChildrenAreClippedToTheirParentsClientArea) {
  Hwnd top = ws.CreateWindowEx(0, u"TestWindow", u"title", kWsPopup | kWsVisible | kWsCaption,
                               0, 0, 200, 200, nullptr, 0, nullptr);
  // Client area: (3, 23) to (197, 197) with a 20-pixel caption and 3-pixel frames.
  Hwnd half = ws.CreateWindowEx(0, kClassButton, u"half", kWsChild | kWsVisible, 10, -10, 40,
                                30, top, 1, nullptr);
  Hwnd gone = ws.CreateWindowEx(0, kClassButton, u"gone", kWsChild | kWsVisible, 60, -22, 40,
                                20, top, 2, nullptr);
  Hwnd inner = ws.CreateWindowEx(0, u"TestWindow", u"", kWsChild | kWsVisible, 100, 0, 60, 60,
                                 top, 3, nullptr);
  Hwnd deep = ws.CreateWindowEx(0, kClassButton, u"deep", kWsChild | kWsVisible, 40, 40, 40, 40,
                                inner, 4, nullptr);
  struct Expected {
    Hwnd hwnd;
    Rect visible;
  };
  const Expected table[] = {
      {half, Rect{13, 23, 53, 43}},     // the part under the caption is cut off
      {gone, Rect{}},                   // wholly under the caption
      {inner, Rect{103, 23, 163, 83}},  // wholly inside
      {deep, Rect{143, 63, 163, 83}},   // cut to its own parent's client area
  };
  for (const auto& e : table) {
    const auto snap = ws.SnapshotWindow(e.hwnd);
    ASSERT_TRUE(snap.has_value());
    const auto screen = ws.Snapshot();
    const WindowSnapshot* found = nullptr;
    std::function<void(const WindowSnapshot&)> find = [&](const WindowSnapshot& w) {
      if (w.hwnd == e.hwnd) found = &w;
      for (const auto& c : w.children) find(c);
    };
    for (const auto& w : screen.windows) find(w);
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(found->visibleRect.has_value());
    EXPECT_EQ(*found->visibleRect, e.visible) << ws.GetDlgCtrlID(e.hwnd);
  }
  log.Clear();
  struct Tap {
    Point at;
    Hwnd pressed;
  };
  const Tap taps[] = {
      {{20, 15}, top},    // on the caption over `half`
      {{20, 30}, half},   // on the visible part of `half`
      {{70, 10}, top},    // on the caption over `gone`
      {{170, 70}, top},   // `deep` is cut off at the edge of `inner`
      {{150, 70}, deep},
  };
  for (const auto& t : taps) {
    ASSERT_TRUE(ws.TapAt(t.at));
    Pump(ws);
    std::vector<Hwnd> pressed;
    for (const auto& m : log.Take()) {
      if (m.message == kWmLButtonDown) pressed.push_back(m.hwnd);
    }
    EXPECT_EQ(pressed, (std::vector<Hwnd>{t.pressed})) << t.at.x << "," << t.at.y;
  }
}

TEST_F(InputTest, TapsReachAnotherProgramsWindowAndBringItToTheFront) {
  SimKernel kernel(clock, ws);
  kernel.RegisterProgramProcess(u"ParcelDock.exe");
  ApplicationOptions options;
  options.rect = Rect{0, 0, 240, 160};
  const std::uint32_t app = kernel.StartApplication(u"Viewer.exe", u"Viewer", std::nullopt, options);
  Hwnd mine = Top();
  ws.SetForegroundWindow(mine);
  Pump(ws);
  ASSERT_EQ(ws.GetForegroundWindow(), mine);
  // Where the program's window lies over it, the tap is the program's.
  ASSERT_TRUE(ws.TapAt(Point{50, 50}));
  Pump(ws);
  EXPECT_EQ(ws.GetForegroundWindow(), mine);
  EXPECT_TRUE(kernel.ApplicationMessages(app).empty());
  // Elsewhere it reaches the application's window and activates it.
  ASSERT_TRUE(ws.TapAt(Point{150, 120}));
  EXPECT_EQ(ws.GetForegroundWindow(), kernel.ApplicationWindow(app));
  std::vector<std::uint32_t> got;
  for (const auto& m : kernel.ApplicationMessages(app)) {
    if (m.message == kWmLButtonDown || m.message == kWmLButtonUp) got.push_back(m.message);
  }
  EXPECT_EQ(got, (std::vector<std::uint32_t>{kWmLButtonDown, kWmLButtonUp}));
  // The program's thread learns of its deactivation when it next retrieves messages.
  log.Clear();
  Pump(ws);
  bool deactivated = false;
  for (const auto& m : log.TakeFor({mine})) deactivated |= m.message == kWmActivate && m.wParam == 0;
  EXPECT_TRUE(deactivated);
}

// Another program's window takes the front while this thread holds a button down, and this
// thread's window takes it back before the thread has retrieved its deactivation (as the
// press of a tap arriving just then does). The deactivation waiting in the queue is out of
// date: the window stays active, and the button, still held, is clicked when let go.
TEST_F(InputTest, ADeactivationOvertakenByTakingTheFrontBackIsDropped) {
  SimKernel kernel(clock, ws);
  kernel.RegisterProgramProcess(u"ParcelDock.exe");
  Hwnd mine = Top();
  Hwnd button = ws.CreateWindowEx(0, kClassButton, u"Quit", kWsChild | kWsVisible | kBsPushButton,
                                  10, 10, 60, 20, mine, 1000, nullptr);
  ws.SetForegroundWindow(mine);
  Pump(ws);
  ws.Tap(button);
  Msg m;
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, kWmLButtonDown, kWmLButtonDown, kPmRemove));
  ws.DispatchMessage(&m);
  ASSERT_EQ(ws.GetFocus(), button);

  std::thread([&] {
    ApplicationOptions options;
    options.activate = true;
    kernel.StartApplication(u"explorer.exe", u"drv1", std::nullopt, options);
  }).join();
  ASSERT_NE(ws.GetForegroundWindow(), mine);
  ASSERT_TRUE(ws.SetForegroundWindow(mine));
  log.Clear();
  Pump(ws);

  bool clicked = false;
  for (const auto& r : log.TakeFor({mine})) {
    EXPECT_FALSE(r.message == kWmActivate && r.wParam == 0) << "deactivated after all";
    clicked |= r.message == kWmCommand && r.wParam == MakeWParam(1000, kBnClicked);
  }
  EXPECT_TRUE(clicked);
  EXPECT_EQ(ws.GetForegroundWindow(), mine);
  EXPECT_EQ(ws.GetFocus(), button);
}

TEST_F(InputTest, ChangesMoveTheCounterAndWakeWaiters) {
  Hwnd w = Top();
  const auto before = ws.ChangeCounter();
  EXPECT_FALSE(ws.WaitForChange(before, std::chrono::milliseconds(0)));
  ws.SetWindowText(w, u"new");
  EXPECT_TRUE(ws.WaitForChange(before, std::chrono::milliseconds(0)));
  const auto s = ws.SnapshotWindow(w);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->text, u"new");
  EXPECT_TRUE(s->foreground);
  EXPECT_TRUE(s->focused);
}

}  // namespace
}  // namespace pd::testing
