// Observation: snapshots of the window tree, the change counter and the message recorder.
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

namespace {

// Overlap of two rectangles, or a default-constructed Rect when they do not overlap or only touch.
// For example, {0,0,10,10} and {5,5,20,20} give {5,5,10,10}, while {0,0,10,10} and {10,0,20,10}
// give right <= left and so the empty Rect.
Rect Intersect(const Rect& a, const Rect& b) {
  const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  return (r.right <= r.left || r.bottom <= r.top) ? Rect{} : r;
}

// Clips a child's visible part, and its children's, to `clip`.
void ClipTo(WindowSnapshot& s, const Rect& clip) {
  // SnapshotLocked has already set visibleRect to the child's own rect, so value_or only matters
  // for an unset one. Grandchildren are clipped to this child's client area within its now-clipped
  // visible part, so clipping compounds down the tree.
  s.visibleRect = Intersect(s.visibleRect.value_or(s.rect), clip);
  const Rect inner = Intersect(s.clientRect, *s.visibleRect);
  for (auto& c : s.children) ClipTo(c, inner);
}

}  // namespace

// Caller holds st_->mu. Bumping the counter and notifying every waiter on cv is what lets
// WaitForChange return.
void SimWindowSystem::ChangedLocked() {
  ++st_->changes;
  st_->cv.notify_all();
}

// Caller holds st_->mu. Recurses through the children, so the whole subtree is captured under one
// lock.
WindowSnapshot SimWindowSystem::SnapshotLocked(const Window& w) {
  WindowSnapshot s;
  s.hwnd = HwndOf(w.id);
  s.parent = HwndOf(w.parent);
  s.owner = HwndOf(w.owner);
  s.className = w.className;
  s.id = static_cast<int>(w.ctrlId);
  s.text = w.text;
  s.style = w.style;
  s.exStyle = w.exStyle;
  s.rect = ScreenRectLocked(w);
  const Rect in = ClientInsetsLocked(w);
  s.clientRect = Rect{s.rect.left + in.left, s.rect.top + in.top, s.rect.right - in.right,
                      s.rect.bottom - in.bottom};
  s.visible = w.style & kWsVisible;
  s.enabled = !(w.style & kWsDisabled);
  // Focus is kept per thread. A window counts as focused when its own thread's queue names it,
  // even if that thread is not in the foreground; a thread without a queue has no focused window.
  auto q = st_->queues.find(w.tid);
  s.focused = q != st_->queues.end() && q->second.focus == w.id;
  s.foreground = st_->foreground == w.id;
  s.lastMoveRepaint = w.lastMoveRepaint;
  s.lastMoveRequest = w.lastMoveRequest;
  s.threadId = w.tid;
  s.processId = w.pid;
  if (w.button) {
    const int type = detail::ButtonType(w);
    // Only check boxes, radio buttons and similar get a checked value; push buttons and group
    // boxes leave it unset.
    if (type != kBsPushButton && type != kBsDefPushButton && type != kBsGroupBox) {
      s.checked = w.button->check;
    }
    s.pushed = w.button->pushed;
  }
  if (w.combo) {
    ComboSnapshot c;
    c.items = w.combo->items;
    c.selection = w.combo->cursel;
    c.dropped = w.combo->dropped;
    c.listRect = ComboListRectLocked(w);
    c.itemHeight = ComboItemHeightLocked(w);
    s.combo = std::move(c);
    // A combo box reports the selected item's text instead of its window text. A cursel of -1
    // keeps the window text.
    if (w.combo->cursel >= 0) s.text = w.combo->items[static_cast<std::size_t>(w.combo->cursel)];
  }
  if (w.edit) {
    EditSnapshot e;
    e.text = w.edit->text;
    // The anchor can lie after the caret after a backward selection. For example, anchor 5 and
    // caret 2 give selStart 2 and selEnd 5.
    e.selStart = std::min(w.edit->anchor, w.edit->caret);
    e.selEnd = std::max(w.edit->anchor, w.edit->caret);
    e.multiline = w.style & kEsMultiline;
    e.readOnly = w.style & kEsReadOnly;
    s.text = e.text;
    s.edit = std::move(e);
  }
  if (w.box) s.messageBox = w.box->info;
  // A window snapshotted directly keeps its full rect as visible. Its children are clipped to its
  // client area within that rect.
  s.visibleRect = s.rect;
  const Rect inner = Intersect(s.clientRect, s.rect);
  for (std::uint32_t c : w.children) {
    // Child ids that no longer resolve to a window are skipped.
    if (Window* k = FindLocked(c)) {
      s.children.push_back(SnapshotLocked(*k));
      ClipTo(s.children.back(), inner);
    }
  }
  return s;
}

ScreenSnapshot SimWindowSystem::Snapshot() {
  // The hook runs before the lock is taken, so windows of applications it retires do not appear in
  // the snapshot.
  RunTopLevelHook();
  Lock lk(st_->mu);
  ScreenSnapshot s;
  // The counter value at capture; it can be handed to WaitForChange to wait for the next change
  // after this snapshot.
  s.version = st_->changes;
  s.width = st_->config.screenWidth;
  s.height = st_->config.screenHeight;
  s.foreground = HwndOf(st_->foreground);
  // Windows are listed in st_->zorder order, which FrontmostControl walks as front first.
  for (std::uint32_t id : st_->zorder) {
    if (Window* w = FindLocked(id)) s.windows.push_back(SnapshotLocked(*w));
  }
  for (std::uint32_t id : st_->openBoxes) {
    if (Window* w = FindLocked(id); w && w->box) s.messageBoxes.push_back(w->box->info);
  }
  return s;
}

std::optional<WindowSnapshot> SimWindowSystem::SnapshotWindow(Hwnd hwnd) {
  // Quiet lookup: an unknown handle gives nullopt. The lock is held while w lives, which covers
  // SnapshotLocked.
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  if (!w) return std::nullopt;
  return SnapshotLocked(*w);
}

std::uint64_t SimWindowSystem::ChangeCounter() {
  Lock lk(st_->mu);
  return st_->changes;
}

bool SimWindowSystem::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) {
  Lock lk(st_->mu);
  // True as soon as the counter differs from `seen`, however many changes happened; false on
  // timeout. The predicate also absorbs spurious wakeups.
  return st_->cv.wait_for(lk, timeout, [&] { return st_->changes != seen; });
}

void SimWindowSystem::SetMessageRecorder(MessageRecorder recorder) {
  Lock lk(st_->mu);
  // An empty function clears the recorder. The shared pointer keeps a copy that a holder took
  // alive even if the recorder is replaced meanwhile.
  st_->recorder = recorder ? std::make_shared<const MessageRecorder>(std::move(recorder)) : nullptr;
}

}  // namespace pd::sim
