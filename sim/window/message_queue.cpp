// Per-thread message queues: posted and sent messages, the quit flag, retrieval order
// (sent, posted, quit, input), translation of keys into characters and dispatch.
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

using detail::GenericKey;
using detail::kErrorInvalidWindowHandle;
using detail::InputEvent;
using detail::SentMessage;
using detail::ThreadQueue;

namespace {

constexpr std::uint8_t kVkCapital = 0x14;
constexpr std::uint8_t kVkF10 = 0x79;

bool InRange(std::uint32_t m, std::uint32_t min, std::uint32_t max) {
  // A filter of 0 to 0 matches every message; otherwise both bounds are included.
  return (min == 0 && max == 0) || (m >= min && m <= max);
}

// The character a key press types, or 0. `keys` is the key state seen by the thread.
WChar CharForKey(std::uint8_t vk, const std::array<std::uint8_t, 256>& keys) {
  // A key state byte has its high bit set while the key is down and its low bit as the toggle,
  // read here for caps lock.
  const bool shift = keys[kVkShift] & 0x80;
  const bool ctrl = keys[kVkControl] & 0x80;
  const bool caps = keys[kVkCapital] & 0x01;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl turns a letter into its control code: Ctrl+C gives 3. Shift and caps lock cancel each
    // other, so both together give lower case.
    if (ctrl) return static_cast<WChar>(vk - 'A' + 1);
    return (shift != caps) ? static_cast<WChar>(vk) : static_cast<WChar>(vk - 'A' + 'a');
  }
  // With Ctrl held, no key other than a letter types a character.
  if (ctrl) return 0;
  if (vk >= '0' && vk <= '9') {
    static constexpr char16_t kShifted[] = u")!@#$%^&*(";
    return shift ? kShifted[vk - '0'] : static_cast<WChar>(vk);
  }
  // The keypad digit keys type '0' to '9'.
  if (vk >= 0x60 && vk <= 0x69) return static_cast<WChar>(u'0' + (vk - 0x60));
  switch (vk) {
    case kVkSpace: return u' ';
    case kVkReturn: return u'\r';
    case kVkEscape: return 0x1B;
    case kVkBack: return 0x08;
    case kVkTab: return u'\t';
    case 0x6A: return u'*';
    case 0x6B: return u'+';
    case 0x6D: return u'-';
    case 0x6E: return u'.';
    case 0x6F: return u'/';
    case 0xBA: return shift ? u':' : u';';
    case 0xBB: return shift ? u'+' : u'=';
    case 0xBC: return shift ? u'<' : u',';
    case 0xBD: return shift ? u'_' : u'-';
    case 0xBE: return shift ? u'>' : u'.';
    case 0xBF: return shift ? u'?' : u'/';
    case 0xC0: return shift ? u'~' : u'`';
    case 0xDB: return shift ? u'{' : u'[';
    case 0xDC: return shift ? u'|' : u'\\';
    case 0xDD: return shift ? u'}' : u']';
    case 0xDE: return shift ? u'"' : u'\'';
    default: return 0;
  }
}

}  // namespace

ThreadQueue& SimWindowSystem::QueueLocked(std::uint32_t tid) {
  auto [it, inserted] = st_->queues.try_emplace(tid);
  // A queue is created on first use and stamped with its thread id.
  if (inserted) it->second.tid = tid;
  return it->second;
}

ThreadQueue& SimWindowSystem::MyQueueLocked() { return QueueLocked(threads_.CurrentThreadId()); }

bool SimWindowSystem::ProcessOneSentLocked(Lock& lk, ThreadQueue& q) {
  if (q.sent.empty()) return false;
  std::shared_ptr<SentMessage> sm = q.sent.front();
  q.sent.pop_front();
  // The lock is released while the handler runs, so it can post or send in turn; it is taken again
  // to store the result and wake the waiting sender. A task from RunOnThread records 0.
  lk.unlock();
  std::intptr_t result = 0;
  if (sm->task) {
    sm->task();
  } else {
    result = CallProc(HwndOf(sm->hwnd), sm->msg, sm->wParam, sm->lParam);
  }
  lk.lock();
  sm->result = result;
  sm->done = true;
  st_->cv.notify_all();
  return true;
}

void SimWindowSystem::RunOnThread(std::uint32_t tid, std::function<void()> task, bool deferred) {
  // The task runs at once on the calling thread unless it is deferred, and always at once for a
  // virtual thread; otherwise it is queued without waiting and silently dropped if the thread is
  // gone.
  if ((tid == threads_.CurrentThreadId() && !deferred) || threads_.IsVirtual(tid)) {
    task();
    return;
  }
  Lock lk(st_->mu);
  ThreadQueue& q = QueueLocked(tid);
  if (q.gone) return;
  auto sm = std::make_shared<SentMessage>();
  sm->task = std::move(task);
  q.sent.push_back(std::move(sm));
  st_->cv.notify_all();
}

void SimWindowSystem::PostLocked(ThreadQueue& q, Hwnd hwnd, std::uint32_t msg,
                                 std::uintptr_t wParam, std::intptr_t lParam) {
  Msg m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  // Posted messages are stamped with simulated ticks.
  m.time = clock_.GetTickCount();
  q.posted.push_back(m);
  st_->cv.notify_all();
}

bool SimWindowSystem::PostMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
  if (hwnd == HwndBroadcast()) {
    // A broadcast runs the top-level hook first, then posts to each window in a snapshot of the
    // z-order, one PostMessage each, outside the lock.
    RunTopLevelHook();
    std::vector<std::uint32_t> targets;
    {
      Lock lk(st_->mu);
      targets = st_->zorder;
    }
    for (std::uint32_t id : targets) PostMessage(HwndOf(id), msg, wParam, lParam);
    return true;
  }
  if (!hwnd) {
    Lock lk(st_->mu);
    // A null window posts a thread message to the caller's own queue.
    PostLocked(MyQueueLocked(), nullptr, msg, wParam, lParam);
    return true;
  }
  LockedWindow w(*this, hwnd);
  if (!w) return false;
  if (w->isHosted) {
    w.unlock();
    // A hosted window has no queue; its handler is called right away, on the posting thread.
    CallProc(hwnd, msg, wParam, lParam);
    return true;
  }
  ThreadQueue& q = QueueLocked(w->tid);
  // A post to a thread that is gone is dropped, yet still reports success.
  if (!q.gone) PostLocked(q, hwnd, msg, wParam, lParam);
  return true;
}

std::intptr_t SimWindowSystem::SendMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                           std::intptr_t lParam) {
  const std::uint32_t me = threads_.CurrentThreadId();
  LockedWindow w(*this, hwnd);
  if (!w) return 0;
  // A hosted window or one owned by the caller is called directly. Otherwise the message is queued
  // and the caller blocks; a missing window or a gone thread gives 0.
  if (w->isHosted || w->tid == me) {
    w.unlock();
    return CallProc(hwnd, msg, wParam, lParam);
  }
  ThreadQueue& target = QueueLocked(w->tid);
  if (target.gone) return 0;
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = IdOf(hwnd);
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  target.sent.push_back(sm);
  st_->cv.notify_all();
  // While waiting for the answer, messages sent to this thread are still handled, so two
  // threads sending to each other do not deadlock.
  ThreadQueue& mine = QueueLocked(me);
  while (!sm->done) {
    if (ProcessOneSentLocked(w.lock(), mine)) continue;
    st_->cv.wait(w.lock());
  }
  return sm->result;
}

std::size_t SimWindowSystem::PendingSentMessages(std::uint32_t threadId) {
  Lock lk(st_->mu);
  auto it = st_->queues.find(threadId);
  return it == st_->queues.end() ? 0 : it->second.sent.size();
}

void SimWindowSystem::PostQuitMessage(int exitCode) {
  Lock lk(st_->mu);
  ThreadQueue& q = MyQueueLocked();
  q.quit = true;
  q.quitCode = exitCode;
  st_->cv.notify_all();
}

bool SimWindowSystem::PeekLocked(Lock& lk, Msg* out, Hwnd hwnd, std::uint32_t min,
                                 std::uint32_t max, bool remove, Hwnd* activate) {
  ThreadQueue& q = MyQueueLocked();
  // Retrieval order: every pending sent message is handled first, then the first posted message
  // that passes the filters, then the quit flag, then input.
  while (ProcessOneSentLocked(lk, q)) {
  }
  // The invalid-handle id as a filter matches only thread messages; any other window matches
  // itself and its children.
  const Hwnd threadOnly = HandleFromId<Hwnd>(kInvalidHandleId);
  auto hwndMatches = [&](Hwnd target) {
    if (!hwnd) return true;
    if (hwnd == threadOnly) return target == nullptr;
    return target == hwnd || IsChildLocked(hwnd, target);
  };
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!InRange(it->message, min, max) || !hwndMatches(it->hwnd)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // The quit flag comes after the posted messages and before input.
  if (q.quit && InRange(kWmQuit, min, max)) {
    *out = Msg{};
    out->message = kWmQuit;
    out->wParam = static_cast<std::uintptr_t>(q.quitCode);
    out->time = clock_.GetTickCount();
    if (remove) q.quit = false;
    return true;
  }
  DrainInputLocked();
  if (st_->input.empty()) return false;
  InputEvent ev = st_->input.front();
  // Only the head of the input queue is looked at. If it belongs to another thread's window or
  // fails the filters, nothing is returned and it stays queued, so input is delivered strictly in
  // order.
  const std::uint32_t target = InputTargetLocked(ev);
  Window* w = FindLocked(target);
  if (!w || w->tid != q.tid) return false;
  Msg m;
  m.hwnd = HwndOf(target);
  m.time = ev.time;
  m.pt = ev.pt;
  switch (ev.kind) {
    case InputEvent::Kind::Key: {
      const bool up = ev.flags & kKeyEventFKeyUp;
      // Alt held, F10 or the menu key make the system variants.
      const bool sys = ev.altDown || ev.vk == kVkF10 || GenericKey(ev.vk) == kVkMenu;
      m.message = up ? (sys ? kWmSysKeyUp : kWmKeyUp) : (sys ? kWmSysKeyDown : kWmKeyDown);
      // A side-specific key is reported by its generic key.
      m.wParam = GenericKey(ev.vk) == ev.vk ? ev.vk : GenericKey(ev.vk);
      // Repeat count 1, scan code in bits 16 to 23, extended in bit 24, Alt in bit 29, previous
      // state in bit 30, release in bit 31. A key-up with scan 0x1E and no Alt gives 0xC01E0001.
      std::uint32_t lp = 1u | (std::uint32_t{ev.scan} << 16);
      if (ev.flags & kKeyEventFExtendedKey) lp |= 1u << 24;
      if (ev.altDown) lp |= 1u << 29;
      if (up || ev.wasDown) lp |= 1u << 30;
      if (up) lp |= 1u << 31;
      m.lParam = static_cast<std::intptr_t>(lp);
      break;
    }
    case InputEvent::Kind::ButtonDown:
    case InputEvent::Kind::ButtonUp: {
      const Point origin = ClientOriginLocked(*w);
      m.message = ev.kind == InputEvent::Kind::ButtonDown ? kWmLButtonDown : kWmLButtonUp;
      m.wParam = ev.kind == InputEvent::Kind::ButtonDown ? 1 : 0;
      // Mouse positions are turned from screen into the target's client coordinates.
      m.lParam = detail::MakeLParam(ev.pt.x - origin.x, ev.pt.y - origin.y);
      break;
    }
    case InputEvent::Kind::ComboItem:
      m.message = kSimComboListClick;
      m.wParam = static_cast<std::uintptr_t>(ev.item);
      break;
  }
  if (!InRange(m.message, min, max) || !hwndMatches(m.hwnd)) return false;
  if (remove) {
    st_->input.pop_front();
    if (ev.kind == InputEvent::Kind::Key) {
      const std::uint8_t vk = GenericKey(ev.vk);
      const bool up = ev.flags & kKeyEventFKeyUp;
      // Both the side-specific and the generic key are updated. The toggle flips only on a fresh
      // press, not while the key is held, so two presses of caps lock turn it on and then off.
      for (std::uint8_t k : {ev.vk, vk}) {
        if (up) {
          q.keys[k] &= static_cast<std::uint8_t>(~0x80);
        } else {
          if (!(q.keys[k] & 0x80)) q.keys[k] ^= 0x01;
          q.keys[k] |= 0x80;
        }
      }
    } else if (ev.kind == InputEvent::Kind::ButtonDown) {
      q.keys[kVkLButton] |= 0x80;
      if (activate) *activate = HwndOf(target);
    } else if (ev.kind == InputEvent::Kind::ButtonUp) {
      q.keys[kVkLButton] &= static_cast<std::uint8_t>(~0x80);
    }
    // From now on TranslateMessage reads this thread's key state rather than the shared async
    // state.
    q.hasKeyState = true;
    st_->cv.notify_all();
  }
  *out = m;
  return true;
}

bool SimWindowSystem::PeekMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin,
                                  std::uint32_t filterMax, std::uint32_t removeFlags) {
  if (!msg) return false;
  Hwnd activate = nullptr;
  bool got;
  {
    Lock lk(st_->mu);
    got = PeekLocked(lk, msg, hwnd, filterMin, filterMax, removeFlags & kPmRemove, &activate);
  }
  // Activation by a click happens after the lock is released.
  if (activate) SetForegroundInternal(activate);
  return got;
}

int SimWindowSystem::GetMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin,
                                std::uint32_t filterMax) {
  if (!msg) return -1;
  Lock lk(st_->mu);
  // An unknown window filter fails with -1 and a last error; the thread-only filter is allowed.
  if (hwnd && hwnd != HandleFromId<Hwnd>(kInvalidHandleId) && !FindLocked(hwnd)) {
    lk.unlock();
    threads_.SetLastError(kErrorInvalidWindowHandle);
    return -1;
  }
  for (;;) {
    Hwnd activate = nullptr;
    if (PeekLocked(lk, msg, hwnd, filterMin, filterMax, true, &activate)) {
      lk.unlock();
      if (activate) SetForegroundInternal(activate);
      // Returns 0 for the quit message and 1 for any other; otherwise it blocks until the shared
      // condition variable is notified and looks again.
      return msg->message == kWmQuit ? 0 : 1;
    }
    st_->cv.wait(lk);
  }
}

bool SimWindowSystem::TranslateMessage(const Msg* msg) {
  if (!msg) return false;
  const bool keyDown = msg->message == kWmKeyDown;
  const bool sysDown = msg->message == kWmSysKeyDown;
  if (!keyDown && !sysDown) {
    // Non-key messages give false; key-up messages give true without posting anything.
    return msg->message == kWmKeyUp || msg->message == kWmSysKeyUp;
  }
  Lock lk(st_->mu);
  ThreadQueue& q = MyQueueLocked();
  const auto& keys = q.hasKeyState ? q.keys : st_->asyncKeys;
  const WChar c = CharForKey(static_cast<std::uint8_t>(msg->wParam), keys);
  // A key that types no character still counts as translated.
  if (c == 0) return true;
  Msg m;
  m.hwnd = msg->hwnd;
  m.message = keyDown ? kWmChar : kWmSysChar;
  m.wParam = c;
  m.lParam = msg->lParam;
  m.time = msg->time;
  m.pt = msg->pt;
  // The character goes to the back of the posted queue, after messages already waiting.
  q.posted.push_back(m);
  st_->cv.notify_all();
  return true;
}

std::intptr_t SimWindowSystem::DispatchMessage(const Msg* msg) {
  if (!msg || !msg->hwnd) return 0;
  {
    LockedWindow w(*this, msg->hwnd, LockedWindow::OnMiss::Quiet);
    if (!w) return 0;
    // A window owned by another thread is not dispatched, and 0 is returned without calling it;
    // hosted windows are exempt.
    if (!w->isHosted && w->tid != threads_.CurrentThreadId()) return 0;
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

std::intptr_t SimWindowSystem::CallProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                        std::intptr_t lParam) {
  std::shared_ptr<const MessageRecorder> recorder;
  WndProc user = nullptr;
  BuiltinProc builtin = nullptr;
  HostedHandler hosted;
  bool isHosted = false;
  {
    // The handlers and recorder are read under the lock and called without it, so a handler may
    // send, post or create windows.
    LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
    if (!w) return 0;
    recorder = st_->recorder;
    if (w->isHosted) {
      isHosted = true;
      hosted = w->hosted;
    } else {
      const auto& c = st_->classes[w->classIndex];
      user = c.userProc;
      builtin = c.builtin;
    }
  }
  if (recorder && *recorder) {
    (*recorder)(RecordedMessage{hwnd, msg, wParam, lParam, threads_.CurrentThreadId()});
  }
  if (isHosted) {
    // Order of choice: hosted handler, built-in procedure, user procedure, then DefWindowProc. The
    // recorder sees each message before any of them.
    return hosted ? hosted(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
  }
  if (builtin) return (this->*builtin)(hwnd, msg, wParam, lParam);
  if (user) return user(hwnd, msg, wParam, lParam);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

void SimWindowSystem::DropThreadLocked(Lock& lk, std::uint32_t tid) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, w] : st_->windows) {
    if (w->tid == tid && !w->parent) CollectTreeLocked(id, &ids);
  }
  // The top-level windows of the thread and their trees are removed in the reverse of the order
  // they were collected.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) RemoveWindowLocked(*it);
  auto qit = st_->queues.find(tid);
  if (qit != st_->queues.end()) {
    // Pending sent messages are marked done, so senders blocked on this thread return instead of
    // waiting for ever.
    for (auto& sm : qit->second.sent) sm->done = true;
    st_->queues.erase(qit);
  }
  // Later posts and sends to this thread find it gone.
  QueueLocked(tid).gone = true;
  st_->cv.notify_all();
  (void)lk;
}

void SimWindowSystem::ReleaseCurrentThread() {
  const std::uint32_t tid = threads_.CurrentThreadId();
  Lock lk(st_->mu);
  DropThreadLocked(lk, tid);
}

void SimWindowSystem::OnHostThreadExit(std::uint64_t serial) {
  // Forget returns the thread id only when the serial is known.
  const auto tid = threads_.Forget(serial);
  if (!tid) return;
  Lock lk(st_->mu);
  DropThreadLocked(lk, *tid);
  // Unlike ReleaseCurrentThread, the gone marker is erased too, so a later post or send to that id
  // finds a fresh queue.
  st_->queues.erase(*tid);
}

}  // namespace pd::sim
