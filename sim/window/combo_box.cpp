// The "combobox" class in drop-down-list style: items, the selection, the drop-down list
// opened and closed by keys, taps and CB_SHOWDROPDOWN, and the parent notifications.
#include <algorithm>

#include "base/text.h"
#include "window/window_state.h"

namespace pd::sim {

namespace {

// With this style bit set, AddString inserts in case-insensitive order instead of appending.
constexpr std::uint32_t kCbsSort = 0x100;
// These notifications are sent to the parent by the focus handlers, SetFocus and KillFocus.
constexpr std::uint32_t kCbnSetFocus = 3;
constexpr std::uint32_t kCbnKillFocus = 4;
constexpr std::uintptr_t kVkF4 = 0x73;
constexpr std::uintptr_t kVkHome = 0x24;
constexpr std::uintptr_t kVkEnd = 0x23;
constexpr int kBorder = 2;  // pixels of frame above and below the selection field

// Negative heights count by their size, and a zero height becomes 1.
int AbsFontHeight(const LogFont& lf) { return std::max(1, std::abs(lf.height)); }

}  // namespace

// The box is cut to the height of the selection field: fieldHeight plus the frame, or else 13/8 of
// the font height. For example, fieldHeight 20 gives 24, and no fieldHeight with a font height of
// -16 gives 26. A box created 200 high keeps droppedHeight 200 and is cut to 26.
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

// The list item height is the explicit one from kCbSetItemHeight, or else the font height, or 12
// when the font is not found.
int SimWindowSystem::ComboItemHeightLocked(const Window& w) {
  if (w.combo->listItemHeight > 0) return w.combo->listItemHeight;
  auto it = st_->fonts.find(IdFromHandle(w.font ? w.font : st_->defaultFont));
  return it != st_->fonts.end() ? AbsFontHeight(it->second) : 12;
}

// A closed box returns an empty rect. An empty list is counted as one row, and room is the list
// space left under the field.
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
  // Worked examples with itemHeight 16: 3 items give 50, which fits a room of 100. 10 items give
  // 162, over a room of 100, so the height is max(100, 96) = 100. 3 items in a room of 30 give 4 *
  // 16 = 64.
  if (height > room) {
    height = rows < 5 ? (rows + 1) * itemHeight : std::max(room, 6 * itemHeight);
  }
  return Rect{field.left, field.bottom, field.right, field.bottom + height};
}

// An out-of-range index, or the current selection again, changes nothing and sends no
// kCbnSelChange. The notification is sent after the lock is released.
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

// kCbnDropDown goes out before the list opens and with the lock released. If the window is gone
// after the notification, relock fails and nothing opens. A list that is already open sends
// nothing.
void SimWindowSystem::ComboDropDown(Hwnd combo) {
  LockedWindow w(*this, combo, LockedWindow::OnMiss::Quiet);
  if (!w || !w->combo || w->combo->dropped) return;
  w.unlock();
  NotifyParent(combo, kCbnDropDown);
  if (!w.relock()) return;
  w->combo->dropped = true;
  ChangedLocked();
}

// The end-of-selection notification is sent first. If the handler already closed the list, dropped
// is rechecked and this call stops without a second kCbnCloseUp. Otherwise the list closes, and
// kCbnCloseUp is sent unlocked.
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

namespace detail {

// One message to a combo box: the window, locked by the procedure, and its combo state. The
// procedure looks both up once and hands them to one helper per message, the way Wine's
// combo procedure hands each helper its HEADCOMBO. A helper that sends or notifies lets the
// lock go first and touches the window no more.
class ComboControl {
 public:
  // c_ binds to *w->combo here, so the caller must have checked that w->combo is set, as ComboProc
  // does.
  ComboControl(SimWindowSystem& ws, Hwnd hwnd, LockedWindow& w)
      : ws_(ws), hwnd_(hwnd), w_(w), c_(*w->combo) {}

  std::intptr_t GetDlgCode(const Msg* message) const;
  std::intptr_t SetFont(HFont font);
  std::intptr_t GetFont() const { return reinterpret_cast<std::intptr_t>(w_->font); }
  std::intptr_t Size();
  std::intptr_t AddString(const WChar* text);
  std::intptr_t InsertString(int index, const WChar* text);
  std::intptr_t DeleteString(int index);
  std::intptr_t ResetContent();
  std::intptr_t SetCurSel(int index);
  std::intptr_t GetCurSel() const { return c_.cursel; }
  std::intptr_t GetCount() const { return Count(); }
  std::intptr_t GetLbText(int index, WString* out) const;
  std::intptr_t GetLbTextLen(int index) const;
  std::intptr_t ShowDropDown(bool show);
  std::intptr_t GetDroppedState() const { return c_.dropped ? 1 : 0; }
  std::intptr_t GetDroppedControlRect(Rect* out) const;
  std::intptr_t SetItemHeight(int index, std::intptr_t height);
  std::intptr_t GetItemHeight(int index) const;
  std::intptr_t GetText(std::uintptr_t size, WChar* buffer) const;
  std::intptr_t GetTextLength() const;
  std::intptr_t SetText(const WChar* text);
  std::intptr_t LButtonDown();
  std::intptr_t ListClick(int index);
  std::intptr_t SysKeyDown(std::uintptr_t vk, std::intptr_t lParam);
  std::intptr_t KeyDown(std::uintptr_t vk);
  std::intptr_t Char(std::uintptr_t ch);
  std::intptr_t SetFocus();
  std::intptr_t KillFocus();
  std::intptr_t Enable(bool enabled);

 private:
  int Count() const { return static_cast<int>(c_.items.size()); }
  bool ValidIndex(int index) const { return index >= 0 && index < Count(); }
  const WString& Item(int index) const { return c_.items[static_cast<std::size_t>(index)]; }
  LogFont FontLocked() const;
  std::intptr_t InsertAt(int at, WString item);
  // Opens the list, or closes it taking the selection when it was open.
  std::intptr_t ToggleList();

  SimWindowSystem& ws_;
  const Hwnd hwnd_;
  // This is a reference to the procedure's own LockedWindow, so unlocking it here releases the
  // lock held by ComboProc.
  LockedWindow& w_;
  ComboState& c_;
};

// message may be null, which gives just the arrow and character codes.
std::intptr_t ComboControl::GetDlgCode(const Msg* message) const {
  std::intptr_t code = kDlgcWantArrows | kDlgcWantChars;
  // Enter and Escape close an open list rather than the dialog.
  if (message && message->message == kWmKeyDown && c_.dropped &&
      (message->wParam == kVkReturn || message->wParam == kVkEscape)) {
    code |= kDlgcWantMessage;
  }
  return code;
}

// The font is stored under the lock, and the lock is released before ComboResize, which locks the
// window itself.
std::intptr_t ComboControl::SetFont(HFont font) {
  w_->font = font;
  w_.unlock();
  ws_.ComboResize(hwnd_);
  return 0;
}

std::intptr_t ComboControl::Size() {
  w_.unlock();
  ws_.ComboResize(hwnd_);
  return 0;
}

// A selection at or after the insert point shifts down by one; for example, cursel 2 with an
// insert at 1 gives 3. A cursel of -1 never moves. The return value is the new item's index.
std::intptr_t ComboControl::InsertAt(int at, WString item) {
  c_.items.insert(c_.items.begin() + at, std::move(item));
  if (c_.cursel >= at) ++c_.cursel;
  ws_.ChangedLocked();
  return at;
}

// A null text adds an empty item. In sorted style the new item goes after every item that compares
// equal; for example, adding "banana" to ["apple", "Banana"] lands at index 2.
std::intptr_t ComboControl::AddString(const WChar* text) {
  WString item = text ? WString(text) : WString();
  int at = Count();
  if (w_->style & kCbsSort) {
    at = 0;
    while (at < Count() && ToUpper(Item(at)) <= ToUpper(item)) ++at;
  }
  return InsertAt(at, std::move(item));
}

// An index of -1, or one equal to Count(), appends; an index below -1 or past the end returns
// kCbErr.
std::intptr_t ComboControl::InsertString(int index, const WChar* text) {
  if (index > Count() || index < -1) return kCbErr;
  return InsertAt(index == -1 ? Count() : index, text ? WString(text) : WString());
}

// Deleting the selected item clears the selection; deleting an item before it moves the selection
// up one. The return value is the number of items left.
std::intptr_t ComboControl::DeleteString(int index) {
  if (!ValidIndex(index)) return kCbErr;
  c_.items.erase(c_.items.begin() + index);
  if (c_.cursel == index) {
    c_.cursel = -1;
  } else if (c_.cursel > index) {
    --c_.cursel;
  }
  ws_.ChangedLocked();
  return Count();
}

std::intptr_t ComboControl::ResetContent() {
  c_.items.clear();
  c_.cursel = -1;
  ws_.ChangedLocked();
  return 0;
}

// Any out-of-range index, -1 included, clears the selection and returns kCbErr. No kCbnSelChange
// is sent.
std::intptr_t ComboControl::SetCurSel(int index) {
  const bool valid = ValidIndex(index);
  c_.cursel = valid ? index : -1;
  ws_.ChangedLocked();
  return valid ? index : kCbErr;
}

// out is a string object, not a character buffer; the item's length is returned.
std::intptr_t ComboControl::GetLbText(int index, WString* out) const {
  if (!ValidIndex(index) || !out) return kCbErr;
  *out = Item(index);
  return static_cast<std::intptr_t>(out->size());
}

std::intptr_t ComboControl::GetLbTextLen(int index) const {
  if (!ValidIndex(index)) return kCbErr;
  return static_cast<std::intptr_t>(Item(index).size());
}

// The return value is 1 in both cases, and hiding closes the list as a cancel.
std::intptr_t ComboControl::ShowDropDown(bool show) {
  w_.unlock();
  if (show) {
    ws_.ComboDropDown(hwnd_);
  } else {
    ws_.ComboRollUp(hwnd_, false);
  }
  return 1;
}

std::intptr_t ComboControl::GetDroppedControlRect(Rect* out) const {
  // The box's top-left corner, the list's width and the height the list was given.
  if (out == nullptr) return kCbErr;
  const Rect field = ws_.ScreenRectLocked(*w_);
  // For example, a droppedHeight of 200 with a 26-pixel field gives 174. A box never created
  // taller than its field gives 0.
  const int listHeight = std::max(0, c_.droppedHeight - field.Height());
  *out = Rect{field.left, field.top, field.right, field.top + listHeight};
  return 1;
}

// Heights must be 1 to 255. Any index other than -1 sets one height shared by all list items.
std::intptr_t ComboControl::SetItemHeight(int index, std::intptr_t height) {
  if (height <= 0 || height > 255) return kCbErr;
  if (index == -1) {
    // The selection field: the box takes its new height.
    c_.fieldHeight = static_cast<int>(height);
    w_.unlock();
    ws_.ComboResize(hwnd_);
  } else {
    c_.listItemHeight = static_cast<int>(height);
    ws_.ChangedLocked();
  }
  return 0;
}

// The same font lookup as ComboResize, falling back to a default LogFont when the font is not
// found.
LogFont ComboControl::FontLocked() const {
  LogFont lf;
  auto it = ws_.st_->fonts.find(IdFromHandle(w_->font ? w_->font : ws_.st_->defaultFont));
  if (it != ws_.st_->fonts.end()) lf = it->second;
  return lf;
}

// For the field, this is the inverse of ComboResize and leaves out the frame; for example, a font
// height of 16 gives 26 - 4 = 22.
std::intptr_t ComboControl::GetItemHeight(int index) const {
  if (index != -1) return ws_.ComboItemHeightLocked(*w_);
  return c_.fieldHeight >= 0 ? c_.fieldHeight
                             : (13 * AbsFontHeight(FontLocked())) / 8 - 2 * kBorder;
}

// The text is the selected item, cut to size - 1 characters plus a terminator; for example, size 4
// with "Hello" copies "Hel" and returns 3.
std::intptr_t ComboControl::GetText(std::uintptr_t size, WChar* buffer) const {
  if (!buffer || size == 0) return 0;
  const WString text = c_.cursel >= 0 ? Item(c_.cursel) : WString();
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = u'\0';
  return static_cast<std::intptr_t>(n);
}

std::intptr_t ComboControl::GetTextLength() const {
  return c_.cursel >= 0 ? static_cast<std::intptr_t>(Item(c_.cursel).size()) : 0;
}

// With no match, the selection stays as it was and kCbErr is returned. No kCbnSelChange is sent in
// either case.
std::intptr_t ComboControl::SetText(const WChar* text) {
  // Selects the first item of that text, ignoring case.
  for (int i = 0; i < Count(); ++i) {
    if (EqualsIgnoreCase(Item(i), text ? text : u"")) {
      c_.cursel = i;
      ws_.ChangedLocked();
      return 1;
    }
  }
  return kCbErr;
}

// The dropped state is read before the lock is released, since c_ is not touched afterwards.
std::intptr_t ComboControl::ToggleList() {
  const bool dropped = c_.dropped;
  w_.unlock();
  if (dropped) {
    ws_.ComboRollUp(hwnd_, true);
  } else {
    ws_.ComboDropDown(hwnd_);
  }
  return 0;
}

// The focus is set first, so the parent gets kCbnSetFocus before kCbnDropDown.
std::intptr_t ComboControl::LButtonDown() {
  const bool dropped = c_.dropped;
  w_.unlock();
  ws_.SetFocusInternal(hwnd_);
  if (dropped) {
    ws_.ComboRollUp(hwnd_, true);
  } else {
    ws_.ComboDropDown(hwnd_);
  }
  return 0;
}

// A click is ignored while the list is closed. Otherwise the selection changes with its
// notification, then the list closes as an accept.
std::intptr_t ComboControl::ListClick(int index) {
  if (!c_.dropped) return 0;
  w_.unlock();
  ws_.ComboSelect(hwnd_, index, true);
  ws_.ComboRollUp(hwnd_, true);
  return 0;
}

std::intptr_t ComboControl::SysKeyDown(std::uintptr_t vk, std::intptr_t lParam) {
  // Alt+Up and Alt+Down open and close the list; other system keys are the default's.
  if (vk == kVkUp || vk == kVkDown) return ToggleList();
  w_.unlock();
  return ws_.DefWindowProc(hwnd_, kWmSysKeyDown, vk, lParam);
}

// Return and Escape close the list as an accept or a cancel; on a closed list ComboRollUp does
// nothing. The arrows clamp at the ends, and with no selection both directions go to item 0. On an
// empty list the target is rejected by ComboSelect or skipped as -1.
std::intptr_t ComboControl::KeyDown(std::uintptr_t vk) {
  int target = c_.cursel;
  switch (vk) {
    case kVkF4:
      return ToggleList();
    case kVkReturn:
      w_.unlock();
      ws_.ComboRollUp(hwnd_, true);
      return 0;
    case kVkEscape:
      w_.unlock();
      ws_.ComboRollUp(hwnd_, false);
      return 0;
    case kVkUp:
    case kVkLeft:
      target = c_.cursel < 0 ? 0 : std::max(0, c_.cursel - 1);
      break;
    case kVkDown:
    case kVkRight:
      target = c_.cursel < 0 ? 0 : std::min(Count() - 1, c_.cursel + 1);
      break;
    case kVkHome:
      target = 0;
      break;
    case kVkEnd:
      target = Count() - 1;
      break;
    default:
      return 0;
  }
  w_.unlock();
  if (target >= 0) ws_.ComboSelect(hwnd_, target, true);
  return 0;
}

std::intptr_t ComboControl::Char(std::uintptr_t ch) {
  // The next item after the selection, round the end, whose first letter is the one typed.
  const int count = Count();
  // Control characters below 0x20 are ignored, and so is any key on an empty list.
  if (ch < 0x20 || count == 0) return 0;
  const WChar typed = FoldCase(static_cast<WChar>(ch));
  int found = -1;
  for (int k = 1; k <= count; ++k) {
    // The scan starts just after the selection and wraps round the end; for example, count 4 with
    // cursel 2 tries 3, 0, 1, 2. With no selection it starts at 0.
    const int i = (std::max(c_.cursel, -1) + k + count) % count;
    const WString& item = Item(i);
    if (!item.empty() && FoldCase(item[0]) == typed) {
      found = i;
      break;
    }
  }
  w_.unlock();
  if (found >= 0) ws_.ComboSelect(hwnd_, found, true);
  return 0;
}

std::intptr_t ComboControl::SetFocus() {
  w_.unlock();
  ws_.NotifyParent(hwnd_, kCbnSetFocus);
  return 0;
}

// The open list closes as a cancel before the parent hears kCbnKillFocus.
std::intptr_t ComboControl::KillFocus() {
  w_.unlock();
  ws_.ComboRollUp(hwnd_, false);
  ws_.NotifyParent(hwnd_, kCbnKillFocus);
  return 0;
}

// The change is recorded under the lock; disabling the box also closes an open list as a cancel.
std::intptr_t ComboControl::Enable(bool enabled) {
  ws_.ChangedLocked();
  if (!enabled && c_.dropped) {
    w_.unlock();
    ws_.ComboRollUp(hwnd_, false);
  }
  return 0;
}

}  // namespace detail

// The window is locked once here. Each helper either returns with the lock still held, for w's
// destructor to release, or releases it before sending.
std::intptr_t SimWindowSystem::ComboProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  if (!w || !w->combo) {
    w.unlock();
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  detail::ComboControl combo(*this, hwnd, w);
  // wParam is read as signed, so an index of -1 stays -1.
  const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
  switch (msg) {
    case kWmGetDlgCode: return combo.GetDlgCode(reinterpret_cast<const Msg*>(lParam));
    case kWmSetFont: return combo.SetFont(reinterpret_cast<HFont>(wParam));
    case kWmGetFont: return combo.GetFont();
    case kWmSize: return combo.Size();
    case kCbAddString: return combo.AddString(reinterpret_cast<const WChar*>(lParam));
    case kCbInsertString: return combo.InsertString(index, reinterpret_cast<const WChar*>(lParam));
    case kCbDeleteString: return combo.DeleteString(index);
    case kCbResetContent: return combo.ResetContent();
    case kCbSetCurSel: return combo.SetCurSel(index);
    case kCbGetCurSel: return combo.GetCurSel();
    case kCbGetCount: return combo.GetCount();
    case kCbGetLbText: return combo.GetLbText(index, reinterpret_cast<WString*>(lParam));
    case kCbGetLbTextLen: return combo.GetLbTextLen(index);
    case kCbShowDropDown: return combo.ShowDropDown(wParam != 0);
    case kCbGetDroppedState: return combo.GetDroppedState();
    case kCbGetDroppedControlRect:
      return combo.GetDroppedControlRect(reinterpret_cast<Rect*>(lParam));
    case kCbSetItemHeight: return combo.SetItemHeight(index, lParam);
    case kCbGetItemHeight: return combo.GetItemHeight(index);
    case kCbGetEditSel: return 0;  // no edit field in drop-down-list style
    case kWmGetText: return combo.GetText(wParam, reinterpret_cast<WChar*>(lParam));
    case kWmGetTextLength: return combo.GetTextLength();
    case kWmSetText: return combo.SetText(reinterpret_cast<const WChar*>(lParam));
    case kWmLButtonDown: return combo.LButtonDown();
    // The clicked list row arrives in wParam.
    case kSimComboListClick: return combo.ListClick(index);
    case kWmSysKeyDown: return combo.SysKeyDown(wParam, lParam);
    case kWmKeyDown: return combo.KeyDown(wParam);
    case kWmChar: return combo.Char(wParam);
    case kWmSetFocus: return combo.SetFocus();
    case kWmKillFocus: return combo.KillFocus();
    case kWmEnable: return combo.Enable(wParam != 0);
    default:
      w.unlock();
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace pd::sim
