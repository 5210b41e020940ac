// Window properties: longs, class name, text, enabled and visible state, rectangles,
// owning thread and process, and the search for top-level windows.
#include "base/text.h"
#include "window/window_state.h"

namespace pd::sim {

namespace {
constexpr std::uint32_t kErrorInvalidIndex = 1413;
constexpr int kSwHide = 0;

bool ShowActivates(int cmd) {
  // SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOW, SW_RESTORE, SW_SHOWDEFAULT.
  return cmd == 1 || cmd == 3 || cmd == 5 || cmd == 9 || cmd == 10;
}
}  // namespace

// Reads one field under the window lock. A bad handle returns 0 with the invalid-handle error set
// by LockedWindow, and an unknown index returns 0 with kErrorInvalidIndex, so a stored zero and a
// failure look alike until the last error is checked.
std::intptr_t SimWindowSystem::GetWindowLong(Hwnd hwnd, int index) {
  LockedWindow w(*this, hwnd);
  if (!w) return 0;
  switch (index) {
    case kGwlStyle: return static_cast<std::intptr_t>(w->style);
    case kGwlExStyle: return static_cast<std::intptr_t>(w->exStyle);
    case kGwlId: return static_cast<std::intptr_t>(w->ctrlId);
    case kGwlUserData: return w->userData;
    default:
      // The window lock is let go before the error is recorded, so the thread table is never
      // entered while st_->mu is held.
      w.unlock();
      threads_.SetLastError(kErrorInvalidIndex);
      return 0;
  }
}

// Returns the previous value and swaps in the new one. Style and extended style are kept as 32
// bits, so on a 64-bit build a value such as 0x100000001 is stored as 1.
std::intptr_t SimWindowSystem::SetWindowLong(Hwnd hwnd, int index, std::intptr_t value) {
  LockedWindow w(*this, hwnd);
  if (!w) return 0;
  std::intptr_t old = 0;
  switch (index) {
    case kGwlStyle:
      old = static_cast<std::intptr_t>(w->style);
      w->style = static_cast<std::uint32_t>(value);
      break;
    case kGwlExStyle:
      old = static_cast<std::intptr_t>(w->exStyle);
      w->exStyle = static_cast<std::uint32_t>(value);
      break;
    case kGwlId:
      old = static_cast<std::intptr_t>(w->ctrlId);
      w->ctrlId = static_cast<std::uintptr_t>(value);
      break;
    case kGwlUserData:
      old = w->userData;
      w->userData = value;
      break;
    default:
      w.unlock();
      threads_.SetLastError(kErrorInvalidIndex);
      return 0;
  }
  // Only a handled index reaches ChangedLocked, still under the window lock; the error path
  // returns before it.
  ChangedLocked();
  return old;
}

// Quiet lookup: a missing window gives an empty string and leaves the last error untouched.
WString SimWindowSystem::GetClassName(Hwnd hwnd) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  return w ? w->className : WString();
}

WString SimWindowSystem::GetWindowText(Hwnd hwnd) {
  {
    LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
    if (!w) return WString();
    // Windows of other processes are not asked: their stored caption is read.
    if (w->isHosted || w->pid != threads_.CurrentProcessId()) return w->text;
  }
  // Windows of the caller's own process are asked through their procedure. The lock scope has
  // closed first, so the procedure can call back into the window system.
  const auto length = SendMessage(hwnd, kWmGetTextLength, 0, 0);
  if (length <= 0) return WString();
  // One slot more than the reported length leaves room for the terminator: a length of 5 gives a
  // 6-element buffer, and its size is passed so the procedure can write 5 characters and the null.
  WString buffer(static_cast<std::size_t>(length) + 1, u'\0');
  const auto copied = SendMessage(hwnd, kWmGetText, buffer.size(),
                                  reinterpret_cast<std::intptr_t>(buffer.data()));
  // The procedure's result is the count copied. It is clamped to zero and the buffer is cut to it,
  // which drops the terminator and any unused slots.
  buffer.resize(static_cast<std::size_t>(std::max<std::intptr_t>(0, copied)));
  return buffer;
}

bool SimWindowSystem::SetWindowText(Hwnd hwnd, const WChar* text) {
  // On a miss the temporary LockedWindow sets the invalid-handle error and unlocks at once.
  // Otherwise storing the text is left to the window procedure, and a nonzero kWmSetText result
  // means success.
  if (!LockedWindow(*this, hwnd)) return false;
  return SendMessage(hwnd, kWmSetText, 0, reinterpret_cast<std::intptr_t>(text)) != 0;
}

// Returns whether the window was disabled before the call. Enabling a disabled window clears the
// bit, then sends kWmEnable 1. Disabling sends kWmCancelMode while the window is still enabled,
// then sets the bit, drops the focus and sends kWmEnable 0.
bool SimWindowSystem::EnableWindow(Hwnd hwnd, bool enable) {
  bool wasDisabled;
  {
    LockedWindow w(*this, hwnd);
    if (!w) return false;
    wasDisabled = w->style & kWsDisabled;
    if (enable && wasDisabled) {
      w->style &= ~kWsDisabled;
      ChangedLocked();
    }
  }
  if (enable) {
    if (wasDisabled) SendMessage(hwnd, kWmEnable, 1, 0);
    return wasDisabled;
  }
  // Already disabled: nothing is sent and true is returned.
  if (wasDisabled) return true;
  SendMessage(hwnd, kWmCancelMode, 0, 0);
  {
    // The window is looked up anew because it may have been destroyed while kWmCancelMode was
    // handled; in that case false is returned and no bit is set.
    LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
    if (!w) return false;
    w->style |= kWsDisabled;
    ChangedLocked();
  }
  // A disabled window cannot keep the focus.
  if (GetFocus() == hwnd) SetFocusInternal(nullptr);
  SendMessage(hwnd, kWmEnable, 0, 0);
  return false;
}

bool SimWindowSystem::IsWindowEnabled(Hwnd hwnd) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  return w && !(w->style & kWsDisabled);
}

// True only when the window and every ancestor carry kWsVisible.
bool SimWindowSystem::IsWindowVisible(Hwnd hwnd) {
  Lock lk(st_->mu);
  return EffectivelyVisibleLocked(hwnd);
}

// Returns the window's own previous visibility bit, not its effective visibility. kWmShowWindow is
// sent without the lock, and the bit changes only afterwards.
bool SimWindowSystem::ShowWindow(Hwnd hwnd, int showCommand) {
  const bool show = showCommand != kSwHide;
  bool was;
  bool topLevel;
  bool hosted;
  {
    LockedWindow w(*this, hwnd);
    if (!w) return false;
    was = w->style & kWsVisible;
    topLevel = !w->parent;
    hosted = w->isHosted;
  }
  if (show != was) {
    SendMessage(hwnd, kWmShowWindow, show ? 1 : 0, 0);
    LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
    // If the window went away during kWmShowWindow, the earlier state is returned and nothing else
    // happens.
    if (!w) return was;
    if (show) {
      w->style |= kWsVisible;
    } else {
      w->style &= ~kWsVisible;
    }
    ChangedLocked();
  }
  // Hiding a visible window passes control on. A top-level foreground window hands activation to
  // another window, and a child that holds or contains the focus hands the focus to its parent.
  if (!show && was) {
    Hwnd focus = GetFocus();
    bool foreground;
    {
      Lock lk(st_->mu);
      foreground = st_->foreground == IdOf(hwnd);
    }
    if (topLevel && foreground) {
      ActivateOtherWindow(hwnd);
    } else if (!topLevel && focus && (focus == hwnd || IsChild(hwnd, focus))) {
      SetFocusInternal(GetParent(hwnd));
    }
  }
  // Example: command 5 on a top-level window makes it the foreground. A hosted window takes the
  // foreground only when no window has it, so it does not take it from another window.
  if (show && topLevel && ShowActivates(showCommand)) {
    bool take;
    {
      Lock lk(st_->mu);
      take = !hosted || st_->foreground == 0;
    }
    if (take) SetForegroundInternal(hwnd);
  }
  return was;
}

bool SimWindowSystem::IsChild(Hwnd parent, Hwnd hwnd) {
  Lock lk(st_->mu);
  return IsChildLocked(parent, hwnd);
}

bool SimWindowSystem::GetWindowRect(Hwnd hwnd, Rect* rect) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  if (!w || !rect) return false;
  *rect = ScreenRectLocked(*w);
  return true;
}

bool SimWindowSystem::GetClientRect(Hwnd hwnd, Rect* rect) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  if (!w || !rect) return false;
  // The client size is the window size minus the insets, never negative. A 100x50 window with a
  // 1-pixel border gives {0, 0, 98, 48}.
  const Rect in = ClientInsetsLocked(*w);
  *rect = Rect{0, 0, std::max(0, w->rect.Width() - in.left - in.right),
               std::max(0, w->rect.Height() - in.top - in.bottom)};
  return true;
}

// Stores the rectangle as given (parent client coordinates for children), then sends messages
// after unlocking, and only for what changed. A 1-pixel-border window moved to (10,20) at 200x100
// gets kWmMove (11,21) and kWmSize 198x98.
bool SimWindowSystem::MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint) {
  bool moved;
  bool sized;
  Rect client;
  Point origin;
  {
    LockedWindow w(*this, hwnd);
    if (!w) return false;
    // Negative width or height collapse to zero.
    const Rect r{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    moved = r.left != w->rect.left || r.top != w->rect.top;
    sized = r.Width() != w->rect.Width() || r.Height() != w->rect.Height();
    w->rect = r;
    w->lastMoveRepaint = repaint;
    w->lastMoveRequest = r;
    const Rect in = ClientInsetsLocked(*w);
    client = Rect{0, 0, r.Width() - in.left - in.right, r.Height() - in.top - in.bottom};
    origin = Point{r.left + in.left, r.top + in.top};
    ChangedLocked();
  }
  if (moved) SendMessage(hwnd, kWmMove, 0, detail::MakeLParam(origin.x, origin.y));
  if (sized) SendMessage(hwnd, kWmSize, 0, detail::MakeLParam(client.right, client.bottom));
  return true;
}

std::uint32_t SimWindowSystem::GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  // An unknown window reports thread 0 and process 0.
  if (!w) {
    if (processId) *processId = 0;
    return 0;
  }
  if (processId) *processId = w->pid;
  return w->tid;
}

Hwnd SimWindowSystem::FindWindow(const WChar* className, const WChar* title) {
  // The hook runs before the lock is taken. The scan then walks top-level windows front to back,
  // skips windows being destroyed, and returns the first match; a null class name or title matches
  // any window.
  RunTopLevelHook();
  Lock lk(st_->mu);
  for (std::uint32_t id : st_->zorder) {
    Window* w = FindLocked(id);
    if (!w || w->destroying) continue;
    if (className && !EqualsIgnoreCase(w->className, className)) continue;
    // Titles compare without regard to case, as class names do.
    if (title && !EqualsIgnoreCase(w->text, title)) continue;
    return HwndOf(id);
  }
  return nullptr;
}

}  // namespace pd::sim
