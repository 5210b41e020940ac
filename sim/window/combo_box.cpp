// The "combobox" class in drop-down-list style: items, the selection, the drop-down list
// opened and closed by keys, taps and CB_SHOWDROPDOWN, and the parent notifications.
#include <algorithm>

#include "base/text.h"
#include "window/window_state.h"

namespace pd::sim {

namespace {

constexpr std::uint32_t kCbsSort = 0x100;
constexpr std::uint32_t kCbnSetFocus = 3;
constexpr std::uint32_t kCbnKillFocus = 4;
constexpr std::uintptr_t kVkF4 = 0x73;
constexpr std::uintptr_t kVkHome = 0x24;
constexpr std::uintptr_t kVkEnd = 0x23;
constexpr int kBorder = 2;  // pixels of frame above and below the selection field

int AbsFontHeight(const LogFont& lf) { return std::max(1, std::abs(lf.height)); }

}  // namespace

void SimWindowSystem::ComboResize(Hwnd combo) {
  LockedWindow w(*this, combo, LockedWindow::OnMiss::Quiet);
  if (!w || !w->combo) return;
  LogFont lf;
  auto it = st_->fonts.find(IdFromHandle(w->font ? w->font : st_->defaultFont));
  if (it != st_->fonts.end()) lf = it->second;
  const int windowHeight = w->combo->fieldHeight >= 0 ? w->combo->fieldHeight + 2 * kBorder
                                                      : (13 * AbsFontHeight(lf)) / 8;
  // A height above the selection field's is taken as the height of the drop-down list.
  if (w->rect.Height() > windowHeight) w->combo->droppedHeight = w->rect.Height();
  if (w->rect.Height() != windowHeight) {
    w->rect.bottom = w->rect.top + windowHeight;
    ChangedLocked();
  }
}

int SimWindowSystem::ComboItemHeightLocked(const Window& w) {
  if (w.combo->listItemHeight > 0) return w.combo->listItemHeight;
  auto it = st_->fonts.find(IdFromHandle(w.font ? w.font : st_->defaultFont));
  return it != st_->fonts.end() ? AbsFontHeight(it->second) : 12;
}

Rect SimWindowSystem::ComboListRectLocked(const Window& w) {
  if (!w.combo->dropped) return Rect{};
  const Rect field = ScreenRectLocked(w);
  const int itemHeight = ComboItemHeightLocked(w);
  const int rows = std::max<int>(1, static_cast<int>(w.combo->items.size()));
  const int room = w.combo->droppedHeight - field.Height();
  // The list is as high as its items (and its frame) when they fit, else as high as the
  // room it was given, but at least six items high, or one item more than it has when it
  // has fewer than five.
  int height = rows * itemHeight + 2;
  if (height > room) {
    height = rows < 5 ? (rows + 1) * itemHeight : std::max(room, 6 * itemHeight);
  }
  return Rect{field.left, field.bottom, field.right, field.bottom + height};
}

void SimWindowSystem::ComboSelect(Hwnd combo, int index, bool notify) {
  {
    LockedWindow w(*this, combo, LockedWindow::OnMiss::Quiet);
    if (!w || !w->combo) return;
    if (index < 0 || index >= static_cast<int>(w->combo->items.size())) return;
    if (w->combo->cursel == index) return;
    w->combo->cursel = index;
    ChangedLocked();
  }
  if (notify) NotifyParent(combo, kCbnSelChange);
}

void SimWindowSystem::ComboDropDown(Hwnd combo) {
  LockedWindow w(*this, combo, LockedWindow::OnMiss::Quiet);
  if (!w || !w->combo || w->combo->dropped) return;
  w.unlock();
  NotifyParent(combo, kCbnDropDown);
  if (!w.relock()) return;
  w->combo->dropped = true;
  ChangedLocked();
}

void SimWindowSystem::ComboRollUp(Hwnd combo, bool ok) {
  LockedWindow w(*this, combo, LockedWindow::OnMiss::Quiet);
  if (!w || !w->combo || !w->combo->dropped) return;
  w.unlock();
  NotifyParent(combo, ok ? kCbnSelEndOk : kCbnSelEndCancel);
  if (!w.relock() || !w->combo->dropped) return;
  w->combo->dropped = false;
  ChangedLocked();
  w.unlock();
  NotifyParent(combo, kCbnCloseUp);
}

std::intptr_t SimWindowSystem::ComboProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  if (!w || !w->combo) {
    w.unlock();
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  auto& c = *w->combo;
  // Opens the list, or closes it taking the selection when it was open.
  auto toggleList = [this, hwnd](bool dropped) {
    if (dropped) {
      ComboRollUp(hwnd, true);
    } else {
      ComboDropDown(hwnd);
    }
    return 0;
  };
  const int count = static_cast<int>(c.items.size());
  const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
  switch (msg) {
    case kWmGetDlgCode: {
      std::intptr_t code = kDlgcWantArrows | kDlgcWantChars;
      const auto* m = reinterpret_cast<const Msg*>(lParam);
      if (m && m->message == kWmKeyDown && c.dropped &&
          (m->wParam == kVkReturn || m->wParam == kVkEscape)) {
        code |= kDlgcWantMessage;
      }
      return code;
    }
    case kWmSetFont:
      w->font = reinterpret_cast<HFont>(wParam);
      w.unlock();
      ComboResize(hwnd);
      return 0;
    case kWmGetFont:
      return reinterpret_cast<std::intptr_t>(w->font);
    case kWmSize:
      w.unlock();
      ComboResize(hwnd);
      return 0;
    case kCbAddString:
    case kCbInsertString: {
      const auto* text = reinterpret_cast<const WChar*>(lParam);
      WString item = text ? WString(text) : WString();
      int at;
      if (msg == kCbInsertString) {
        if (index > count || index < -1) return kCbErr;
        at = index == -1 ? count : index;
      } else if (w->style & kCbsSort) {
        at = 0;
        while (at < count && ToUpper(c.items[static_cast<std::size_t>(at)]) <= ToUpper(item)) ++at;
      } else {
        at = count;
      }
      c.items.insert(c.items.begin() + at, std::move(item));
      if (c.cursel >= at) ++c.cursel;
      ChangedLocked();
      return at;
    }
    case kCbDeleteString:
      if (index < 0 || index >= count) return kCbErr;
      c.items.erase(c.items.begin() + index);
      if (c.cursel == index) {
        c.cursel = -1;
      } else if (c.cursel > index) {
        --c.cursel;
      }
      ChangedLocked();
      return count - 1;
    case kCbResetContent:
      c.items.clear();
      c.cursel = -1;
      ChangedLocked();
      return 0;
    case kCbSetCurSel:
      if (index < 0 || index >= count) {
        c.cursel = -1;
        ChangedLocked();
        return kCbErr;
      }
      c.cursel = index;
      ChangedLocked();
      return index;
    case kCbGetCurSel:
      return c.cursel;
    case kCbGetCount:
      return count;
    case kCbGetLbText: {
      auto* out = reinterpret_cast<WString*>(lParam);
      if (index < 0 || index >= count || !out) return kCbErr;
      *out = c.items[static_cast<std::size_t>(index)];
      return static_cast<std::intptr_t>(out->size());
    }
    case kCbGetLbTextLen:
      if (index < 0 || index >= count) return kCbErr;
      return static_cast<std::intptr_t>(c.items[static_cast<std::size_t>(index)].size());
    case kCbShowDropDown:
      w.unlock();
      if (wParam) {
        ComboDropDown(hwnd);
      } else {
        ComboRollUp(hwnd, false);
      }
      return 1;
    case kCbGetDroppedState:
      return c.dropped ? 1 : 0;
    case kCbGetDroppedControlRect: {
      // The box's top-left corner, the list's width and the height the list was given.
      auto* out = reinterpret_cast<Rect*>(lParam);
      if (out == nullptr) return kCbErr;
      const Rect field = ScreenRectLocked(*w);
      const int listHeight = std::max(0, c.droppedHeight - field.Height());
      *out = Rect{field.left, field.top, field.right, field.top + listHeight};
      return 1;
    }
    case kCbSetItemHeight:
      if (lParam <= 0 || lParam > 255) return kCbErr;
      if (index == -1) {
        c.fieldHeight = static_cast<int>(lParam);
        w.unlock();
        ComboResize(hwnd);
      } else {
        c.listItemHeight = static_cast<int>(lParam);
        ChangedLocked();
      }
      return 0;
    case kCbGetItemHeight: {
      LogFont lf;
      auto it = st_->fonts.find(IdFromHandle(w->font ? w->font : st_->defaultFont));
      if (it != st_->fonts.end()) lf = it->second;
      if (index == -1) {
        return c.fieldHeight >= 0 ? c.fieldHeight
                                  : (13 * AbsFontHeight(lf)) / 8 - 2 * kBorder;
      }
      return ComboItemHeightLocked(*w);
    }
    case kCbGetEditSel:
      return 0;
    case kWmGetText: {
      auto* buffer = reinterpret_cast<WChar*>(lParam);
      if (!buffer || wParam == 0) return 0;
      const WString text = c.cursel >= 0 ? c.items[static_cast<std::size_t>(c.cursel)] : WString();
      const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
      std::copy_n(text.data(), n, buffer);
      buffer[n] = u'\0';
      return static_cast<std::intptr_t>(n);
    }
    case kWmGetTextLength:
      return c.cursel >= 0 ? static_cast<std::intptr_t>(c.items[static_cast<std::size_t>(c.cursel)].size()) : 0;
    case kWmSetText: {
      const auto* text = reinterpret_cast<const WChar*>(lParam);
      for (int i = 0; i < count; ++i) {
        if (EqualsIgnoreCase(c.items[static_cast<std::size_t>(i)], text ? text : u"")) {
          c.cursel = i;
          ChangedLocked();
          return 1;
        }
      }
      return kCbErr;
    }
    case kWmLButtonDown: {
      const bool dropped = c.dropped;
      w.unlock();
      SetFocusInternal(hwnd);
      return toggleList(dropped);
    }
    case kSimComboListClick:
      if (!c.dropped) return 0;
      w.unlock();
      ComboSelect(hwnd, index, true);
      ComboRollUp(hwnd, true);
      return 0;
    case kWmSysKeyDown:
      if (wParam == kVkUp || wParam == kVkDown) {
        const bool dropped = c.dropped;
        w.unlock();
        return toggleList(dropped);
      }
      w.unlock();
      return DefWindowProc(hwnd, msg, wParam, lParam);
    case kWmKeyDown: {
      const bool dropped = c.dropped;
      int target = c.cursel;
      switch (wParam) {
        case kVkF4:
          w.unlock();
          return toggleList(dropped);
        case kVkReturn:
          w.unlock();
          ComboRollUp(hwnd, true);
          return 0;
        case kVkEscape:
          w.unlock();
          ComboRollUp(hwnd, false);
          return 0;
        case kVkUp:
        case kVkLeft:
          target = c.cursel < 0 ? 0 : std::max(0, c.cursel - 1);
          break;
        case kVkDown:
        case kVkRight:
          target = c.cursel < 0 ? 0 : std::min(count - 1, c.cursel + 1);
          break;
        case kVkHome:
          target = 0;
          break;
        case kVkEnd:
          target = count - 1;
          break;
        default:
          return 0;
      }
      w.unlock();
      if (target >= 0) ComboSelect(hwnd, target, true);
      return 0;
    }
    case kWmChar: {
      if (wParam < 0x20 || count == 0) return 0;
      const WChar typed = FoldCase(static_cast<WChar>(wParam));
      int found = -1;
      for (int k = 1; k <= count; ++k) {
        const int i = (std::max(c.cursel, -1) + k + count) % count;
        const auto& item = c.items[static_cast<std::size_t>(i)];
        if (!item.empty() && FoldCase(item[0]) == typed) {
          found = i;
          break;
        }
      }
      w.unlock();
      if (found >= 0) ComboSelect(hwnd, found, true);
      return 0;
    }
    case kWmSetFocus:
      w.unlock();
      NotifyParent(hwnd, kCbnSetFocus);
      return 0;
    case kWmKillFocus:
      w.unlock();
      ComboRollUp(hwnd, false);
      NotifyParent(hwnd, kCbnKillFocus);
      return 0;
    case kWmEnable:
      ChangedLocked();
      if (!wParam && c.dropped) {
        w.unlock();
        ComboRollUp(hwnd, false);
      }
      return 0;
    default:
      w.unlock();
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace pd::sim
