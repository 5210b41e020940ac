// The window tree and window properties through the port: relations, search, text through
// the window procedure, enabling, rectangles and moves, window longs, system information.
#include "port_conformance.h"
#include "resources/resources.h"

namespace pd::testing {
namespace {

// Added by the platform to every top-level window's style.
constexpr std::uint32_t kWsClipSiblings = 0x04000000u;

// Make takes a left/top/right/bottom rectangle and passes its origin and size to NewWindow. The
// control id is passed as a std::uintptr_t.
class PortWindowTest : public PortTest {
 protected:
  Hwnd Make(const WChar* text, std::uint32_t style, Hwnd parent = nullptr, int id = 0,
            Rect r = Rect{0, 0, 10, 10}) {
    return NewWindow(text, style, r.left, r.top, r.Width(), r.Height(), parent,
                     static_cast<std::uintptr_t>(id));
  }
};

TEST_F(PortWindowTest, RelationsAndZOrder) {
  Hwnd first = Make(u"first", kWsPopup | kWsVisible);
  Hwnd second = Make(u"second", kWsPopup | kWsVisible);
  // A popup created with `second` as its parent is owned by it, not its child.
  Hwnd owned = Make(u"owned", kWsPopup, second);
  Hwnd a = Make(u"a", kWsChild, first, 1);
  Hwnd b = Make(u"b", kWsChild, first, 2);
  // A newer top-level window is in front of an older one; children keep creation order.
  EXPECT_EQ(ws.GetWindow(owned, kGwHwndNext), second);
  // `owned` is the newest window, so it is frontmost, then `second`, then `first`.
  EXPECT_EQ(ws.GetWindow(second, kGwHwndNext), first);
  EXPECT_EQ(ws.GetWindow(owned, kGwOwner), second);
  EXPECT_EQ(ws.GetParent(owned), second);  // a popup's parent is its owner
  EXPECT_EQ(ws.GetWindow(first, kGwChild), a);
  EXPECT_EQ(ws.GetWindow(a, kGwHwndNext), b);
  EXPECT_EQ(ws.GetWindow(b, kGwHwndPrev), a);
  EXPECT_EQ(ws.GetWindow(b, kGwHwndNext), nullptr);
  EXPECT_EQ(ws.GetParent(a), first);
  EXPECT_EQ(ws.GetWindow(a, kGwOwner), nullptr);
  // GetDlgItem searches only the children of `first` by control id; there is no child with id 3.
  EXPECT_EQ(ws.GetDlgItem(first, 2), b);
  EXPECT_EQ(ws.GetDlgItem(first, 3), nullptr);
  EXPECT_EQ(ws.GetDlgCtrlID(b), 2);
  // Destroying a window takes its children and the windows it owns.
  ws.DestroyWindow(second);
  // Destroying `second` also destroyed `owned`, the window it owns.
  EXPECT_FALSE(ws.IsWindow(owned));
  ws.DestroyWindow(first);
  EXPECT_FALSE(ws.IsWindow(a));
  EXPECT_FALSE(ws.IsWindow(b));
}

TEST_F(PortWindowTest, FindWindowMatchesClassAndTitleOfTopLevelWindows) {
  // `top` is hidden, having no kWsVisible, and FindWindow must still find it.
  Hwnd top = Make(u"PD Conformance Menu", kWsPopup);
  Make(u"PD child title", kWsChild, top, 1);
  EXPECT_EQ(ws.FindWindow(nullptr, u"PD Conformance Menu"), top);  // hidden windows count
  EXPECT_EQ(ws.FindWindow(u"pdconformancewindow", nullptr), top);  // class names ignore case
  EXPECT_EQ(ws.FindWindow(kLogClass, u"PD Conformance Menu"), top);
  EXPECT_EQ(ws.FindWindow(kClassDialog, u"PD Conformance Menu"), nullptr);
  EXPECT_EQ(ws.FindWindow(nullptr, u"pd conformance menu"), top);  // titles ignore case too
  EXPECT_EQ(ws.FindWindow(nullptr, u"PD Conformance"), nullptr);    // but match whole
  // Child windows are not searched, only top-level ones.
  EXPECT_EQ(ws.FindWindow(nullptr, u"PD child title"), nullptr);
}

TEST_F(PortWindowTest, TextGoesThroughTheWindowProcedure) {
  Hwnd w = Make(u"old", kWsPopup);
  Watch({kWmSetText, kWmGetText, kWmGetTextLength});
  EXPECT_TRUE(ws.SetWindowText(w, u"new"));
  EXPECT_EQ(ws.GetWindowText(w), u"new");
  const auto seen = TakeFor({w});
  // At least two messages, because the text read may also ask for the length. The first must be
  // the set and the last the get.
  ASSERT_GE(seen.size(), 2u) << Describe(seen);
  EXPECT_EQ(seen.front().message, kWmSetText);
  EXPECT_EQ(seen.back().message, kWmGetText);
  // "new" is 3 characters, plus 1 for its terminator, gives 4.
  EXPECT_GE(seen.back().wParam, 4u);  // room for the text and its end
}

TEST_F(PortWindowTest, EnableWindowReportsThePreviousStateAndNotifiesOnChangeOnly) {
  Hwnd w = Make(u"", kWsPopup | kWsVisible);
  Watch({kWmEnable});
  struct Step {
    bool enable;
    bool wasDisabled;
    std::vector<std::uintptr_t> enableMessages;  // wParam of each WM_ENABLE
  };
  // Disable from enabled returns false and sends wParam 0. Disabling again returns true with no
  // message. Enable returns true and sends 1. Enabling again returns false with no message.
  const Step steps[] = {
      {false, false, {0}},
      {false, true, {}},
      {true, true, {1}},
      {true, false, {}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(ws.EnableWindow(w, s.enable), s.wasDisabled);
    EXPECT_EQ(ws.IsWindowEnabled(w), s.enable);
    std::vector<std::uintptr_t> got;
    for (const auto& m : TakeFor({w})) got.push_back(m.wParam);
    EXPECT_EQ(got, s.enableMessages) << "enable " << s.enable;
  }
}

TEST_F(PortWindowTest, RectanglesAreInScreenCoordinatesAndMovesRelativeToTheParent) {
  const int caption = ws.GetSystemMetrics(kSmCyCaption);
  const int fx = ws.GetSystemMetrics(kSmCxDlgFrame);
  const int fy = ws.GetSystemMetrics(kSmCyDlgFrame);
  // A captioned top-level window: its client area lies inside the frames and the caption.
  Hwnd top = Make(u"", kWsPopup | kWsCaption, nullptr, 0, Rect{10, 20, 110, 220});
  Hwnd child = Make(u"", kWsChild, top, 5, Rect{4, 6, 24, 16});
  Rect r;
  ASSERT_TRUE(ws.GetWindowRect(top, &r));
  EXPECT_EQ(r, (Rect{10, 20, 110, 220}));
  ASSERT_TRUE(ws.GetClientRect(top, &r));
  EXPECT_EQ(r, (Rect{0, 0, 100 - 2 * fx, 200 - 2 * fy - caption}));
  ASSERT_TRUE(ws.GetWindowRect(child, &r));
  // Child rectangles are offsets from the parent's client origin, which on screen is at (10 + fx,
  // 20 + fy + caption).
  const int cx = 10 + fx;
  const int cy = 20 + fy + caption;
  EXPECT_EQ(r, (Rect{cx + 4, cy + 6, cx + 24, cy + 16}));
  Watch({kWmMove, kWmSize});
  // The child moves to its parent's client origin and becomes 30 x 10. WM_MOVE comes before
  // WM_SIZE, and WM_SIZE packs the height in the high word and the width in the low word: 10 << 16
  // | 30.
  ASSERT_TRUE(ws.MoveWindow(child, 0, 0, 30, 10, false));
  ASSERT_TRUE(ws.GetWindowRect(child, &r));
  EXPECT_EQ(r, (Rect{cx, cy, cx + 30, cy + 10}));
  const auto seen = TakeFor({child});
  ASSERT_EQ(seen.size(), 2u) << Describe(seen);
  EXPECT_EQ(seen[0].message, kWmMove);
  EXPECT_EQ(seen[1].message, kWmSize);
  EXPECT_EQ(seen[1].lParam, 10 << 16 | 30);
  // A top-level window moves in screen coordinates.
  ASSERT_TRUE(ws.MoveWindow(top, 0, 0, 240, 100, true));
  ASSERT_TRUE(ws.GetWindowRect(child, &r));
  // Moving `top` to (0, 0) carries the child with it, so its client origin on screen becomes (fx,
  // fy + caption).
  EXPECT_EQ(r, (Rect{fx, fy + caption, fx + 30, fy + caption + 10}));
}

TEST_F(PortWindowTest, WindowLongsAndOwningThread) {
  Hwnd w = Make(u"", kWsPopup);
  // SetWindowLong returns the previous value, which is 0 for a fresh window's user data.
  EXPECT_EQ(ws.SetWindowLong(w, kGwlUserData, 77), 0);
  EXPECT_EQ(ws.GetWindowLong(w, kGwlUserData), 77);
  // Masking off kWsClipSiblings, which the platform adds, leaves exactly the requested style.
  EXPECT_EQ(static_cast<std::uint32_t>(ws.GetWindowLong(w, kGwlStyle)) & ~kWsClipSiblings,
            kWsPopup);
  ws.SetWindowLong(w, kGwlExStyle, kWsExAppWindow);
  // Only the kWsExAppWindow bit is checked; any other extended-style bits are ignored.
  EXPECT_EQ(static_cast<std::uint32_t>(ws.GetWindowLong(w, kGwlExStyle)) & kWsExAppWindow,
            kWsExAppWindow);
  std::uint32_t pid = 0;
  EXPECT_EQ(ws.GetWindowThreadProcessId(w, &pid), kernel.GetCurrentThreadId());
  EXPECT_EQ(pid, kernel.GetCurrentProcessId());
  std::atomic<Hwnd> other{nullptr};
  std::atomic<std::uint32_t> otherTid{0};
  std::atomic<bool> done{false};
  // The worker stays alive until `done` is set, because a thread's windows end with it and `other`
  // must still exist when it is queried.
  PortThread t(kernel, [&] {
    otherTid = kernel.GetCurrentThreadId();
    other = Make(u"", kWsPopup);
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(Eventually([&] { return other.load() != nullptr; }));
  EXPECT_EQ(ws.GetWindowThreadProcessId(other.load(), &pid), otherTid.load());
  EXPECT_NE(otherTid.load(), kernel.GetCurrentThreadId());
  EXPECT_EQ(pid, kernel.GetCurrentProcessId());
  done = true;
  t.Join();
  // `pid` is set to a nonzero value first; for a null window the returned thread id must be 0.
  pid = 1;
  EXPECT_EQ(ws.GetWindowThreadProcessId(nullptr, &pid), 0u);
}

TEST_F(PortWindowTest, ScreenMetricsAndTheDesktop) {
  // Both implementations are set up as the terminal's 240 x 320 screen.
  EXPECT_EQ(ws.GetSystemMetrics(kSmCxScreen), 240);
  EXPECT_EQ(ws.GetSystemMetrics(kSmCyScreen), 320);
  EXPECT_GT(ws.GetSystemMetrics(kSmCyCaption), 0);
  EXPECT_GT(ws.GetSystemMetrics(kSmCxDlgFrame), 0);
  Rect desktop;
  ASSERT_TRUE(ws.GetWindowRect(ws.GetDesktopWindow(), &desktop));
  EXPECT_EQ(desktop, (Rect{0, 0, 240, 320}));
}

TEST_F(PortWindowTest, FontsAreDescribedAsCreated) {
  LogFont lf;
  lf.height = -13;
  lf.weight = 400;
  lf.charSet = kGb2312CharSet;
  std::copy_n(u"Tahoma", 6, lf.faceName);
  HFont f = ws.CreateFontIndirect(lf);
  ASSERT_NE(f, nullptr);
  LogFont back;
  ASSERT_TRUE(ws.GetFontDescription(f, &back));
  EXPECT_EQ(back.height, -13);
  EXPECT_EQ(back.weight, 400);
  EXPECT_EQ(back.charSet, kGb2312CharSet);
  EXPECT_EQ(WString(back.faceName), u"Tahoma");
  EXPECT_TRUE(ws.DeleteFont(f));
  // Once the font is deleted, its handle no longer describes it.
  EXPECT_FALSE(ws.GetFontDescription(f, &back));  // gone with its deletion
}

TEST_F(PortWindowTest, TheModulesIconIsSharedAndAnUnknownOneIsNone) {
  const HIcon icon = ws.LoadIcon(kIdiAppIcon);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(ws.LoadIcon(kIdiAppIcon), icon);  // one icon for the module's life
  // The id one past the application icon names no icon, so the load yields null.
  EXPECT_EQ(ws.LoadIcon(kIdiAppIcon + 1), nullptr);
}

}  // namespace
}  // namespace pd::testing
