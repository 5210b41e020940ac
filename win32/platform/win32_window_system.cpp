#include "platform/win32_window_system.h"

#include "platform/windows_api.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/dialog_template_ex.h"

namespace pd::win32 {
namespace {

HWND W(Hwnd h) { return reinterpret_cast<HWND>(h); }
Hwnd P(HWND h) { return reinterpret_cast<Hwnd>(h); }
const wchar_t* Wide(const WChar* s) { return reinterpret_cast<const wchar_t*>(s); }

// The port's window procedure has the Win64 WNDPROC/DLGPROC shape; the cast goes through
// a generic function pointer type, as the language allows.
template <typename To, typename From>
To CastProc(From proc) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(proc));
}

MSG ToMsg(const Msg& m) {
  MSG out{};
  out.hwnd = W(m.hwnd);
  out.message = m.message;
  out.wParam = m.wParam;
  out.lParam = m.lParam;
  out.time = m.time;
  out.pt.x = m.pt.x;
  out.pt.y = m.pt.y;
  return out;
}

Msg FromMsg(const MSG& m) {
  Msg out;
  out.hwnd = P(m.hwnd);
  out.message = m.message;
  out.wParam = m.wParam;
  out.lParam = m.lParam;
  out.time = m.time;
  out.pt = Point{m.pt.x, m.pt.y};
  return out;
}

Rect FromRect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

// The Win32 spelling of the standard classes and the terminal's (what the port answers).
struct ClassSpelling {
  std::u16string_view win32;
  std::u16string_view terminal;
};
constexpr ClassSpelling kClassSpellings[] = {
    {u"Button", kClassButton},     {u"Edit", kClassEdit},       {u"Static", kClassStatic},
    {u"ComboBox", kClassComboBox}, {u"ListBox", kClassListBox}, {u"#32770", kClassDialog},
};

WString ReadWindowText(HWND hwnd) {
  const int length = ::GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  const int copied = ::GetWindowTextW(hwnd, buffer.data(), length + 1);
  return WString(reinterpret_cast<const WChar*>(buffer.data()),
                 static_cast<std::size_t>(std::max(copied, 0)));
}

}  // namespace

// Modal dialogs run by DialogBoxIndirectParam. EndDialog (from any thread) sets `ended`
// and wakes the loop, as dialog frameworks do; the loop ends after the message at hand.
struct Win32WindowSystem::ModalDialogs {
  struct Run {
    HWND hwnd = nullptr;  // null while the dialog is being created
    DWORD threadId = 0;
    std::atomic<bool> ended{false};
    std::atomic<std::intptr_t> result{0};
  };

  std::mutex mu;
  std::vector<Run*> runs;

  void Add(Run* run) {
    std::lock_guard lock(mu);
    runs.push_back(run);
  }
  void Remove(Run* run) {
    std::lock_guard lock(mu);
    std::erase(runs, run);
  }
  // The run of `hwnd`; a dialog whose creation has not returned yet (EndDialog from its
  // WM_INITDIALOG) belongs to the innermost run being created on the calling thread.
  Run* Find(HWND hwnd) {
    std::lock_guard lock(mu);
    for (Run* run : runs) {
      if (run->hwnd == hwnd) return run;
    }
    const DWORD self = ::GetCurrentThreadId();
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      if ((*it)->hwnd == nullptr && (*it)->threadId == self) {
        (*it)->hwnd = hwnd;
        return *it;
      }
    }
    return nullptr;
  }
};

Win32WindowSystem::Win32WindowSystem() : modal_(std::make_unique<ModalDialogs>()) {}
Win32WindowSystem::~Win32WindowSystem() = default;

// ---- Queues ------------------------------------------------------------------------------

bool Win32WindowSystem::PostMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                    std::intptr_t lParam) {
  return ::PostMessageW(W(hwnd), msg, wParam, lParam) != FALSE;
}

std::intptr_t Win32WindowSystem::SendMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
  if (msg == kCbGetLbText) {
    // Port form: lParam is a WString* that receives the item's text.
    auto* out = reinterpret_cast<WString*>(lParam);
    const LRESULT length = ::SendMessageW(W(hwnd), CB_GETLBTEXTLEN, wParam, 0);
    if (length == CB_ERR) return kCbErr;
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    const LRESULT copied = ::SendMessageW(W(hwnd), CB_GETLBTEXT, wParam,
                                          reinterpret_cast<LPARAM>(buffer.data()));
    if (copied == CB_ERR) return kCbErr;
    if (out != nullptr) {
      out->assign(reinterpret_cast<const WChar*>(buffer.data()), static_cast<std::size_t>(copied));
    }
    return copied;
  }
  // kEmGetSel's pointers are DWORD pointers, as Win32's; every other message is the same.
  return ::SendMessageW(W(hwnd), msg, wParam, lParam);
}

void Win32WindowSystem::PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

bool Win32WindowSystem::PeekMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin,
                                    std::uint32_t filterMax, std::uint32_t removeFlags) {
  MSG m{};
  if (!::PeekMessageW(&m, W(hwnd), filterMin, filterMax, removeFlags)) return false;
  if (msg != nullptr) *msg = FromMsg(m);
  return true;
}

int Win32WindowSystem::GetMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin,
                                  std::uint32_t filterMax) {
  MSG m{};
  const BOOL r = ::GetMessageW(&m, W(hwnd), filterMin, filterMax);
  if (msg != nullptr && r != -1) *msg = FromMsg(m);
  return r;
}

bool Win32WindowSystem::TranslateMessage(const Msg* msg) {
  const MSG m = ToMsg(*msg);
  return ::TranslateMessage(&m) != FALSE;
}

std::intptr_t Win32WindowSystem::DispatchMessage(const Msg* msg) {
  const MSG m = ToMsg(*msg);
  return ::DispatchMessageW(&m);
}

std::intptr_t Win32WindowSystem::DefWindowProc(Hwnd hwnd, std::uint32_t msg,
                                               std::uintptr_t wParam, std::intptr_t lParam) {
  return ::DefWindowProcW(W(hwnd), msg, wParam, lParam);
}

// ---- Windows -----------------------------------------------------------------------------

bool Win32WindowSystem::RegisterClass(const WChar* className, WndProc proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = CastProc<WNDPROC>(proc);
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = Wide(className);
  return ::RegisterClassExW(&wc) != 0;
}

Hwnd Win32WindowSystem::CreateWindowEx(std::uint32_t exStyle, const WChar* className,
                                       const WChar* text, std::uint32_t style, int x, int y,
                                       int width, int height, Hwnd parent,
                                       std::uintptr_t idOrMenu, void* param) {
  return P(::CreateWindowExW(exStyle, Wide(className), Wide(text), style, x, y, width, height,
                             W(parent), reinterpret_cast<HMENU>(idOrMenu),
                             ::GetModuleHandleW(nullptr), param));
}

bool Win32WindowSystem::DestroyWindow(Hwnd hwnd) { return ::DestroyWindow(W(hwnd)) != FALSE; }
bool Win32WindowSystem::IsWindow(Hwnd hwnd) { return ::IsWindow(W(hwnd)) != FALSE; }
Hwnd Win32WindowSystem::GetParent(Hwnd hwnd) { return P(::GetParent(W(hwnd))); }
Hwnd Win32WindowSystem::GetWindow(Hwnd hwnd, std::uint32_t relation) {
  return P(::GetWindow(W(hwnd), relation));
}
Hwnd Win32WindowSystem::GetDesktopWindow() { return P(::GetDesktopWindow()); }
Hwnd Win32WindowSystem::GetDlgItem(Hwnd dialog, int id) { return P(::GetDlgItem(W(dialog), id)); }
int Win32WindowSystem::GetDlgCtrlID(Hwnd hwnd) { return ::GetDlgCtrlID(W(hwnd)); }

std::intptr_t Win32WindowSystem::GetWindowLong(Hwnd hwnd, int index) {
  // The port's indexes are Win32's GWL_/GWLP_ values.
  return ::GetWindowLongPtrW(W(hwnd), index);
}

std::intptr_t Win32WindowSystem::SetWindowLong(Hwnd hwnd, int index, std::intptr_t value) {
  return ::SetWindowLongPtrW(W(hwnd), index, value);
}

WString Win32WindowSystem::GetClassName(Hwnd hwnd) {
  wchar_t buffer[257] = {};
  const int length = ::GetClassNameW(W(hwnd), buffer, 257);
  if (length <= 0) return {};
  WString name(reinterpret_cast<const WChar*>(buffer), static_cast<std::size_t>(length));
  for (const ClassSpelling& s : kClassSpellings) {
    if (name == s.win32) return WString(s.terminal);
  }
  return name;
}

WString Win32WindowSystem::GetWindowText(Hwnd hwnd) { return ReadWindowText(W(hwnd)); }

bool Win32WindowSystem::SetWindowText(Hwnd hwnd, const WChar* text) {
  return ::SetWindowTextW(W(hwnd), Wide(text)) != FALSE;
}

bool Win32WindowSystem::EnableWindow(Hwnd hwnd, bool enable) {
  return ::EnableWindow(W(hwnd), enable ? TRUE : FALSE) != FALSE;
}

bool Win32WindowSystem::IsWindowEnabled(Hwnd hwnd) { return ::IsWindowEnabled(W(hwnd)) != FALSE; }
bool Win32WindowSystem::IsWindowVisible(Hwnd hwnd) { return ::IsWindowVisible(W(hwnd)) != FALSE; }
bool Win32WindowSystem::ShowWindow(Hwnd hwnd, int showCommand) {
  return ::ShowWindow(W(hwnd), showCommand) != FALSE;
}

bool Win32WindowSystem::GetWindowRect(Hwnd hwnd, Rect* rect) {
  RECT r{};
  if (!::GetWindowRect(W(hwnd), &r)) return false;
  *rect = FromRect(r);
  return true;
}

bool Win32WindowSystem::GetClientRect(Hwnd hwnd, Rect* rect) {
  RECT r{};
  if (!::GetClientRect(W(hwnd), &r)) return false;
  *rect = FromRect(r);
  return true;
}

bool Win32WindowSystem::MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint) {
  return ::MoveWindow(W(hwnd), x, y, width, height, repaint ? TRUE : FALSE) != FALSE;
}

Hwnd Win32WindowSystem::SetFocus(Hwnd hwnd) { return P(::SetFocus(W(hwnd))); }
Hwnd Win32WindowSystem::GetFocus() { return P(::GetFocus()); }
namespace {

// The raise that follows a foreground change: a timer of the window (an identifier no dialog
// uses), a few ticks apart, and the window it was put over, kept in window properties.
constexpr UINT_PTR kRaiseTimerId = 0x5044;
constexpr UINT kRaiseTickMs = 50;
constexpr std::uintptr_t kRaiseTicks = 4;
constexpr const wchar_t* kRaiseOverProp = L"ParcelDock.RaiseOver";
constexpr const wchar_t* kRaiseTicksProp = L"ParcelDock.RaiseTicks";

void RaiseToTop(HWND hwnd) {
  ::SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void EndRaise(HWND hwnd) {
  ::KillTimer(hwnd, kRaiseTimerId);
  ::RemovePropW(hwnd, kRaiseOverProp);
  ::RemovePropW(hwnd, kRaiseTicksProp);
}

// After the activation that the foreground change interrupted: the window takes the
// foreground back and the top of the Z order from the window it was put over (or from no
// window), never from a third one that has come to the front meanwhile.
void CALLBACK RaiseAgain(HWND hwnd, UINT, UINT_PTR, DWORD) {
  HWND over = static_cast<HWND>(::GetPropW(hwnd, kRaiseOverProp));
  const auto ticks = reinterpret_cast<std::uintptr_t>(::GetPropW(hwnd, kRaiseTicksProp));
  HWND foreground = ::GetForegroundWindow();
  const bool ours = foreground == nullptr || foreground == hwnd || foreground == over;
  if (ours) {
    if (foreground != hwnd) ::SetForegroundWindow(hwnd);
    RaiseToTop(hwnd);
  }
  if (!ours || ticks <= 1) {
    EndRaise(hwnd);
  } else {
    ::SetPropW(hwnd, kRaiseTicksProp, reinterpret_cast<HANDLE>(ticks - 1));
  }
}

}  // namespace

bool Win32WindowSystem::SetForegroundWindow(Hwnd hwnd) {
  // The foreground window takes the keys, but Win32 does not raise it with that: a window
  // another program raised over it (a tap on it) stays on top while the keys come here.
  // Called while that program's activation is still under way (the dialog is told of its
  // deactivation inside it), what is done now is undone as that activation goes on: the
  // foreground may end with no window at all and the other window on top. So the window
  // is raised now and again on a few ticks of this thread's queue, once that activation
  // has ended.
  HWND self = W(hwnd);
  HWND over = ::GetForegroundWindow();
  if (over == self || over == nullptr) over = ::GetTopWindow(nullptr);
  const bool foreground = ::SetForegroundWindow(self) != FALSE;
  RaiseToTop(self);
  if (over != nullptr && over != self) {
    ::SetPropW(self, kRaiseOverProp, over);
    ::SetPropW(self, kRaiseTicksProp, reinterpret_cast<HANDLE>(kRaiseTicks));
    ::SetTimer(self, kRaiseTimerId, kRaiseTickMs, RaiseAgain);
  }
  return foreground;
}
Hwnd Win32WindowSystem::GetForegroundWindow() { return P(::GetForegroundWindow()); }

std::uint32_t Win32WindowSystem::GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId) {
  DWORD pid = 0;
  const DWORD tid = ::GetWindowThreadProcessId(W(hwnd), &pid);
  if (processId != nullptr) *processId = pid;
  return tid;
}

Hwnd Win32WindowSystem::FindWindow(const WChar* className, const WChar* title) {
  return P(::FindWindowW(Wide(className), Wide(title)));
}

// ---- Dialogs -----------------------------------------------------------------------------

Hwnd Win32WindowSystem::CreateDialogIndirectParam(const DialogTemplate& tmpl, Hwnd parent,
                                                  WndProc proc, std::intptr_t param) {
  // DLGTEMPLATEEX must be DWORD-aligned; a vector's storage is.
  const std::vector<std::uint8_t> bytes = BuildDialogTemplateEx(tmpl);
  return P(::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                        reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                        W(parent), CastProc<DLGPROC>(proc), param));
}

std::intptr_t Win32WindowSystem::DialogBoxIndirectParam(const DialogTemplate& tmpl, Hwnd parent,
                                                        WndProc proc, std::intptr_t param,
                                                        PreTranslateHook hook,
                                                        void* hookContext) {
  // DLGTEMPLATEEX must be DWORD-aligned; a vector's storage is.
  const std::vector<std::uint8_t> bytes = BuildDialogTemplateEx(tmpl);
  return RunModalDialog(bytes.data(), parent, proc, param, hook, hookContext);
}

std::intptr_t Win32WindowSystem::DialogBoxParam(std::uint32_t templateId, Hwnd parent,
                                                WndProc proc, std::intptr_t param,
                                                PreTranslateHook hook, void* hookContext) {
  // The program's resources are all stored under Japanese; asking for that language finds
  // them whatever the thread's language is.
  const HMODULE module = ::GetModuleHandleW(nullptr);
  const HRSRC found = ::FindResourceExW(module, RT_DIALOG,
                                        MAKEINTRESOURCEW(templateId),
                                        MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  const HGLOBAL loaded = found != nullptr ? ::LoadResource(module, found) : nullptr;
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return -1;
  return RunModalDialog(bytes, parent, proc, param, hook, hookContext);
}

std::intptr_t Win32WindowSystem::RunModalDialog(const void* templateBytes, Hwnd parent,
                                                WndProc proc, std::intptr_t param,
                                                PreTranslateHook hook, void* hookContext) {
  ModalDialogs::Run run;
  run.threadId = ::GetCurrentThreadId();
  modal_->Add(&run);
  // The owner is disabled for the dialog's lifetime, from before its creation (so already
  // while WM_INITDIALOG runs), as the platform's own modal dialogs do.
  const HWND owner = W(parent);
  const bool disabledOwner =
      owner != nullptr && ::IsWindowEnabled(owner) && (::EnableWindow(owner, FALSE), true);
  const HWND dlg = ::CreateDialogIndirectParamW(
      ::GetModuleHandleW(nullptr), static_cast<LPCDLGTEMPLATEW>(templateBytes), owner,
      CastProc<DLGPROC>(proc), param);
  if (dlg == nullptr) {
    modal_->Remove(&run);
    if (disabledOwner) ::EnableWindow(owner, TRUE);
    return -1;
  }
  modal_->Find(dlg);  // binds the run if WM_INITDIALOG did not
  if (!run.ended) ::ShowWindow(dlg, SW_SHOWNORMAL);

  while (!run.ended) {
    MSG m{};
    const BOOL r = ::GetMessageW(&m, nullptr, 0, 0);
    if (r == 0) {
      // The quit message ends the loop and stays for the loop outside.
      ::PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (r == -1 || !::IsWindow(dlg)) break;
    Msg portMsg = FromMsg(m);
    if (hook != nullptr && hook(hookContext, portMsg)) continue;
    if (run.ended) break;
    m = ToMsg(portMsg);
    if (!::IsDialogMessageW(dlg, &m)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
  modal_->Remove(&run);
  if (disabledOwner) ::EnableWindow(owner, TRUE);
  if (!::IsWindow(dlg)) return 0;
  ::SetWindowPos(dlg, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  if (owner != nullptr) ::SetActiveWindow(owner);
  ::DestroyWindow(dlg);
  return run.ended ? run.result.load() : 0;
}

bool Win32WindowSystem::EndDialog(Hwnd dialog, std::intptr_t result) {
  const HWND dlg = W(dialog);
  if (ModalDialogs::Run* run = modal_->Find(dlg)) {
    run->result = result;
    run->ended = true;
  }
  // Hides the dialog and posts the wake-up message the loop needs.
  return ::EndDialog(dlg, result) != FALSE;
}

bool Win32WindowSystem::IsDialogMessage(Hwnd dialog, Msg* msg) {
  MSG m = ToMsg(*msg);
  const bool handled = ::IsDialogMessageW(W(dialog), &m) != FALSE;
  *msg = FromMsg(m);
  return handled;
}

Hwnd Win32WindowSystem::GetNextDlgTabItem(Hwnd dialog, Hwnd control, bool previous) {
  return P(::GetNextDlgTabItem(W(dialog), W(control), previous ? TRUE : FALSE));
}

std::intptr_t Win32WindowSystem::DefDlgProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                            std::intptr_t lParam) {
  return ::DefDlgProcW(W(hwnd), msg, wParam, lParam);
}

int Win32WindowSystem::MessageBox(Hwnd owner, const WChar* text, const WChar* caption,
                                  std::uint32_t type) {
  return ::MessageBoxW(W(owner), Wide(text), Wide(caption), type);
}

// ---- Input -------------------------------------------------------------------------------

void Win32WindowSystem::KeybdEvent(std::uint8_t virtualKey, std::uint8_t scanCode,
                                   std::uint32_t flags, std::uintptr_t extraInfo) {
  ::keybd_event(virtualKey, scanCode, flags, extraInfo);
}

std::int16_t Win32WindowSystem::GetAsyncKeyState(int virtualKey) {
  return ::GetAsyncKeyState(virtualKey);
}

std::int16_t Win32WindowSystem::GetKeyState(int virtualKey) { return ::GetKeyState(virtualKey); }

// ---- System information, fonts, the module's icons and strings ---------------------------------------

int Win32WindowSystem::GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }
std::uint16_t Win32WindowSystem::GetSystemDefaultLangID() { return ::GetSystemDefaultLangID(); }

HFont Win32WindowSystem::CreateFontIndirect(const LogFont& font) {
  LOGFONTW lf{};
  lf.lfHeight = font.height;
  lf.lfWidth = font.width;
  lf.lfEscapement = font.escapement;
  lf.lfOrientation = font.orientation;
  lf.lfWeight = font.weight;
  lf.lfItalic = font.italic;
  lf.lfUnderline = font.underline;
  lf.lfStrikeOut = font.strikeOut;
  lf.lfCharSet = font.charSet;
  lf.lfOutPrecision = font.outPrecision;
  lf.lfClipPrecision = font.clipPrecision;
  lf.lfQuality = font.quality;
  lf.lfPitchAndFamily = font.pitchAndFamily;
  std::copy(std::begin(font.faceName), std::end(font.faceName), lf.lfFaceName);
  lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return reinterpret_cast<HFont>(::CreateFontIndirectW(&lf));
}

bool Win32WindowSystem::GetFontDescription(HFont font, LogFont* out) {
  LOGFONTW lf{};
  if (::GetObjectW(reinterpret_cast<HFONT>(font), sizeof(lf), &lf) != sizeof(lf)) return false;
  out->height = lf.lfHeight;
  out->width = lf.lfWidth;
  out->escapement = lf.lfEscapement;
  out->orientation = lf.lfOrientation;
  out->weight = lf.lfWeight;
  out->italic = lf.lfItalic;
  out->underline = lf.lfUnderline;
  out->strikeOut = lf.lfStrikeOut;
  out->charSet = lf.lfCharSet;
  out->outPrecision = lf.lfOutPrecision;
  out->clipPrecision = lf.lfClipPrecision;
  out->quality = lf.lfQuality;
  out->pitchAndFamily = lf.lfPitchAndFamily;
  std::copy(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), out->faceName);
  return true;
}

bool Win32WindowSystem::DeleteFont(HFont font) {
  return ::DeleteObject(reinterpret_cast<HGDIOBJ>(font)) != FALSE;
}

HIcon Win32WindowSystem::LoadIcon(std::uint32_t id) {
  return reinterpret_cast<HIcon>(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)));
}

int Win32WindowSystem::LoadString(std::uint32_t id, WString* text) {
  // With a zero buffer size LoadStringW hands out the resource's own text and its length.
  const wchar_t* resource = nullptr;
  const int length = ::LoadStringW(::GetModuleHandleW(nullptr), id,
                                   reinterpret_cast<LPWSTR>(&resource), 0);
  if (length <= 0 || resource == nullptr) return 0;
  if (text != nullptr) {
    text->assign(reinterpret_cast<const WChar*>(resource), static_cast<std::size_t>(length));
  }
  return length;
}

}  // namespace pd::win32
