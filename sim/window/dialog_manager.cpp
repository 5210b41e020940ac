// Dialogs: creation from a template (font, dialog units, frame), the modal loop, EndDialog,
// the dialog class procedure (dialog procedure first, default processing when it returns 0)
// and the default dialog processing itself.
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

using detail::MulDiv;

namespace {
constexpr std::uint32_t kDsAbsAlign = 0x1;
constexpr std::uint32_t kDsCenter = 0x800;
constexpr std::uint32_t kWmEraseBkgnd = 0x0014;

// Horizontal base unit from the font's absolute height, rounded to the nearest whole: a height of
// 16 gives (64 + 4) / 9 = 7, so px(100) = 100 * 7 / 4 = 175 pixels, and py(50) = 50 * 16 / 8 = 100
// pixels.
int BaseUnitX(int absHeight) { return (absHeight * 4 + 4) / 9; }

// The messages the default dialog procedure answers from the dialog's own state alone,
// given that state once (the window system's lock held).
std::intptr_t DialogStateMessage(Window& w, detail::DialogState& dialog, std::uint32_t msg,
                                 std::uintptr_t wParam) {
  // Each answer reads or writes only `dialog`, plus the window's font on kWmSetFont, so the caller
  // can run it under one lock with no message sent to another window.
  switch (msg) {
    case kDmSetDefId:
      dialog.defId = static_cast<int>(wParam);
      return 1;
    case kDmGetDefId:
      // With no default identifier the result is 0, so callers' HiWord test against kDcHasDefId
      // fails and they fall back (to IDOK, or to no default button).
      if (!dialog.defId) return 0;
      return static_cast<std::intptr_t>(
          detail::MakeWParam(static_cast<std::uint32_t>(dialog.defId), kDcHasDefId));
    case kWmGetFont:
      return reinterpret_cast<std::intptr_t>(dialog.font);
    case kWmSetFont:
      // The font is stored both in the dialog state and on the window, so kWmGetFont and the
      // window's own font agree; it is not passed on to the controls.
      dialog.font = reinterpret_cast<HFont>(wParam);
      w.font = dialog.font;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Modeless entry point: the owner stays enabled, and the dialog is shown here only if the template
// asks for kWsVisible.
Hwnd SimWindowSystem::CreateDialogIndirectParam(const DialogTemplate& tmpl, Hwnd parent,
                                                WndProc proc, std::intptr_t param) {
  return CreateDialogInternal(tmpl, parent, proc, param, false);
}

// Builds the dialog in a fixed order: font and base units, then geometry, then a hidden frame, its
// dialog state, the modal owner disable, the controls and the default identifier, then
// kWmInitDialog, then focus, then showing. Every failure path releases a font it created, because
// nothing else will.
Hwnd SimWindowSystem::CreateDialogInternal(const DialogTemplate& tmpl, Hwnd parent, WndProc proc,
                                           std::intptr_t param, bool modal) {
  // The dialog font and the base units it gives.
  HFont font;
  bool ownsFont = false;
  // A font is made only when the template sets kDsSetFont with a nonzero size; otherwise the
  // shared default font is used and never marked as owned.
  if ((tmpl.style & kDsSetFont) && tmpl.pointSize) {
    LogFont lf;
    // Points to pixels at 96 per inch, negated so the height is that of the characters; 9 points
    // gives -12.
    lf.height = -MulDiv(tmpl.pointSize, 96, 72);
    lf.weight = 400;
    // At most kLfFaceSize - 1 characters are copied, so the last slot of faceName is never
    // written.
    std::copy_n(tmpl.faceName.data(), std::min(tmpl.faceName.size(), kLfFaceSize - 1),
                lf.faceName);
    font = CreateFontIndirect(lf);
    ownsFont = true;
  } else {
    Lock lk(st_->mu);
    font = st_->defaultFont;
  }
  LogFont lf;
  GetFontDescription(font, &lf);
  // At least 1, so the base units are positive even if the font description reports a zero height.
  const int absHeight = std::max(1, std::abs(lf.height));
  const int baseX = BaseUnitX(absHeight);
  const int baseY = absHeight;
  auto px = [&](int du) { return MulDiv(du, baseX, 4); };
  auto py = [&](int du) { return MulDiv(du, baseY, 8); };

  const bool child = tmpl.style & kWsChild;
  Hwnd owner = nullptr;
  int x;
  int y;
  int width;
  int height;
  {
    Lock lk(st_->mu);
    // A parent that is given but no longer exists fails the call; the lock is dropped before the
    // owned font is deleted and the error is set.
    if (parent && !FindLocked(parent)) {
      lk.unlock();
      if (ownsFont) DeleteFont(font);
      threads_.SetLastError(detail::kErrorInvalidWindowHandle);
      return nullptr;
    }
    // A child dialog is placed inside its parent; a top-level one is owned by the root of the
    // parent.
    owner = child ? parent : RootLocked(parent);
    // A throwaway window with only the styles and a dialog state lets ClientInsetsLocked measure
    // the frame before the real window exists. The template's cx and cy are the client size, so
    // the frame insets are added to get the outer size.
    Window probe;
    probe.style = tmpl.style;
    probe.exStyle = tmpl.exStyle;
    probe.dialog = std::make_unique<detail::DialogState>();
    const Rect in = ClientInsetsLocked(probe);
    width = px(tmpl.cx) + in.left + in.right;
    height = py(tmpl.cy) + in.top + in.bottom;
    const auto& c = st_->config;
    // Centring uses the configured screen size and ignores the template's x and y; child dialogs
    // are never centred.
    if (!child && (tmpl.style & kDsCenter)) {
      x = (c.screenWidth - width) / 2;
      y = (c.screenHeight - height) / 2;
    } else {
      // The template's position is that of the client area.
      x = px(tmpl.x) - in.left;
      y = py(tmpl.y) - in.top;
      // Without kDsAbsAlign, a top-level dialog's position counts from the owner's client origin.
      if (!child && owner && !(tmpl.style & kDsAbsAlign)) {
        const Point o = ClientOriginLocked(*FindLocked(owner));
        x += o.x;
        y += o.y;
      }
    }
    if (!child) {
      // Keep the window on the screen.
      if (x + width > c.screenWidth) x = std::max(c.screenWidth - width, 0);
      if (y + height > c.screenHeight) y = std::max(c.screenHeight - height, 0);
      x = std::max(x, 0);
      y = std::max(y, 0);
    }
  }

  // Created hidden, so nothing is shown before the controls exist and kWmInitDialog has run;
  // showing happens at the end or in the modal path.
  Hwnd dlg = CreateWindowInternal(tmpl.exStyle, kClassDialog, tmpl.caption.c_str(),
                                  tmpl.style & ~kWsVisible, x, y, width, height,
                                  child ? parent : owner, 0, nullptr, false);
  if (!dlg) {
    if (ownsFont) DeleteFont(font);
    return nullptr;
  }
  {
    // The window can vanish between creation and this lock; the quiet miss path cleans up without
    // raising an error.
    LockedWindow w(*this, dlg, LockedWindow::OnMiss::Quiet);
    if (!w) {  // its process ended meanwhile
      if (ownsFont) DeleteFont(font);
      return nullptr;
    }
    // The state is attached after creation, so messages sent during CreateWindowInternal find no
    // procedure, and DialogClassProc sends them to the default processing alone.
    w->dialog = std::make_unique<detail::DialogState>();
    w->dialog->proc = proc;
    w->dialog->font = font;
    // Only a font made here is recorded as owned; the shared default font is never recorded.
    w->dialog->ownedFont = ownsFont ? font : nullptr;
    w->font = font;
  }
  // A modal dialog disables its owner only if the owner was enabled, and records its id. EndDialog
  // and RunModalLoop then re-enable only what this dialog disabled.
  if (modal && owner && IsWindowEnabled(owner)) {
    EnableWindow(owner, false);
    LockedWindow w(*this, dlg, LockedWindow::OnMiss::Quiet);
    if (w) w->dialog->disabledOwner = IdOf(owner);
  }

  int defId = 0;
  for (const auto& item : tmpl.items) {
    Hwnd ctrl = CreateWindowInternal(item.exStyle, item.className.c_str(), item.text.c_str(),
                                     item.style | kWsChild, px(item.x), py(item.y), px(item.cx),
                                     py(item.cy), dlg, item.id, nullptr, false);
    // The last error is saved before EndDialog and DestroyWindow can overwrite it. EndDialog also
    // re-enables an owner that this dialog disabled.
    if (!ctrl) {
      const std::uint32_t error = threads_.LastError();
      EndDialog(dlg, 0);
      DestroyWindow(dlg);
      threads_.SetLastError(error);
      return nullptr;
    }
    // Controls get the dialog font only when the template named one; otherwise they keep their
    // own.
    if (ownsFont) SendMessage(ctrl, kWmSetFont, reinterpret_cast<std::uintptr_t>(font), 0);
    // The first BS_DEFPUSHBUTTON button in the template gives the default identifier; later ones
    // are ignored, and 0 means there is none.
    if (defId == 0 && GetClassName(ctrl) == kClassButton &&
        (item.style & kBsTypeMask) == kBsDefPushButton) {
      defId = item.id;
    }
  }
  if (LockedWindow w(*this, dlg, LockedWindow::OnMiss::Quiet); w) w->dialog->defId = defId;

  // The proposed focus, the first tab stop or else the first usable control, goes to the procedure
  // as wParam.
  Hwnd focus = FirstTabOrGroupItem(dlg);
  const auto initResult =
      CallProc(dlg, kWmInitDialog, reinterpret_cast<std::uintptr_t>(focus), param);
  // The procedure may destroy the dialog while handling kWmInitDialog; creation then reports
  // failure.
  if (!IsWindow(dlg)) return nullptr;
  if (initResult) {
    // The procedure asked for the default focus; the tab order may have changed.
    focus = FirstTabOrGroupItem(dlg);
    if (focus) SetFocusInternal(focus);
  }
  // A modeless dialog ended during kWmInitDialog is not shown.
  if (!modal && (tmpl.style & kWsVisible) && !DialogEnded(dlg, nullptr)) {
    ShowWindow(dlg, 1);
  }
  return dlg;
}

// A missing window, or one without dialog state, counts as ended, so a modal loop cannot spin on a
// dead handle; `result` is written only when the state exists.
bool SimWindowSystem::DialogEnded(Hwnd dialog, std::intptr_t* result) {
  LockedWindow w(*this, dialog, LockedWindow::OnMiss::Quiet);
  if (!w || !w->dialog) return true;
  if (result) *result = w->dialog->result;
  return w->dialog->ended;
}

// Returns -1 when creation fails; otherwise whatever the modal loop returns.
std::intptr_t SimWindowSystem::DialogBoxIndirectParam(const DialogTemplate& tmpl, Hwnd parent,
                                                      WndProc proc, std::intptr_t param,
                                                      PreTranslateHook hook, void* hookContext) {
  Hwnd dlg = CreateDialogInternal(tmpl, parent, proc, param, true);
  if (!dlg) return -1;
  if (!DialogEnded(dlg, nullptr)) ShowWindow(dlg, 1);
  bool quitSeen = false;
  return RunModalLoop(dlg, hook, hookContext, &quitSeen);
}

// Runs the thread's whole message loop until the dialog is ended, then re-enables the owner and
// destroys the dialog; it returns the EndDialog result, or 0 when the loop stopped for another
// reason.
std::intptr_t SimWindowSystem::RunModalLoop(Hwnd dlg, PreTranslateHook hook, void* hookContext,
                                            bool* quitSeen) {
  while (!DialogEnded(dlg, nullptr)) {
    Msg msg;
    // A null window filter lets every window of the thread keep getting its messages while the
    // dialog is up.
    const int r = GetMessage(&msg, nullptr, 0, 0);
    if (r == 0) {
      // The quit message ends the loop and stays for the loop outside.
      PostQuitMessage(static_cast<int>(msg.wParam));
      *quitSeen = true;
      break;
    }
    // A retrieval error stops the loop; cleanup below still runs.
    if (r < 0) break;
    // If a dispatched message destroyed the dialog, there is nothing to clean up.
    if (!IsWindow(dlg)) return 0;
    // The hook sees each message first; a true result consumes it.
    if (hook && hook(hookContext, msg)) continue;
    // The hook may have ended the dialog; the message is then not dispatched to it.
    if (DialogEnded(dlg, nullptr)) break;
    if (!IsDialogMessage(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  if (!IsWindow(dlg)) return 0;
  std::intptr_t result = 0;
  const bool ended = DialogEnded(dlg, &result);
  std::uint32_t disabledOwner = 0;
  if (LockedWindow w(*this, dlg, LockedWindow::OnMiss::Quiet); w) {
    // The swap clears the stored id, so an owner already re-enabled by EndDialog is not enabled
    // again here.
    std::swap(disabledOwner, w->dialog->disabledOwner);
  }
  if (disabledOwner) EnableWindow(HwndOf(disabledOwner), true);
  DestroyWindow(dlg);
  // Only a dialog ended through EndDialog yields its result; a quit or an error yields 0.
  return ended ? result : 0;
}

// Marks the dialog ended, stores the result, hides it and passes focus and activation on; it does
// not destroy the window, which is left to RunModalLoop or the caller. It returns false for an
// unknown handle and takes the reject path for a window that is not a dialog.
bool SimWindowSystem::EndDialog(Hwnd dialog, std::intptr_t result) {
  std::uint32_t owner = 0;
  std::uint32_t disabledOwner = 0;
  std::uint32_t tid = 0;
  {
    LockedWindow w(*this, dialog);
    if (!w) return false;
    if (!w->dialog) return w.reject();
    w->dialog->ended = true;
    w->dialog->result = result;
    std::swap(disabledOwner, w->dialog->disabledOwner);
    owner = w->owner;
    tid = w->tid;
  }
  if (disabledOwner) EnableWindow(HwndOf(disabledOwner), true);
  // Focus is moved only when the call comes from the dialog's own thread.
  const bool mine = tid == threads_.CurrentThreadId();
  if (mine) {
    Hwnd focus = GetFocus();
    // Focus on a control inside the dialog moves to the dialog itself, so it does not stay on a
    // control that is about to be hidden.
    if (focus && IsChild(dialog, focus)) SetFocusInternal(dialog);
  }
  bool wasActive;
  {
    LockedWindow w(*this, dialog, LockedWindow::OnMiss::Quiet);
    if (!w) return true;
    // The dialog is hidden by clearing the style bit directly, under the same lock as the activity
    // check.
    w->style &= ~kWsVisible;
    ChangedLocked();
    wasActive = st_->foreground == w->id || QueueLocked(tid).active == w->id;
  }
  if (wasActive) {
    // An active dialog hands activation to its owner if the owner still exists, and otherwise to
    // some other window.
    if (owner && IsWindow(HwndOf(owner))) {
      SetForegroundInternal(HwndOf(owner));
    } else {
      ActivateOtherWindow(dialog);
    }
  }
  // Wakes the modal loop when the dialog was ended from another thread.
  if (!mine) PostMessage(dialog, kWmNull, 0, 0);
  return true;
}

// Runs the dialog procedure and falls back to DefDlgDefault when it returns 0. The per-thread
// frame stack lets a DefDlgProc call made inside the procedure mark the default as already done,
// so it does not run a second time.
std::intptr_t SimWindowSystem::DialogClassProc(Hwnd hwnd, std::uint32_t msg,
                                               std::uintptr_t wParam, std::intptr_t lParam) {
  WndProc proc = nullptr;
  {
    LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
    if (w && w->dialog) proc = w->dialog->proc;
    // A frame is pushed only when there is a procedure; nested messages push their own frames and
    // pop them first.
    if (proc) MyQueueLocked().dlgFrames.push_back(detail::DlgFrame{IdOf(hwnd), msg, false});
  }
  if (!proc) return DefDlgDefault(hwnd, msg, wParam, lParam);
  const std::intptr_t r = proc(hwnd, msg, wParam, lParam);
  bool defaultDone;
  {
    Lock lk(st_->mu);
    auto& frames = MyQueueLocked().dlgFrames;
    defaultDone = !frames.empty() && frames.back().defaultDone;
    if (!frames.empty()) frames.pop_back();
  }
  // Example: a procedure that returns 0 for kWmSetFocus without calling DefDlgProc still gets
  // focus restored here; if it did call DefDlgProc, this is skipped.
  if (r != 0 || defaultDone) return r;
  return DefDlgDefault(hwnd, msg, wParam, lParam);
}

// Marks the innermost frame only when it matches this window and message, so a call for a
// different message cannot suppress the default for the current one.
std::intptr_t SimWindowSystem::DefDlgProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                          std::intptr_t lParam) {
  {
    Lock lk(st_->mu);
    auto& frames = MyQueueLocked().dlgFrames;
    if (!frames.empty() && frames.back().hwnd == IdOf(hwnd) && frames.back().msg == msg) {
      frames.back().defaultDone = true;
    }
  }
  return DefDlgDefault(hwnd, msg, wParam, lParam);
}

std::intptr_t SimWindowSystem::DefDlgDefault(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
  switch (msg) {
    // The background erase is reported as done.
    case kWmEraseBkgnd:
      return 1;
    case kWmShowWindow:
      // A dialog being hidden remembers which of its controls had the focus.
      if (!wParam) DlgSaveFocus(hwnd);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    case kWmActivate:
      // A nonzero low word means activation, which restores saved focus without falling back to a
      // first control; deactivation saves the focus.
      if (detail::LoWord(wParam)) {
        DlgRestoreFocus(hwnd, true);
      } else {
        DlgSaveFocus(hwnd);
      }
      return 0;
    case kWmSetFocus:
      // Receiving focus restores the saved control, or else the first tab or group item, and
      // selects an edit's text.
      DlgRestoreFocus(hwnd, false);
      return 0;
    case kDmSetDefId:
    case kDmGetDefId:
    case kWmGetFont:
    case kWmSetFont: {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      // Without dialog state, kDmSetDefId still reports success and the others return 0.
      if (!w || !w->dialog) return msg == kDmSetDefId ? 1 : 0;
      return DialogStateMessage(*w, *w->dialog, msg, wParam);
    }
    case kWmNextDlgCtl: {
      Hwnd dest = reinterpret_cast<Hwnd>(wParam);
      // With lParam 0, wParam is a direction (nonzero means backwards) from the focused control;
      // otherwise wParam is the target handle.
      if (!lParam) dest = GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0);
      if (dest) {
        DlgSetFocus(dest);
        // The default push button follows the newly focused control.
        DlgSetDefButton(hwnd, dest);
      }
      return 0;
    }
    case kWmClose: {
      // A close request becomes the Cancel command, unless a Cancel control is disabled.
      Hwnd cancel = nullptr;
      if (LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet); w) {
        // The last child whose low word of the id equals kIdCancel is taken as the Cancel control.
        for (std::uint32_t c : w->children) {
          if (detail::LoWord(FindLocked(c)->ctrlId) == kIdCancel) cancel = HwndOf(c);
        }
      }
      // Posted, not sent, so the command arrives through the loop later; with no Cancel control,
      // lParam is null.
      if (!cancel || IsWindowEnabled(cancel)) {
        PostMessage(hwnd, kWmCommand, detail::MakeWParam(kIdCancel, kBnClicked),
                    reinterpret_cast<std::intptr_t>(cancel));
      }
      return 0;
    }
    case kWmCommand:
    // These return 0 without reaching DefWindowProc.
    case kWmInitDialog:
    case kWmGetDlgCode:
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// Controls that report kDlgcHasSetSel get all their text selected (0 to -1) before they take the
// focus.
void SimWindowSystem::DlgSetFocus(Hwnd control) {
  if (SendMessage(control, kWmGetDlgCode, 0, 0) & kDlgcHasSetSel) {
    SendMessage(control, kEmSetSel, 0, -1);
  }
  SetFocusInternal(control);
}

void SimWindowSystem::DlgSaveFocus(Hwnd dialog) {
  Hwnd focus = GetFocus();
  // Only focus held by a control inside the dialog is recorded.
  if (!focus || !IsChild(dialog, focus)) return;
  LockedWindow w(*this, dialog, LockedWindow::OnMiss::Quiet);
  if (w && w->dialog) w->dialog->savedFocus = IdOf(focus);
}

// With justActivate, only a saved control is refocused, with no fallback and no text selection.
// Either way the saved id is cleared once it has been used, and an ended dialog is left alone.
void SimWindowSystem::DlgRestoreFocus(Hwnd dialog, bool justActivate) {
  Hwnd saved;
  {
    LockedWindow w(*this, dialog, LockedWindow::OnMiss::Quiet);
    if (!w || !w->dialog || w->dialog->ended) return;
    saved = HwndOf(w->dialog->savedFocus);
    // A stale id, or one naming the dialog itself, is treated as no saved focus.
    if (!FindLocked(saved) || saved == dialog) saved = nullptr;
  }
  if (!saved) {
    if (justActivate) return;
    saved = FirstTabOrGroupItem(dialog);
    if (!saved) return;
  }
  if (justActivate) {
    SetFocusInternal(saved);
  } else {
    DlgSetFocus(saved);
  }
  LockedWindow w(*this, dialog, LockedWindow::OnMiss::Quiet);
  if (w && w->dialog) w->dialog->savedFocus = 0;
}

// Focus moved by the dialog's navigation: a push button that gets the focus becomes the
// default button while it has it; any other control gives the default back to the
// dialog's default identifier.
void SimWindowSystem::DlgSetDefButton(Hwnd dialog, Hwnd focus) {
  // A null handle gives code 0, so a null target is never promoted.
  auto code = [this](Hwnd h) {
    return h ? static_cast<std::uint32_t>(SendMessage(h, kWmGetDlgCode, 0, 0)) : 0u;
  };
  Hwnd target = nullptr;
  // A focused push button becomes the target; otherwise the control named by the dialog's default
  // identifier, if any.
  if (code(focus) & (kDlgcUndefPushButton | kDlgcDefPushButton)) {
    target = focus;
  } else if (const auto dw = SendMessage(dialog, kDmGetDefId, 0, 0);
             detail::HiWord(static_cast<std::uintptr_t>(dw)) == kDcHasDefId) {
    target = GetDlgItem(dialog, detail::LoWord(static_cast<std::uintptr_t>(dw)));
  }
  for (Hwnd c = GetWindow(dialog, kGwChild); c; c = GetWindow(c, kGwHwndNext)) {
    // Every other button that reports itself as the default is turned into a plain push button,
    // with a redraw.
    if (c != target && (code(c) & kDlgcDefPushButton)) SendMessage(c, kBmSetStyle, kBsPushButton, 1);
  }
  // Only a button that is currently not the default is promoted.
  if (code(target) & kDlgcUndefPushButton) SendMessage(target, kBmSetStyle, kBsDefPushButton, 1);
}

}  // namespace pd::sim
