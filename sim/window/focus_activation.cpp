// Focus (per thread) and activation. One top-level window is the foreground window; each
// thread has an active window and a focus window of its own. When the foreground moves to
// another thread, the thread losing it is told asynchronously: it receives WM_ACTIVATE
// (WA_INACTIVE) and loses its focus when it next retrieves messages; the thread gaining it
// receives WM_ACTIVATE (WA_ACTIVE) the same way. Changes on the calling thread happen at once.
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

using detail::ThreadQueue;

namespace {
constexpr std::uintptr_t kWaInactive = 0;
constexpr std::uintptr_t kWaActive = 1;
}  // namespace

Hwnd SimWindowSystem::SetFocus(Hwnd hwnd) { return SetFocusInternal(hwnd); }

Hwnd SimWindowSystem::GetFocus() {
  Lock lk(st_->mu);
  ThreadQueue& q = MyQueueLocked();
  return FindLocked(q.focus) ? HwndOf(q.focus) : nullptr;
}

Hwnd SimWindowSystem::SetFocusInternal(Hwnd hwnd) {
  const std::uint32_t me = threads_.CurrentThreadId();
  std::uint32_t tid = me;
  if (hwnd) {
    LockedWindow w(*this, hwnd);
    if (!w) return nullptr;
    // The focus can only be given to a window of the calling thread.
    if (w->isHosted) {
      tid = w->tid;
    } else if (w->tid != me) {
      return nullptr;
    }
  }
  return SetFocusOn(tid, hwnd);
}

Hwnd SimWindowSystem::SetFocusOn(std::uint32_t tid, Hwnd hwnd) {
  Hwnd old;
  {
    Lock lk(st_->mu);
    if (hwnd) {
      if (!FindLocked(hwnd)) return nullptr;
      const Hwnd root = RootLocked(hwnd);
      if (QueueLocked(tid).active != IdOf(root)) {
        lk.unlock();
        SetActiveInternal(tid, root);
        lk.lock();
        if (!FindLocked(hwnd) || QueueLocked(tid).active != IdOf(root)) return nullptr;
      }
    }
    ThreadQueue& q = QueueLocked(tid);
    old = FindLocked(q.focus) ? HwndOf(q.focus) : nullptr;
    if (old == hwnd) return old;
    q.focus = IdOf(hwnd);
    ChangedLocked();
  }
  if (old) CallProc(old, kWmKillFocus, reinterpret_cast<std::uintptr_t>(hwnd), 0);
  if (!hwnd) return old;
  {
    Lock lk(st_->mu);
    if (QueueLocked(tid).focus != IdOf(hwnd)) return old;
  }
  CallProc(hwnd, kWmSetFocus, reinterpret_cast<std::uintptr_t>(old), 0);
  return old;
}

void SimWindowSystem::SetActiveInternal(std::uint32_t tid, Hwnd hwnd, Hwnd activating) {
  std::uint32_t old;
  std::uint32_t foregroundBefore;
  {
    Lock lk(st_->mu);
    old = QueueLocked(tid).active;
    if (!FindLocked(old)) old = 0;
    if (old == IdOf(hwnd)) return;
    foregroundBefore = st_->foreground;
  }
  if (old) {
    CallProc(HwndOf(old), kWmActivate, kWaInactive,
             reinterpret_cast<std::intptr_t>(hwnd ? hwnd : activating));
  }
  Hwnd target = hwnd;
  bool pulledBack = false;
  {
    Lock lk(st_->mu);
    // The window losing activation may have taken the foreground back while it was told.
    if (st_->foreground != foregroundBefore) {
      Window* fg = FindLocked(st_->foreground);
      if (fg && fg->tid == tid) target = HwndOf(st_->foreground);
    }
    if (old && IdOf(target) == old && FindLocked(old)) {
      pulledBack = true;
    } else {
      if (target && !FindLocked(target)) target = nullptr;
      QueueLocked(tid).active = IdOf(target);
      Window* fg = FindLocked(st_->foreground);
      if (target && fg && fg->tid == tid && st_->foreground != IdOf(target)) {
        // The foreground thread's active window is the foreground window.
        st_->foreground = IdOf(target);
        auto& z = st_->zorder;
        z.erase(std::remove(z.begin(), z.end(), IdOf(target)), z.end());
        z.insert(z.begin(), IdOf(target));
      }
      ChangedLocked();
    }
  }
  if (pulledBack) {
    // It stays the active window; only make sure the focus is still inside it.
    target = HwndOf(old);
  } else if (target) {
    CallProc(target, kWmActivate, kWaActive, reinterpret_cast<std::intptr_t>(HwndOf(old)));
  }
  bool needFocus;
  {
    Lock lk(st_->mu);
    ThreadQueue& q = QueueLocked(tid);
    if (q.active != IdOf(target)) return;
    needFocus = !target || !FindLocked(q.focus) || RootLocked(HwndOf(q.focus)) != target;
  }
  if (needFocus) SetFocusOn(tid, target);
}

bool SimWindowSystem::SetForegroundWindow(Hwnd hwnd) { return SetForegroundInternal(hwnd); }

Hwnd SimWindowSystem::GetForegroundWindow() {
  Lock lk(st_->mu);
  return HwndOf(st_->foreground);
}

bool SimWindowSystem::SetForegroundInternal(Hwnd hwnd, bool deferred) {
  std::uint32_t top;
  std::uint32_t prev;
  std::uint32_t prevTid = 0;
  std::uint32_t newTid;
  {
    LockedWindow w(*this, hwnd);
    if (!w) return false;
    top = IdOf(RootLocked(hwnd));
    newTid = FindLocked(top)->tid;
    auto& z = st_->zorder;
    z.erase(std::remove(z.begin(), z.end(), top), z.end());
    z.insert(z.begin(), top);
    ChangedLocked();
    prev = st_->foreground;
    if (prev == top) {
      const bool needActive = QueueLocked(newTid).active != top;
      w.unlock();
      if (needActive) {
        RunOnThread(newTid, [this, newTid, top] { SetActiveInternal(newTid, HwndOf(top)); },
                    deferred);
      }
      return true;
    }
    st_->foreground = top;
    if (Window* p = FindLocked(prev)) prevTid = p->tid;
    st_->cv.notify_all();
  }
  if (prev && prevTid && prevTid != newTid) {
    RunOnThread(
        prevTid,
        [this, prevTid, top] {
          {
            // The deactivation waits in the thread's queue until the thread retrieves
            // messages. When a window of that thread has taken the foreground again
            // meanwhile (a tap on it), the thread stays active.
            Lock lk(st_->mu);
            const Window* fg = FindLocked(st_->foreground);
            if (fg && fg->tid == prevTid) return;
          }
          SetActiveInternal(prevTid, nullptr, HwndOf(top));
        },
        deferred);
    Lock lk(st_->mu);
    // The window told of its deactivation took the foreground back.
    if (st_->foreground != top) return true;
  }
  RunOnThread(newTid, [this, newTid, top] { SetActiveInternal(newTid, HwndOf(top)); },
              deferred);
  return true;
}

void SimWindowSystem::ActivateOtherWindow(Hwnd leaving, bool deferred) {
  std::uint32_t candidate = 0;
  std::uint32_t leavingTid = 0;
  {
    Lock lk(st_->mu);
    Window* l = FindLocked(leaving);
    auto eligible = [&](std::uint32_t id) {
      Window* w = FindLocked(id);
      return w && !w->destroying && id != IdOf(leaving) && (w->style & kWsVisible) &&
             !(w->style & kWsDisabled) && (!leaving || w->owner != IdOf(leaving));
    };
    if (l && st_->foreground != IdOf(leaving)) {
      // Only the thread's own activation changes; the foreground stays where it is.
      candidate = 0;
    } else if (l && l->owner && eligible(l->owner)) {
      candidate = l->owner;
    } else {
      for (std::uint32_t id : st_->zorder) {
        if (eligible(id)) {
          candidate = id;
          break;
        }
      }
    }
    if (!candidate && st_->foreground == IdOf(leaving)) {
      st_->foreground = 0;
      ChangedLocked();
    }
    if (l) leavingTid = l->tid;
  }
  if (candidate) {
    SetForegroundInternal(HwndOf(candidate), deferred);
  } else if (leavingTid) {
    RunOnThread(leavingTid, [this, leavingTid] { SetActiveInternal(leavingTid, nullptr); },
                deferred);
  }
}

}  // namespace pd::sim
