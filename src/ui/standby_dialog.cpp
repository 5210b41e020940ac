#include "ui/standby_dialog.h"

#include "listen/listen_worker.h"
#include "listen/route_config.h"
#include "package/package_check.h"
#include "resources/resources.h"
#include "standby/standby_messages.h"
#include "support/key_navigation.h"
#include "support/localized_strings.h"
#include "support/program_context.h"
#include "support/settings_store.h"
#include "terminal/terminal_library.h"

namespace pd {

const WChar TitleOfSystemMenu[3][kSystemMenuTitleChars] = {
    u"QXシステムメニュー",
    u"QX System Menu",
    u"QX终端系统菜单",
};

namespace {

// Status-bar offsets applied to the controls.
constexpr std::int32_t kStatusBarOffsetMasked = -22;
constexpr std::int32_t kStatusBarOffsetUnmasked = 14;
constexpr std::int32_t kStatusBarBitMask = 0x1FF;

// Controls moved clear of the status bar, in this order.
constexpr int kAdjustedControls[] = {kIdcRouteLabel, kIdcStatusLabel,  kIdcStatusText,
                                     kIdcStandbyToggle, kIdcStandbyFrame, kIdcRouteList,
                                     kIdcQuit};

}  // namespace

StandbyDialog::StandbyDialog(ProgramContext& ctx)
    : DialogBase(ctx.platform(), kIddStandby), session(ctx), layout(ctx), ctx_(ctx) {
  appIcon = platform_.windows.LoadIcon(kIdiAppIcon);
}

StandbyDialog::~StandbyDialog() {
  // The stop at closing gives up after its bounded wait; the worker still uses this object.
  // A worker held by an unanswered question would hold it for ever: its boxes are ended, as
  // the platform ends a process's windows with the process, and the worker is waited for.
  EndRemainingWorker(session);
  if (ctx_.dialogInstance.load() == &session) {
    ctx_.dialogInstance = nullptr;
    WithdrawListenCallbackInstance(ctx_);
  }
}

bool StandbyDialog::DoDataExchange(bool) {
  toggleButton = GetDlgItem(kIdcStandbyToggle);
  return true;
}

WString StandbyDialog::LoadText(StringId id) const {
  WString text;
  LoadLocalizedString(ctx_, &text, id);
  return text;
}

void StandbyDialog::SetControlText(int control, StringId text) {
  platform_.windows.SetWindowText(GetDlgItem(control), LoadText(text).c_str());
}

bool StandbyDialog::OnInitDialog() {
  IWindowSystem& windows = platform_.windows;
  // The framework's initialisation binds the toggle; the controls exist by now.
  DialogBase::OnInitDialog();

  windows.SendMessage(hwnd(), kWmSetIcon, kIconBig, reinterpret_cast<std::intptr_t>(appIcon));
  windows.SendMessage(hwnd(), kWmSetIcon, kIconSmall, reinterpret_cast<std::intptr_t>(appIcon));

  // Open/close mode: any file or folder of the marker's name counts.
  if (platform_.files.GetFileAttributes(kOpenCloseModeMarker) != kInvalidFileAttributes) {
    ctx_.openCloseMode = 1;
  }

  // The display language, once for the whole run: every text loaded from now on uses it.
  ctx_.languageOffset = LanguageOffsetFor(windows.GetSystemDefaultLangID());

  // The terminal's 240-pixel screen gets the halved layout.
  if (windows.GetSystemMetrics(kSmCxScreen) == 240) ctx_.screenLayoutMode = 2;

  // How far the controls move to stay clear of the status bar; a failed query reads as a
  // hidden bar.
  std::int32_t shown = 0;
  std::int32_t bits = 0;
  platform_.terminal.qxGetStatusBarDisplay(&shown, &bits);
  std::int32_t offset = 0;
  if (shown == 1) {
    offset = (bits & kStatusBarBitMask) != 0 ? kStatusBarOffsetMasked : kStatusBarOffsetUnmasked;
  }

  // Fit the dialog to the screen, then move the controls clear of the status bar.
  layout.Attach(hwnd());
  for (const int id : kAdjustedControls) layout.AdjustControl(id, 0, offset, 0, 0, 7);

  // Grow the window by what the rescaled frame needs.
  Rect rect;
  windows.GetWindowRect(hwnd(), &rect);
  if (ctx_.screenLayoutMode == 2) {
    windows.MoveWindow(hwnd(), rect.left, rect.top, rect.Width() + 12, rect.Height() + 8, true);
  } else {
    windows.MoveWindow(hwnd(), rect.left, rect.top, rect.Width(), rect.Height() + 2, true);
  }

  // The communication state to put back when standby and the dialog end.
  CaptureCommState(platform_.terminal, session.commState);

  // The route chosen last time.
  RestoreRoute();

  // Texts in the display language; the toggle and the status show idle until standby runs.
  SetControlText(kIdcRouteLabel, StringId::kRouteLabel);
  SetControlText(kIdcStatusLabel, StringId::kStatusLabel);
  SetControlText(kIdcStatusText, StringId::kStatusIdle);
  SetControlText(kIdcStandbyToggle, StringId::kStartStandby);
  SetControlText(kIdcStandbyFrame, StringId::kStandbyFrame);
  SetControlText(kIdcQuit, StringId::kQuit);

  // The route list, in route order, with the restored route selected.
  const Hwnd list = GetDlgItem(kIdcRouteList);
  windows.SendMessage(list, kCbResetContent, 0, 0);
  for (std::int32_t route = 0; route < kRouteCount; ++route) {
    const WString text = LoadText(kRouteTable[route].listText);
    windows.SendMessage(list, kCbInsertString, static_cast<std::uintptr_t>(route),
                        reinterpret_cast<std::intptr_t>(text.c_str()));
  }
  windows.SendMessage(list, kCbSetCurSel, static_cast<std::uintptr_t>(routeIndex), 0);

  // The window the worker and the listen callback post to, from whichever thread they run
  // on; set before the first worker starts.
  session.window = hwnd();
  ctx_.dialogInstance = &session;
  RegisterListenCallbackInstance(ctx_);

  // Standby starts at once on the restored route.
  windows.SetFocus(toggleButton);
  windows.SendMessage(toggleButton, kBmClick, 0, 0);

  // The focus is on the toggle already: the system must not move it.
  return false;
}

void StandbyDialog::RestoreRoute() {
  SettingsStore& settings = ctx_.Settings();
  settings.SetRoot(kRootLocalMachine,
                   FormatText(u"%s\\%s\\%s", {kRouteKeyBase, kRouteKeyGroup, kRouteKeyName}));
  std::uint32_t value = 0;
  if (settings.ReadDword(kRouteSubKey, kRouteValue, &value) == 1 && value < static_cast<std::uint32_t>(kRouteCount)) {
    routeIndex = static_cast<std::int32_t>(value);
  } else {
    routeIndex = 0;
  }
}

void StandbyDialog::SaveRouteAndRestore() {
  session.closing = 1;
  StopListenWorker(session);
  RestoreCommState(platform_.terminal, session.commState, false);
  SettingsStore& settings = ctx_.Settings();
  settings.SetRoot(kRootLocalMachine,
                   FormatText(u"%s\\%s\\%s", {kRouteKeyBase, kRouteKeyGroup, kRouteKeyName}));
  settings.WriteDword(kRouteSubKey, kRouteValue, static_cast<std::uint32_t>(routeIndex));
}

bool StandbyDialog::OnCommand(std::uint16_t id, std::uint16_t code, Hwnd control) {
  if (id == kIdcRouteList && code == kCbnSelChange) {
    OnRouteChanged();
    return true;
  }
  if (id == kIdcStandbyToggle && code == kBnClicked) {
    OnStandbyToggle();
    return true;
  }
  if (id == kIdcQuit && code == kBnClicked) {
    OnQuit();
    return true;
  }
  return DialogBase::OnCommand(id, code, control);
}

void StandbyDialog::OnRouteChanged() {
  routeIndex = static_cast<std::int32_t>(
      platform_.windows.SendMessage(GetDlgItem(kIdcRouteList), kCbGetCurSel, 0, 0));
}

void StandbyDialog::OnStandbyToggle() {
  IWindowSystem& windows = platform_.windows;
  SettingsStore& settings = ctx_.Settings();
  if (settings.busy.load() == 1) return;
  windows.EnableWindow(toggleButton, false);
  windows.EnableWindow(GetDlgItem(kIdcRouteList), false);
  settings.PumpMessages();
  if (windows.SendMessage(toggleButton, kBmGetCheck, 0, 0) == kBstChecked) {
    StartListenWorker(session);
  } else {
    StopListenWorker(session);
  }
  windows.EnableWindow(toggleButton, true);
  windows.SetFocus(toggleButton);
}

void StandbyDialog::OnQuit() {
  platform_.windows.EnableWindow(hwnd(), false);
  FlushMessages(ctx_);
  SaveRouteAndRestore();
  DialogBase::OnOK();
}

void StandbyDialog::OnOK() {
  if ((platform_.windows.GetAsyncKeyState(kVkReturn) & 0x8000) != 0) return;
  SaveRouteAndRestore();
  DialogBase::OnOK();
}

void StandbyDialog::OnCancel() {
  if ((platform_.windows.GetAsyncKeyState(kVkReturn) & 0x8000) != 0) return;
  SaveRouteAndRestore();
  EndDialog(kIdCancel);
}

bool StandbyDialog::PreTranslateMessage(Msg& msg) {
  if (PreTranslateNavigation(ctx_, msg) == 1) return true;
  if (msg.message == kWmKeyDown) {
    if (msg.wParam == kVkEscape || msg.wParam == kVkReturn) return true;
    if (msg.wParam == kVkBack && session.workerThread() != nullptr) {
      session.cancelRequested = 1;
      if (routeIndex != kRouteUsb) platform_.terminal.qxComm2Cancel();
    }
  }
  return DialogBase::PreTranslateMessage(msg);
}

std::intptr_t StandbyDialog::WindowProc(std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam) {
  IWindowSystem& windows = platform_.windows;
  switch (message) {
    case UM_LISTEN_FAILED: {
      WString text;
      FormatLocalizedString(ctx_, &text, StringId::kStandbyFailed,
                            {static_cast<std::uint64_t>(wParam), static_cast<std::int64_t>(lParam)});
      windows.MessageBox(hwnd(), text.c_str(), u"", kMbOk | kMbIconExclamation);
      break;
    }
    case UM_SET_CONTROL_TEXT: {
      WString text;
      LoadLocalizedString(ctx_, &text, static_cast<std::uint32_t>(lParam));
      const Hwnd control = GetDlgItem(static_cast<int>(wParam));
      if (control != nullptr) windows.SetWindowText(control, text.c_str());
      break;
    }
    case UM_LISTEN_FINISHED:
      if (session.workerThread() != nullptr) {
        ReleaseFinishedWorker(session);
        ctx_.Settings().PumpMessages();
      }
      windows.SendMessage(toggleButton, kBmSetCheck, kBstUnchecked, 0);
      windows.EnableWindow(GetDlgItem(kIdcRouteList), true);
      break;
    case kWmActivate:
      // The system menu and the explorer window that force mode opened for the operator may
      // take the front; any other program may not while a transfer is awaited. The explorer
      // is looked for at every deactivation, so that the window it opened is known from its
      // first appearance and its exemption ends when it closes.
      if (wParam == 0 && !IsOpenedExplorerOpen() && ctx_.listenActive.load() == 1 &&
          !IsSystemMenuOpen()) {
        windows.SetForegroundWindow(hwnd());
        windows.SetFocus(toggleButton);
      }
      break;
    default:
      break;
  }
  return DialogBase::WindowProc(message, wParam, lParam);
}

bool StandbyDialog::IsSystemMenuOpen() {
  if (ctx_.systemMenuLanguageId.load() == -1) {
    ctx_.systemMenuLanguageId = platform_.windows.GetSystemDefaultLangID();
  }
  const std::int32_t language = ctx_.systemMenuLanguageId.load();
  const int index = language == kLangChinese ? 2 : language == kLangEnglish ? 1 : 0;
  return platform_.windows.FindWindow(nullptr, TitleOfSystemMenu[index]) != nullptr;
}

bool StandbyDialog::IsOpenedExplorerOpen() {
  const std::int32_t opened = session.explorerOpened.load();
  if (opened == explorerClosedAt_) return false;
  IWindowSystem& windows = platform_.windows;
  if (openedExplorer_ != nullptr && openedExplorerAt_ == opened) {
    if (windows.IsWindow(openedExplorer_)) return true;
    // The operator has closed it: a window titled like the folder is any program's again.
    openedExplorer_ = nullptr;
    explorerClosedAt_ = opened;
    return false;
  }
  // Not seen yet (the shell shows it a little after the request), or opened again since.
  // The shell titles an explorer window with the folder it shows: the whole path on the
  // terminal, only the folder's own name on desktop shells.
  const WString path = kReceiveFolder;
  const WString name = path.substr(path.rfind(u'\\') + 1);
  Hwnd explorer = windows.FindWindow(nullptr, path.c_str());
  if (explorer == nullptr) explorer = windows.FindWindow(nullptr, name.c_str());
  if (explorer == nullptr) return false;
  openedExplorer_ = explorer;
  openedExplorerAt_ = opened;
  return true;
}

}  // namespace pd
