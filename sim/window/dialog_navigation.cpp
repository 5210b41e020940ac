// Default dialog keyboard navigation: IsDialogMessage, the tab order and control groups.
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

namespace {
// Handled like Escape.
constexpr std::uintptr_t kVkCancel = 0x03;
}  // namespace

// Steps through the dialog's children in order, wrapping, to the next visible, enabled tab stop.
// An unknown or null control starts from the first (or, going back, the last) such child. If no
// other candidate exists the control itself comes back, even if it is not a candidate.
Hwnd SimWindowSystem::GetNextDlgTabItem(Hwnd dialog, Hwnd control, bool previous) {
  LockedWindow d(*this, dialog, LockedWindow::OnMiss::Quiet);
  if (!d) return nullptr;
  const auto& kids = d->children;
  auto candidate = [&](std::uint32_t id) {
    Window* w = FindLocked(id);
    return w && (w->style & kWsTabStop) && (w->style & kWsVisible) && !(w->style & kWsDisabled);
  };
  const auto n = static_cast<long>(kids.size());
  if (n == 0) return nullptr;
  long start;
  auto it = std::find(kids.begin(), kids.end(), IdOf(control));
  if (!control || it == kids.end()) {
    // No starting control: the first (or, going back, the last) tab stop.
    for (long k = 0; k < n; ++k) {
      const long i = previous ? n - 1 - k : k;
      if (candidate(kids[static_cast<std::size_t>(i)])) return HwndOf(kids[static_cast<std::size_t>(i)]);
    }
    return nullptr;
  }
  start = it - kids.begin();
  for (long k = 1; k <= n; ++k) {
    // The double modulo keeps backward steps non-negative: with n = 4 and start 0, k = 1 going
    // back gives ((-1 % 4) + 4) % 4 = 3.
    const long i = ((start + (previous ? -k : k)) % n + n) % n;
    // This is reached only at k == n, after a full circuit.
    if (i == start) break;
    if (candidate(kids[static_cast<std::size_t>(i)])) return HwndOf(kids[static_cast<std::size_t>(i)]);
  }
  return control;
}

// Moves within the control's group, wrapping, to the next visible, enabled child; tab stops are
// not required. With no known control, going back gives null, and going forward gives the first
// usable child of the whole dialog.
Hwnd SimWindowSystem::NextGroupItem(Hwnd dialog, Hwnd control, bool previous) {
  LockedWindow d(*this, dialog, LockedWindow::OnMiss::Quiet);
  if (!d || d->children.empty()) return nullptr;
  const auto& kids = d->children;
  auto usable = [&](std::size_t i) {
    Window* w = FindLocked(kids[i]);
    return w && (w->style & kWsVisible) && !(w->style & kWsDisabled);
  };
  auto it = std::find(kids.begin(), kids.end(), IdOf(control));
  if (!control || it == kids.end()) {
    if (previous) return nullptr;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (usable(i)) return HwndOf(kids[i]);
    }
    return nullptr;
  }
  // The group runs from a control with WS_GROUP up to the next one.
  const std::size_t at = static_cast<std::size_t>(it - kids.begin());
  std::size_t first = at;
  while (first > 0 && !(FindLocked(kids[first])->style & kWsGroup)) --first;
  std::size_t end = at + 1;
  while (end < kids.size() && !(FindLocked(kids[end])->style & kWsGroup)) ++end;
  const std::size_t size = end - first;
  for (std::size_t k = 1; k < size; ++k) {
    // Example: group from index 2 to 4 (first 2, end 5, size 3) with `at` = 4: forward, k = 1
    // gives (2 + 1) % 3 = 0, which is index 2; backward gives (2 + 3 - 1) % 3 = 1, which is index
    // 3.
    const std::size_t offset = previous ? (at - first + size - k) % size : (at - first + k) % size;
    if (usable(first + offset)) return HwndOf(kids[first + offset]);
  }
  return control;
}

// Falls back to a group item when the dialog has no tab stop.
Hwnd SimWindowSystem::FirstTabOrGroupItem(Hwnd dialog) {
  Hwnd h = GetNextDlgTabItem(dialog, nullptr, false);
  return h ? h : NextGroupItem(dialog, nullptr, false);
}

// Returns false only for messages outside the dialog and its descendants. Every other message is
// consumed here, either handled as navigation or translated and dispatched, so a true result means
// the caller must not dispatch it again.
bool SimWindowSystem::IsDialogMessage(Hwnd dialog, Msg* msg) {
  if (!msg || !dialog) return false;
  {
    LockedWindow d(*this, dialog, LockedWindow::OnMiss::Quiet);
    if (!d || !FindLocked(msg->hwnd)) return false;
    if (msg->hwnd != dialog && !IsChildLocked(dialog, msg->hwnd)) return false;
  }
  const auto msgParam = reinterpret_cast<std::intptr_t>(msg);
  switch (msg->message) {
    case kWmKeyDown: {
      const auto code = static_cast<std::uint32_t>(
          SendMessage(msg->hwnd, kWmGetDlgCode, msg->wParam, msgParam));
      // A control asking for this message gets it through the normal dispatch at the end.
      if (code & kDlgcWantMessage) break;
      switch (msg->wParam) {
        case kVkTab:
          if (!(code & kDlgcWantTab)) {
            // The high bit of the key state means Shift is held.
            const bool back = GetKeyState(kVkShift) & 0x8000;
            SendMessage(dialog, kWmNextDlgCtl, back ? 1 : 0, 0);
            return true;
          }
          break;
        case kVkLeft:
        case kVkUp:
        case kVkRight:
        case kVkDown:
          if (!(code & kDlgcWantArrows)) {
            const bool back = msg->wParam == kVkLeft || msg->wParam == kVkUp;
            Hwnd next = NextGroupItem(dialog, msg->hwnd, back);
            // Only an exact radio-button code moves focus directly; an auto radio button that is
            // not checked gets clicked, which checks it.
            if (next && SendMessage(next, kWmGetDlgCode, msg->wParam, msgParam) ==
                            (kDlgcButton | kDlgcRadioButton)) {
              SetFocusInternal(next);
              if ((GetWindowLong(next, kGwlStyle) & kBsTypeMask) == kBsAutoRadioButton &&
                  SendMessage(next, kBmGetCheck, 0, 0) != kBstChecked) {
                SendMessage(next, kBmClick, 1, 0);
              }
            } else {
              // Anything else goes to kWmNextDlgCtl as a handle (lParam 1); a null `next` then
              // moves nothing.
              SendMessage(dialog, kWmNextDlgCtl, reinterpret_cast<std::uintptr_t>(next), 1);
            }
            return true;
          }
          break;
        case kVkCancel:
        case kVkEscape:
          // The Cancel command is sent even when the Cancel control is missing or disabled, unlike
          // kWmClose.
          SendMessage(dialog, kWmCommand, kIdCancel,
                      reinterpret_cast<std::intptr_t>(GetDlgItem(dialog, kIdCancel)));
          return true;
        case kVkReturn: {
          Hwnd focus = GetFocus();
          const auto focusCode =
              focus ? static_cast<std::uint32_t>(SendMessage(focus, kWmGetDlgCode, 0, 0)) : 0;
          // A focused default push button inside the dialog fires its own identifier.
          if (focus && IsChild(dialog, focus) && (focusCode & kDlgcDefPushButton)) {
            // The focused default button (a push button reached through the dialog's
            // navigation is the default while it has the focus).
            SendMessage(dialog, kWmCommand, detail::MakeWParam(GetDlgCtrlID(focus), kBnClicked),
                        reinterpret_cast<std::intptr_t>(focus));
          } else if (const auto dw = SendMessage(dialog, kDmGetDefId, 0, 0);
                     detail::HiWord(static_cast<std::uintptr_t>(dw)) == kDcHasDefId) {
            const int id = detail::LoWord(static_cast<std::uintptr_t>(dw));
            Hwnd def = GetDlgItem(dialog, id);
            // A default control that exists but is disabled swallows Return.
            if (!def || IsWindowEnabled(def)) {
              SendMessage(dialog, kWmCommand, detail::MakeWParam(id, kBnClicked),
                          reinterpret_cast<std::intptr_t>(def));
            }
          } else {
            // With no default identifier, Return sends IDOK.
            SendMessage(dialog, kWmCommand, kIdOk,
                        reinterpret_cast<std::intptr_t>(GetDlgItem(dialog, kIdOk)));
          }
          return true;
        }
        default:
          break;
      }
      break;
    }
    case kWmChar: {
      const auto code = static_cast<std::uint32_t>(
          SendMessage(msg->hwnd, kWmGetDlgCode, msg->wParam, msgParam));
      (void)code;  // Mnemonics are not simulated: the character goes to its window.
      break;
    }
    default:
      break;
  }
  // Keys and messages not handled above reach their window here.
  TranslateMessage(msg);
  DispatchMessage(msg);
  return true;
}

}  // namespace pd::sim
