// The window tree: classes, creation and destruction, parent/child and owner relations,
// the Z order of top-level windows, and hosted windows of simulated applications.
#include <algorithm>

#include "base/text.h"
#include "window/window_state.h"

namespace pd::sim {

using detail::ClassKind;
using detail::kErrorInvalidWindowHandle;
using detail::ThreadQueue;

namespace {
// Last-error values for a class lookup that fails, a class registered twice, a child style with no
// parent, and a control id with no control.
constexpr std::uint32_t kErrorCannotFindClass = 1407;
constexpr std::uint32_t kErrorClassAlreadyExists = 1410;
constexpr std::uint32_t kErrorChildWithoutParent = 1406;
constexpr std::uint32_t kErrorControlIdNotFound = 1421;
}  // namespace

Window* SimWindowSystem::FindLocked(std::uint32_t id) {
  auto it = st_->windows.find(id);
  return it == st_->windows.end() ? nullptr : it->second.get();
}

// A null handle gives nullptr without a map lookup.
Window* SimWindowSystem::FindLocked(Hwnd hwnd) { return hwnd ? FindLocked(IdOf(hwnd)) : nullptr; }

// Follows parent links only, not owners, up to the top-level ancestor. A missing window gives
// nullptr.
Hwnd SimWindowSystem::RootLocked(Hwnd hwnd) {
  Window* w = FindLocked(hwnd);
  while (w && w->parent) w = FindLocked(w->parent);
  return w ? HwndOf(w->id) : nullptr;
}

// True for any descendant, not only direct children. A window is not its own child, and a missing
// hwnd gives false.
bool SimWindowSystem::IsChildLocked(Hwnd parent, Hwnd hwnd) {
  Window* w = FindLocked(hwnd);
  while (w && w->parent) {
    if (w->parent == IdOf(parent)) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// Disabled if the window or any ancestor has kWsDisabled. The final lookup makes a missing handle
// count as not enabled.
bool SimWindowSystem::EffectivelyEnabledLocked(Hwnd hwnd) {
  for (Window* w = FindLocked(hwnd); w; w = w->parent ? FindLocked(w->parent) : nullptr) {
    if (w->style & kWsDisabled) return false;
  }
  return FindLocked(hwnd) != nullptr;
}

bool SimWindowSystem::EffectivelyVisibleLocked(Hwnd hwnd) {
  for (Window* w = FindLocked(hwnd); w; w = w->parent ? FindLocked(w->parent) : nullptr) {
    if (!(w->style & kWsVisible)) return false;
  }
  return FindLocked(hwnd) != nullptr;
}

// A dialog-style frame takes the configured frame sizes on every side, and a plain border takes 1
// pixel. A full caption then adds captionHeight on top, so frame 3x3 with caption 20 gives {3, 23,
// 3, 3}.
Rect SimWindowSystem::ClientInsetsLocked(const Window& w) {
  const auto& c = st_->config;
  Rect in;
  const bool dialogFrame = (w.style & kWsDlgFrame) ||
                           (w.dialog && (w.style & kDsModalFrame)) || (w.exStyle & 0x1);
  if (dialogFrame) {
    in = Rect{c.dialogFrameWidth, c.dialogFrameHeight, c.dialogFrameWidth, c.dialogFrameHeight};
  } else if (w.style & kWsBorder) {
    in = Rect{1, 1, 1, 1};
  }
  // The equality needs every bit of kWsCaption, not just one of them.
  if ((w.style & kWsCaption) == kWsCaption) in.top += c.captionHeight;
  return in;
}

Point SimWindowSystem::ClientOriginLocked(const Window& w) {
  const Rect r = ScreenRectLocked(w);
  const Rect in = ClientInsetsLocked(w);
  return Point{r.left + in.left, r.top + in.top};
}

// Recursion through ClientOriginLocked adds each ancestor's client origin in turn. A child whose
// parent is missing keeps its parent-relative coordinates.
Rect SimWindowSystem::ScreenRectLocked(const Window& w) {
  Rect r = w.rect;
  if (w.parent) {
    if (Window* p = FindLocked(w.parent)) {
      const Point o = ClientOriginLocked(*p);
      r.left += o.x;
      r.right += o.x;
      r.top += o.y;
      r.bottom += o.y;
    }
  }
  return r;
}

// Preorder: each window comes before its descendants, so walking the list backwards reaches
// children before parents.
void SimWindowSystem::CollectTreeLocked(std::uint32_t id, std::vector<std::uint32_t>* out) {
  Window* w = FindLocked(id);
  if (!w) return;
  out->push_back(id);
  for (std::uint32_t c : w->children) CollectTreeLocked(c, out);
}

// Unlinks the window from its parent's child list or from the Z order. It also clears thread
// focus, activation, owner links, the foreground and open-box entries that name it, drops messages
// posted to it, and frees a dialog's template font.
void SimWindowSystem::RemoveWindowLocked(std::uint32_t id) {
  auto it = st_->windows.find(id);
  if (it == st_->windows.end()) return;
  Window& w = *it->second;
  if (w.parent) {
    if (Window* p = FindLocked(w.parent)) {
      p->children.erase(std::remove(p->children.begin(), p->children.end(), id),
                        p->children.end());
    }
  } else {
    st_->zorder.erase(std::remove(st_->zorder.begin(), st_->zorder.end(), id),
                      st_->zorder.end());
  }
  for (auto& [tid, q] : st_->queues) {
    if (q.focus == id) q.focus = 0;
    if (q.active == id) q.active = 0;
    const Hwnd h = HwndOf(id);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [h](const Msg& m) { return m.hwnd == h; }),
                   q.posted.end());
  }
  for (auto& [oid, other] : st_->windows) {
    if (other->owner == id) other->owner = 0;
  }
  if (st_->foreground == id) st_->foreground = 0;
  st_->openBoxes.erase(std::remove(st_->openBoxes.begin(), st_->openBoxes.end(), id),
                       st_->openBoxes.end());
  if (w.dialog && w.dialog->ownedFont) st_->fonts.erase(IdFromHandle(w.dialog->ownedFont));
  st_->windows.erase(it);
  ChangedLocked();
}

// The hook is copied under the lock and run after the lock is let go, so it can call back into the
// window system without blocking on the non-recursive st_->mu.
void SimWindowSystem::RunTopLevelHook() {
  std::function<void()> hook;
  {
    Lock lk(st_->mu);
    hook = st_->topLevelHook;
  }
  if (hook) hook();
}

void SimWindowSystem::SetTopLevelQueryHook(std::function<void()> hook) {
  Lock lk(st_->mu);
  st_->topLevelHook = std::move(hook);
}

// Names compare without regard to case. A null or empty name fails with kErrorInvalidParameter and
// a duplicate with kErrorClassAlreadyExists; every class registered here is of the User kind.
bool SimWindowSystem::RegisterClass(const WChar* className, WndProc proc) {
  if (!className || !*className) {
    threads_.SetLastError(kErrorInvalidParameter);
    return false;
  }
  Lock lk(st_->mu);
  for (const auto& c : st_->classes) {
    if (EqualsIgnoreCase(c.name, className)) {
      lk.unlock();
      threads_.SetLastError(kErrorClassAlreadyExists);
      return false;
    }
  }
  detail::ClassEntry e;
  e.name = className;
  e.kind = ClassKind::User;
  e.userProc = proc;
  st_->classes.push_back(std::move(e));
  return true;
}

Hwnd SimWindowSystem::CreateWindowEx(std::uint32_t exStyle, const WChar* className,
                                     const WChar* text, std::uint32_t style, int x, int y,
                                     int width, int height, Hwnd parent,
                                     std::uintptr_t idOrMenu, void* param) {
  return CreateWindowInternal(exStyle, className, text, style, x, y, width, height, parent,
                              idOrMenu, param, true);
}

// Works in three phases: checking and inserting the window under the lock, then kWmCreate without
// it, then the optional show and activation.
Hwnd SimWindowSystem::CreateWindowInternal(std::uint32_t exStyle, const WChar* className,
                                           const WChar* text, std::uint32_t style, int x, int y,
                                           int width, int height, Hwnd parent,
                                           std::uintptr_t id, void* param, bool mayActivate) {
  const std::uint32_t me = threads_.CurrentThreadId();
  const std::uint32_t pid = threads_.CurrentProcessId();
  Hwnd hwnd = nullptr;
  ClassKind kind = ClassKind::User;
  {
    Lock lk(st_->mu);
    // The loop keeps the last match. index stays at classes.size() when no class matches.
    std::size_t index = st_->classes.size();
    for (std::size_t i = 0; i < st_->classes.size(); ++i) {
      if (className && EqualsIgnoreCase(st_->classes[i].name, className)) index = i;
    }
    // Each later check overwrites the earlier error, so a child style without a parent is the
    // error reported when several apply.
    std::uint32_t error = 0;
    if (index == st_->classes.size()) error = kErrorCannotFindClass;
    if (parent && !FindLocked(parent)) error = kErrorInvalidWindowHandle;
    if ((style & kWsChild) && !parent) error = kErrorChildWithoutParent;
    if (error) {
      lk.unlock();
      threads_.SetLastError(error);
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    // Ids step by 4 from nextWindowId and are never handed out twice.
    w->id = st_->nextWindowId;
    st_->nextWindowId += 4;
    w->classIndex = index;
    w->className = st_->classes[index].name;
    kind = st_->classes[index].kind;
    w->style = style;
    w->exStyle = exStyle;
    w->text = text ? WString(text) : WString();
    w->rect = Rect{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->tid = me;
    w->pid = pid;
    w->font = nullptr;
    if (style & kWsChild) {
      w->parent = IdOf(parent);
      w->ctrlId = id;
      // A new child goes to the end of its parent's child list, while a new top-level window goes
      // to the front of the Z order.
      FindLocked(parent)->children.push_back(w->id);
    } else {
      // The owner is the root of the given parent, so a popup created with a child as its parent
      // is owned by that child's top-level window.
      w->owner = parent ? IdOf(RootLocked(parent)) : 0;
      st_->zorder.insert(st_->zorder.begin(), w->id);
    }
    switch (kind) {
      case ClassKind::Button:
        w->button = std::make_unique<detail::ButtonState>();
        break;
      case ClassKind::ComboBox:
        w->combo = std::make_unique<detail::ComboState>();
        w->combo->droppedHeight = std::max(height, 0);
        break;
      case ClassKind::Edit:
        w->edit = std::make_unique<detail::EditState>();
        w->edit->text = w->text;
        break;
      default:
        break;
    }
    hwnd = HwndOf(w->id);
    st_->windows[w->id] = std::move(w);
    ChangedLocked();
  }
  // Combo boxes get their size settled before kWmCreate, outside the lock.
  if (kind == ClassKind::ComboBox) ComboResize(hwnd);
  // A create result of -1 destroys the window and fails the call.
  if (CallProc(hwnd, kWmCreate, 0, reinterpret_cast<std::intptr_t>(param)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // Only visible top-level windows get kWmShowWindow here. With mayActivate false the foreground
  // is left alone.
  if ((style & kWsVisible) && !(style & kWsChild) && IsWindow(hwnd)) {
    CallProc(hwnd, kWmShowWindow, 1, 0);
    if (mayActivate) SetForegroundInternal(hwnd);
  }
  // The procedure may have destroyed the window during creation or showing; null is returned then.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// A non-hosted window can only be destroyed by its own thread; hosted windows can be destroyed by
// any thread. A window already being destroyed reports success.
bool SimWindowSystem::DestroyWindow(Hwnd hwnd) {
  const std::uint32_t me = threads_.CurrentThreadId();
  std::vector<std::uint32_t> owned;
  {
    LockedWindow w(*this, hwnd);
    if (!w) return false;
    if (!w->isHosted && w->tid != me) {
      w.unlock();
      threads_.SetLastError(kErrorAccessDenied);
      return false;
    }
    if (w->destroying) return true;
    // Collects the top-level windows this one owns that belong to the same thread; these are
    // destroyed before it.
    for (std::uint32_t id : st_->zorder) {
      Window* o = FindLocked(id);
      if (o && o->owner == IdOf(hwnd) && o->tid == w->tid) owned.push_back(id);
    }
  }
  // Owned windows go first.
  for (std::uint32_t id : owned) DestroyWindow(HwndOf(id));

  std::vector<std::uint32_t> tree;
  bool child = false;
  bool focusInside = false;
  bool wasActive = false;
  std::uint32_t parent = 0;
  {
    // Looked up anew, since destroying the owned windows ran their procedures.
    LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
    if (!w || w->destroying) return true;
    CollectTreeLocked(w->id, &tree);
    // Marking the whole tree first makes re-entrant DestroyWindow calls return true and makes
    // FindWindow skip these windows while kWmDestroy runs.
    for (std::uint32_t id : tree) FindLocked(id)->destroying = true;
    child = w->parent != 0;
    parent = w->parent;
    ThreadQueue& q = QueueLocked(w->tid);
    focusInside = q.focus && (q.focus == w->id || IsChildLocked(hwnd, HwndOf(q.focus)));
    wasActive = q.active == w->id || st_->foreground == w->id;
  }
  // Activation or focus moves away before any kWmDestroy is sent.
  if (!child && wasActive) {
    ActivateOtherWindow(hwnd);
  } else if (child && focusInside) {
    SetFocusInternal(HwndOf(parent));
  }
  for (std::uint32_t id : tree) CallProc(HwndOf(id), kWmDestroy, 0, 0);
  {
    Lock lk(st_->mu);
    // kWmDestroy went parent first in preorder. Removal runs in reverse, so each child is unlinked
    // while its parent still exists.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) RemoveWindowLocked(*it);
  }
  return true;
}

bool SimWindowSystem::IsWindow(Hwnd hwnd) {
  return static_cast<bool>(LockedWindow(*this, hwnd, LockedWindow::OnMiss::Quiet));
}

// Child: its parent. Popup: its owner. Any other top-level window: null.
Hwnd SimWindowSystem::GetParent(Hwnd hwnd) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  if (!w) return nullptr;
  if (w->parent) return HwndOf(w->parent);
  return (w->style & kWsPopup) ? HwndOf(w->owner) : nullptr;
}

Hwnd SimWindowSystem::GetWindow(Hwnd hwnd, std::uint32_t relation) {
  // The first child of the desktop is the front of the Z order. That query and kGwHwndFirst run
  // the top-level hook first.
  const bool fromDesktop = relation == kGwChild && hwnd == GetDesktopWindow();
  if (fromDesktop || relation == kGwHwndFirst) RunTopLevelHook();
  if (fromDesktop) {
    Lock lk(st_->mu);
    return st_->zorder.empty() ? nullptr : HwndOf(st_->zorder.front());
  }
  LockedWindow w(*this, hwnd);
  if (!w) return nullptr;
  if (relation == kGwChild) return w->children.empty() ? nullptr : HwndOf(w->children.front());
  if (relation == kGwOwner) return HwndOf(w->owner);
  // Siblings are the parent's child list for a child, otherwise the Z order.
  const std::vector<std::uint32_t>* siblings = &st_->zorder;
  if (w->parent) siblings = &FindLocked(w->parent)->children;
  if (siblings->empty()) return nullptr;
  auto it = std::find(siblings->begin(), siblings->end(), w->id);
  switch (relation) {
    case kGwHwndFirst:
      return HwndOf(siblings->front());
    case kGwHwndLast:
      return HwndOf(siblings->back());
    case kGwHwndNext:
      return (it == siblings->end() || it + 1 == siblings->end()) ? nullptr : HwndOf(*(it + 1));
    case kGwHwndPrev:
      return (it == siblings->end() || it == siblings->begin()) ? nullptr : HwndOf(*(it - 1));
    default:
      return nullptr;
  }
}

Hwnd SimWindowSystem::GetDesktopWindow() {
  Lock lk(st_->mu);
  return HwndOf(st_->desktop);
}

// Searches direct children only and compares low words, so id 0x10005 finds the control with id 5.
Hwnd SimWindowSystem::GetDlgItem(Hwnd dialog, int id) {
  LockedWindow w(*this, dialog);
  if (!w) return nullptr;
  for (std::uint32_t c : w->children) {
    // Control ids are 16-bit, as in dialog templates.
    if (detail::LoWord(FindLocked(c)->ctrlId) == detail::LoWord(static_cast<std::uintptr_t>(id))) {
      return HwndOf(c);
    }
  }
  w.unlock();
  threads_.SetLastError(kErrorControlIdNotFound);
  return nullptr;
}

// Top-level windows report 0 whatever ctrlId holds.
int SimWindowSystem::GetDlgCtrlID(Hwnd hwnd) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  return (w && w->parent) ? static_cast<int>(w->ctrlId) : 0;
}

// A virtual thread is made when no thread id is given, and kWsChild is stripped. Each entry
// becomes a static child with id i+1. With client width 198, entry 0 gets {4, 4, 194, 20} and
// entry 1 gets {4, 24, 194, 40}.
Hwnd SimWindowSystem::CreateHostedWindow(const HostedWindowParams& params) {
  const std::uint32_t tid =
      params.threadId ? params.threadId : threads_.NewVirtualThread(params.processId);
  Hwnd hwnd;
  {
    Lock lk(st_->mu);
    auto w = std::make_unique<Window>();
    w->id = st_->nextWindowId;
    st_->nextWindowId += 4;
    w->classIndex = 0;  // the simulator's plain class
    w->className = params.className;
    w->text = params.title;
    w->style = params.style & ~kWsChild;
    w->rect = params.rect;
    w->tid = tid;
    w->pid = params.processId;
    w->isHosted = true;
    w->hosted = params.handler;
    // A window that does not take the foreground opens behind the others.
    if (params.activate) {
      st_->zorder.insert(st_->zorder.begin(), w->id);
    } else {
      st_->zorder.push_back(w->id);
    }
    hwnd = HwndOf(w->id);
    // The reference stays valid after the move because the map now owns the same object.
    Window& parent = *w;
    st_->windows[w->id] = std::move(w);
    const Rect in = ClientInsetsLocked(parent);
    const int width = params.rect.right - params.rect.left - in.left - in.right;
    for (std::size_t i = 0; i < params.entries.size(); ++i) {
      constexpr int kPitch = 20;
      constexpr int kHeight = 16;
      auto c = std::make_unique<Window>();
      c->id = st_->nextWindowId;
      st_->nextWindowId += 4;
      // Exact, case-sensitive comparison that keeps the last match. classIndex stays 0 when no
      // class matches.
      for (std::size_t k = 0; k < st_->classes.size(); ++k) {
        if (st_->classes[k].name == WString(kClassStatic)) c->classIndex = k;
      }
      c->className = kClassStatic;
      c->text = params.entries[i];
      c->style = kWsChild | kWsVisible;
      const int top = 4 + static_cast<int>(i) * kPitch;
      c->rect = Rect{4, top, std::max(4, width - 4), top + kHeight};
      c->ctrlId = i + 1;
      c->tid = tid;
      c->pid = params.processId;
      c->isHosted = true;
      c->parent = parent.id;
      parent.children.push_back(c->id);
      st_->windows[c->id] = std::move(c);
    }
    ChangedLocked();
  }
  // The foreground changes only for a window that is both activated and visible.
  if (params.activate && (params.style & kWsVisible)) SetForegroundInternal(hwnd);
  return hwnd;
}

// Removes every top-level window of the process with its whole tree, without sending kWmDestroy or
// any other message.
void SimWindowSystem::DestroyWindowsOfProcess(std::uint32_t processId) {
  bool lostForeground = false;
  {
    Lock lk(st_->mu);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, w] : st_->windows) {
      if (w->pid == processId && !w->parent) CollectTreeLocked(id, &ids);
    }
    // A process with no windows returns without touching activation.
    if (ids.empty()) return;
    lostForeground = std::find(ids.begin(), ids.end(), st_->foreground) != ids.end();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) RemoveWindowLocked(*it);
  }
  // The process ended behind everyone's back: even the calling thread learns of the new
  // activation only when it next retrieves messages.
  if (lostForeground) ActivateOtherWindow(nullptr, true);
}

}  // namespace pd::sim
