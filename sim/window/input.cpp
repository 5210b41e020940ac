// The system input queue. Key events and taps enter one queue in order; each event goes to
// a thread when that thread retrieves messages: a key to the focused window of the
// foreground window's thread (or its active window, or the foreground window itself), a
// tap to the window it was aimed at. Events for no window or for a disabled window (or one
// in a disabled window) are dropped. Taps on a simulated application's window go to it at
// once (see DeliverTap).
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

using detail::GenericKey;
using detail::InputEvent;

namespace {
bool Contains(const Rect& r, Point p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

Rect Intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}
}  // namespace

std::uint32_t SimWindowSystem::InputTargetLocked(const InputEvent& ev) {
  if (ev.kind != InputEvent::Kind::Key) return ev.target;
  Window* fg = FindLocked(st_->foreground);
  if (!fg) return 0;
  detail::ThreadQueue& q = QueueLocked(fg->tid);
  if (FindLocked(q.focus)) return q.focus;
  if (FindLocked(q.active)) return q.active;
  return fg->id;
}

void SimWindowSystem::DrainInputLocked() {
  while (!st_->input.empty()) {
    const std::uint32_t target = InputTargetLocked(st_->input.front());
    Window* w = FindLocked(target);
    if (w && !w->isHosted && !QueueLocked(w->tid).gone && EffectivelyEnabledLocked(HwndOf(target))) {
      return;
    }
    st_->input.pop_front();
  }
}

void SimWindowSystem::EnqueueInput(InputEvent ev) {
  Lock lk(st_->mu);
  ev.time = clock_.GetTickCount();
  st_->input.push_back(ev);
  DrainInputLocked();
  st_->cv.notify_all();
}

void SimWindowSystem::KeybdEvent(std::uint8_t virtualKey, std::uint8_t scanCode,
                                 std::uint32_t flags, std::uintptr_t extraInfo) {
  Lock lk(st_->mu);
  InputEvent ev;
  ev.kind = InputEvent::Kind::Key;
  ev.vk = virtualKey;
  ev.scan = scanCode;
  ev.flags = flags;
  ev.extra = extraInfo;
  ev.time = clock_.GetTickCount();
  auto& keys = st_->asyncKeys;
  const std::uint8_t generic = GenericKey(virtualKey);
  const bool up = flags & kKeyEventFKeyUp;
  ev.wasDown = keys[generic] & 0x80;
  ev.altDown = ((keys[kVkMenu] & 0x80) || (generic == kVkMenu && !up)) &&
               !(keys[kVkControl] & 0x80);
  for (std::uint8_t k : {virtualKey, generic}) {
    if (up) {
      keys[k] &= static_cast<std::uint8_t>(~0x80);
    } else {
      if (!(keys[k] & 0x80)) keys[k] ^= 0x01;
      keys[k] |= 0x80;
    }
  }
  st_->input.push_back(ev);
  DrainInputLocked();
  st_->cv.notify_all();
}

std::int16_t SimWindowSystem::GetAsyncKeyState(int virtualKey) {
  Lock lk(st_->mu);
  return (st_->asyncKeys[static_cast<std::uint8_t>(virtualKey)] & 0x80)
             ? static_cast<std::int16_t>(0x8000)
             : 0;
}

std::int16_t SimWindowSystem::GetKeyState(int virtualKey) {
  Lock lk(st_->mu);
  detail::ThreadQueue& q = MyQueueLocked();
  // A thread that has not read any input sees the keyboard as it is now.
  const auto& keys = q.hasKeyState ? q.keys : st_->asyncKeys;
  const std::uint8_t k = keys[static_cast<std::uint8_t>(virtualKey)];
  return static_cast<std::int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

void SimWindowSystem::PressKey(std::uint8_t virtualKey) {
  KeybdEvent(virtualKey, 0, 0, 0);
  KeybdEvent(virtualKey, 0, kKeyEventFKeyUp, 0);
}

std::size_t SimWindowSystem::PendingInput() {
  Lock lk(st_->mu);
  DrainInputLocked();
  return st_->input.size();
}

void SimWindowSystem::Tap(Hwnd control) {
  Point centre;
  {
    LockedWindow w(*this, control, LockedWindow::OnMiss::Quiet);
    if (!w) return;
    const Rect r = ScreenRectLocked(*w);
    centre = Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  DeliverTap(IdOf(control), centre);
}

// A tap reaches the window under it: through the input queue for the program's windows, at
// once for a window of a simulated application (its handler runs on the tapping thread),
// whose top-level window it activates.
void SimWindowSystem::DeliverTap(std::uint32_t target, Point screen) {
  bool hosted = false;
  bool enabled = false;
  Hwnd root = nullptr;
  Point origin;
  {
    LockedWindow w(*this, HwndOf(target), LockedWindow::OnMiss::Quiet);
    if (!w) return;
    hosted = w->isHosted;
    enabled = EffectivelyEnabledLocked(HwndOf(target));
    root = RootLocked(HwndOf(target));
    origin = ClientOriginLocked(*w);
  }
  if (hosted) {
    if (!enabled) return;
    // The press activates the application's window (the program's own windows are
    // activated by their thread when it takes the press from the queue).
    if (root && GetForegroundWindow() != root) SetForegroundInternal(root, true);
    const auto lParam = detail::MakeLParam(screen.x - origin.x, screen.y - origin.y);
    PostMessage(HwndOf(target), kWmLButtonDown, 1, lParam);
    PostMessage(HwndOf(target), kWmLButtonUp, 0, lParam);
    return;
  }
  InputEvent down;
  down.kind = InputEvent::Kind::ButtonDown;
  down.target = target;
  down.pt = screen;
  InputEvent up = down;
  up.kind = InputEvent::Kind::ButtonUp;
  EnqueueInput(down);
  EnqueueInput(up);
}

void SimWindowSystem::TapComboItem(Hwnd combo, int index) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::ComboItem;
  ev.target = IdOf(combo);
  ev.item = index;
  EnqueueInput(ev);
}

bool SimWindowSystem::TapAt(Point screen) {
  RunTopLevelHook();
  std::uint32_t target = 0;
  {
    Lock lk(st_->mu);
    // An open combo list lies above everything else.
    for (const auto& [id, w] : st_->windows) {
      if (!w->combo || !w->combo->dropped || !EffectivelyVisibleLocked(HwndOf(id))) continue;
      const Rect list = ComboListRectLocked(*w);
      if (!Contains(list, screen)) continue;
      const int item = (screen.y - list.top - 1) / std::max(1, ComboItemHeightLocked(*w));
      if (item < 0 || item >= static_cast<int>(w->combo->items.size())) return true;
      lk.unlock();
      TapComboItem(HwndOf(id), item);
      return true;
    }
    for (std::uint32_t id : st_->zorder) {
      Window* w = FindLocked(id);
      if (!w || !(w->style & kWsVisible) || !Contains(w->rect, screen)) continue;
      target = id;
      // Descend to the deepest visible child there. A child is hit only inside the client
      // area of its parent (and of every ancestor): it is clipped to it. Static controls
      // and group boxes are transparent to taps.
      auto clientOf = [this](const Window& k) {
        const Rect r = ScreenRectLocked(k);
        const Rect in = ClientInsetsLocked(k);
        return Rect{r.left + in.left, r.top + in.top, r.right - in.right, r.bottom - in.bottom};
      };
      Rect clip = clientOf(*w);
      for (bool descended = true; descended;) {
        descended = false;
        Window* cur = FindLocked(target);
        for (std::uint32_t c : cur->children) {
          Window* k = FindLocked(c);
          if (!k || !(k->style & kWsVisible) ||
              !Contains(Intersect(ScreenRectLocked(*k), clip), screen)) {
            continue;
          }
          const bool transparent =
              k->className == kClassStatic ||
              (k->button && detail::ButtonType(*k) == static_cast<int>(kBsGroupBox));
          if (transparent) continue;
          target = c;
          clip = Intersect(clip, clientOf(*k));
          descended = true;
          break;
        }
      }
      break;
    }
  }
  if (!target) return false;
  DeliverTap(target, screen);
  return true;
}

}  // namespace pd::sim
