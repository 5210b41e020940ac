// The "Button" class: push and default push buttons, check boxes (also push-like),
// three-state boxes, radio buttons and group boxes.
#include "window/window_state.h"

namespace pd::sim {

namespace detail {

// A window counts as a Button-class window by whether it carries button state, not by any class
// name.
bool IsButtonClass(const Window& w) { return w.button != nullptr; }

// The button type is only the style bits under kBsTypeMask, so kBmSetStyle can swap the type while
// keeping the other style bits.
int ButtonType(const Window& w) { return static_cast<int>(w.style & kBsTypeMask); }

}  // namespace detail

namespace {

// State bits that kBmGetState ORs over the check value, which sits in the low bits for checkable
// types.
constexpr std::uint32_t kBstPushed = 0x4;
constexpr std::uint32_t kBstFocus = 0x8;

// Only these types keep a check state: kBmGetCheck reports 0 for any other type, and kBmSetCheck
// leaves it unchanged.
bool Checkable(int type) {
  return type == kBsCheckBox || type == kBsAutoCheckBox || type == kBsRadioButton ||
         type == kBs3State || type == kBsAuto3State || type == kBsAutoRadioButton;
}

}  // namespace

// The parent handle and control id are read under the lock, and the lock is released at the end of
// the block, so the kWmCommand send runs with no window lock held. A control that is gone, or that
// has no parent, sends nothing.
void SimWindowSystem::NotifyParent(Hwnd control, std::uint32_t code) {
  Hwnd parent;
  int id;
  {
    LockedWindow w(*this, control, LockedWindow::OnMiss::Quiet);
    if (!w || !w->parent) return;
    parent = HwndOf(w->parent);
    id = static_cast<int>(w->ctrlId);
  }
  SendMessage(parent, kWmCommand, detail::MakeWParam(static_cast<std::uint32_t>(id), code),
              reinterpret_cast<std::intptr_t>(control));
}

// The type and check are snapshotted under the lock. The new check goes through kBmSetCheck, so
// the procedure's clamping and radio-group clearing still apply. Types other than the three
// automatic ones keep their check state but still send kBnClicked.
void SimWindowSystem::ButtonClick(Hwnd button) {
  int type;
  int check;
  {
    LockedWindow w(*this, button, LockedWindow::OnMiss::Quiet);
    if (!w || !w->button) return;
    type = detail::ButtonType(*w);
    check = w->button->check;
  }
  switch (type) {
    case kBsAutoCheckBox:
      SendMessage(button, kBmSetCheck, check ? kBstUnchecked : kBstChecked, 0);
      break;
    case kBsAutoRadioButton:
      SendMessage(button, kBmSetCheck, kBstChecked, 0);
      break;
    case kBsAuto3State:
      // The three-state cycle goes 0 to 1 to 2 and back to 0; for example, a check of 2 becomes 0
      // and a check of 1 becomes 2.
      SendMessage(button, kBmSetCheck, check == 2 ? 0 : check + 1, 0);
      break;
    default:
      break;
  }
  // The parent is told only after the check has changed, so a handler that asks kBmGetCheck sees
  // the new state.
  NotifyParent(button, kBnClicked);
}

// The type is read once on entry, so a kBmSetStyle handled in this call does not change the type
// used by later cases in the same call. A window without button state gets DefWindowProc.
std::intptr_t SimWindowSystem::ButtonProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                          std::intptr_t lParam) {
  int type;
  {
    LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
    if (!w || !w->button) return DefWindowProc(hwnd, msg, wParam, lParam);
    type = detail::ButtonType(*w);
  }
  // Whether the button is pushed in (pressed and not yet let go).
  auto pushed = [this, hwnd] {
    LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
    return w && w->button->pushed;
  };
  switch (msg) {
    case kWmGetDlgCode:
      switch (type) {
        case kBsPushButton: return kDlgcButton | kDlgcUndefPushButton;
        case kBsDefPushButton: return kDlgcButton | kDlgcDefPushButton;
        case kBsRadioButton:
        case kBsAutoRadioButton: return kDlgcButton | kDlgcRadioButton;
        case kBsGroupBox: return kDlgcStatic;
        default: return kDlgcButton;
      }
    case kBmGetCheck: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      return (w && Checkable(type)) ? w->button->check : 0;
    }
    case kBmSetCheck: {
      if (!Checkable(type)) return 0;
      {
        LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
        if (!w) return 0;
        const bool threeState = type == kBs3State || type == kBsAuto3State;
        // A three-state box clamps wParam to 2, while the other checkable types map any nonzero
        // value to 1; for example, wParam 5 gives 2 on a three-state box and 1 on a check box.
        w->button->check = threeState ? static_cast<int>(wParam > 2 ? 2 : wParam)
                                      : (wParam ? 1 : 0);
        ChangedLocked();
      }
      // Group clearing runs only when an automatic radio button is set to a nonzero check.
      if (wParam && type == kBsAutoRadioButton) {
        // Checking an automatic radio button clears the others of its group.
        std::vector<std::uint32_t> others;
        {
          LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
          // A button with no parent, or one whose parent is not found, clears no group.
          Window* p = w ? FindLocked(w->parent) : nullptr;
          if (p) {
            const auto& kids = p->children;
            std::size_t at = 0;
            while (at < kids.size() && kids[at] != w->id) ++at;
            std::size_t first = at;
            // The scan walks back to the nearest sibling with kWsGroup, stopping at index 0. For
            // example, with children [A(group), B, C(group), D] and this button at D, first
            // becomes 2.
            while (first > 0 && first < kids.size() && !(FindLocked(kids[first])->style & kWsGroup)) {
              --first;
            }
            // The scan runs forward from first until the next kWsGroup sibling after it,
            // collecting the other automatic radio buttons. In the example, the scan covers C and
            // D, and collects C if C is an automatic radio button.
            for (std::size_t i = first; i < kids.size(); ++i) {
              Window* o = FindLocked(kids[i]);
              if (i > first && (o->style & kWsGroup)) break;
              if (o->id != w->id && o->button && detail::ButtonType(*o) == kBsAutoRadioButton) {
                others.push_back(o->id);
              }
            }
          }
        }
        // The ids are collected under the lock, and the unchecks are sent after the lock is
        // released, so each uncheck runs through this procedure unlocked.
        for (std::uint32_t id : others) SendMessage(HwndOf(id), kBmSetCheck, kBstUnchecked, 0);
      }
      return 0;
    }
    case kBmGetState: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      if (!w) return 0;
      // The focus bit is set when this window is the focus of its own thread's queue.
      std::uint32_t state = Checkable(type) ? static_cast<std::uint32_t>(w->button->check) : 0;
      if (w->button->pushed) state |= kBstPushed;
      if (QueueLocked(w->tid).focus == w->id) state |= kBstFocus;
      return state;
    }
    case kBmSetState: {
      if (LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet); w) {
        // This only sets the pushed flag; the click itself happens on the release in kWmLButtonUp
        // or kWmKeyUp.
        w->button->pushed = wParam != 0;
        ChangedLocked();
      }
      return 0;
    }
    case kBmSetStyle: {
      if (LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet); w) {
        // The type is replaced and the other style bits are kept; for example, switching a check
        // box to a radio button leaves kWsGroup as it was.
        w->style = (w->style & ~kBsTypeMask) | (static_cast<std::uint32_t>(wParam) & kBsTypeMask);
        ChangedLocked();
      }
      return 0;
    }
    // A simulated press and release. A group box never becomes pushed, so the release finds
    // nothing pushed and no click results.
    case kBmClick:
      SendMessage(hwnd, kWmLButtonDown, 0, 0);
      SendMessage(hwnd, kWmLButtonUp, 0, 0);
      return 0;
    case kWmLButtonDown:
      // A group box takes neither the focus nor the pushed state from a mouse press.
      if (type == kBsGroupBox) return 0;
      SetFocusInternal(hwnd);
      SendMessage(hwnd, kBmSetState, 1, 0);
      return 0;
    case kWmKeyDown:
      // The space key presses the button, and the kWmKeyUp for space completes the click.
      if (wParam == kVkSpace && type != kBsGroupBox) SendMessage(hwnd, kBmSetState, 1, 0);
      return 0;
    case kWmKeyUp:
      if (wParam != kVkSpace) return 0;
      [[fallthrough]];
    case kWmLButtonUp:
      // A release with no press before it, or after kWmKillFocus has cancelled the press, is not a
      // click.
      if (!pushed()) return 0;
      // Clicked on the release: the check state changes before the parent is told.
      SendMessage(hwnd, kBmSetState, 0, 0);
      ButtonClick(hwnd);
      return 0;
    case kWmKillFocus:
      // Losing the focus while pushed cancels the press without a click.
      if (pushed()) SendMessage(hwnd, kBmSetState, 0, 0);
      return 0;
    case kWmEnable: {
      // Enabling or disabling the button changes no button state; it only records a change.
      Lock lk(st_->mu);
      ChangedLocked();
      return 0;
    }
    default:
      // PlainProc handles the font messages and passes everything else on to DefWindowProc.
      return PlainProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace pd::sim
