// Default window procedure, and the two trivial classes: static controls and plain windows.
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

namespace {
constexpr std::uint32_t kWmGetIcon = 0x007F;
constexpr std::uintptr_t kScClose = 0xF060;
constexpr std::uintptr_t kVkF4 = 0x73;
}  // namespace

// Messages not handled here return 0.
std::intptr_t SimWindowSystem::DefWindowProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
  switch (msg) {
    case kWmSetText: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      if (!w) return 0;
      const auto* text = reinterpret_cast<const WChar*>(lParam);
      // A null text clears the window text, and the message returns 1 either way.
      w->text = text ? WString(text) : WString();
      ChangedLocked();
      return 1;
    }
    case kWmGetText: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      auto* buffer = reinterpret_cast<WChar*>(lParam);
      if (!w || !buffer || wParam == 0) return 0;
      // The text is cut to wParam - 1 characters plus a terminator, and the count copied is
      // returned.
      const std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
      std::copy_n(w->text.data(), n, buffer);
      buffer[n] = u'\0';
      return static_cast<std::intptr_t>(n);
    }
    case kWmGetTextLength: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      return w ? static_cast<std::intptr_t>(w->text.size()) : 0;
    }
    case kWmClose:
      DestroyWindow(hwnd);
      return 0;
    case kWmActivate:
      // A window being activated takes the focus.
      if (detail::LoWord(wParam) != 0) SetFocusInternal(hwnd);
      return 0;
    case kWmSetIcon: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      if (!w) return 0;
      // Any wParam other than kIconBig selects the small icon. The previous icon is returned.
      HIcon& slot = wParam == kIconBig ? w->iconBig : w->iconSmall;
      HIcon old = slot;
      slot = reinterpret_cast<HIcon>(lParam);
      ChangedLocked();
      return reinterpret_cast<std::intptr_t>(old);
    }
    case kWmGetIcon: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      if (!w) return 0;
      return reinterpret_cast<std::intptr_t>(wParam == kIconBig ? w->iconBig : w->iconSmall);
    }
    case kWmSysKeyDown:
      // Bit 29 of lParam marks Alt as held, so Alt+F4 asks the top-level root window, not this
      // child, to close.
      if (wParam == kVkF4 && (lParam & (1 << 29))) {
        Hwnd root;
        {
          Lock lk(st_->mu);
          root = RootLocked(hwnd);
        }
        if (root) SendMessage(root, kWmSysCommand, kScClose, 0);
      }
      return 0;
    case kWmSysCommand:
      // The low four bits of a system command are masked off before the compare.
      if ((wParam & 0xFFF0) == kScClose) SendMessage(hwnd, kWmClose, 0, 0);
      return 0;
    default:
      return 0;
  }
}

// The font is only stored; unlike the combo box, nothing is resized.
std::intptr_t SimWindowSystem::PlainProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  switch (msg) {
    case kWmSetFont: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      if (w) w->font = reinterpret_cast<HFont>(wParam);
      return 0;
    }
    case kWmGetFont: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      return w ? reinterpret_cast<std::intptr_t>(w->font) : 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// A static control ignores mouse presses and releases and takes no focus from them.
std::intptr_t SimWindowSystem::StaticProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                          std::intptr_t lParam) {
  switch (msg) {
    case kWmGetDlgCode:
      return kDlgcStatic;
    case kWmLButtonDown:
    case kWmLButtonUp:
      return 0;
    default:
      return PlainProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace pd::sim
