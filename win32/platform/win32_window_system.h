// The window-system port on the Win32 API (user32, gdi32). Each call forwards to its
// Win32 namesake; handles and window procedures pass through unchanged (the port's shapes
// are those of Win64). Translated here: the port's own message forms (CB_GETLBTEXT into a
// WString), the extended dialog template built from the port's template, the modal loop
// with its pre-translation hook, icons from images, and class names as the terminal's
// window system spells them.
#pragma once

#include <memory>

#include "platform/window_system.h"

namespace pd::win32 {

class Win32WindowSystem final : public IWindowSystem {
 public:
  Win32WindowSystem();
  ~Win32WindowSystem() override;

  bool PostMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                   std::intptr_t lParam) override;
  std::intptr_t SendMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                            std::intptr_t lParam) override;
  void PostQuitMessage(int exitCode) override;
  bool PeekMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin, std::uint32_t filterMax,
                   std::uint32_t removeFlags) override;
  int GetMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin, std::uint32_t filterMax) override;
  bool TranslateMessage(const Msg* msg) override;
  std::intptr_t DispatchMessage(const Msg* msg) override;
  std::intptr_t DefWindowProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                              std::intptr_t lParam) override;

  bool RegisterClass(const WChar* className, WndProc proc) override;
  Hwnd CreateWindowEx(std::uint32_t exStyle, const WChar* className, const WChar* text,
                      std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                      std::uintptr_t idOrMenu, void* param) override;
  bool DestroyWindow(Hwnd hwnd) override;
  bool IsWindow(Hwnd hwnd) override;
  Hwnd GetParent(Hwnd hwnd) override;
  Hwnd GetWindow(Hwnd hwnd, std::uint32_t relation) override;
  Hwnd GetDesktopWindow() override;
  Hwnd GetDlgItem(Hwnd dialog, int id) override;
  int GetDlgCtrlID(Hwnd hwnd) override;
  std::intptr_t GetWindowLong(Hwnd hwnd, int index) override;
  std::intptr_t SetWindowLong(Hwnd hwnd, int index, std::intptr_t value) override;
  WString GetClassName(Hwnd hwnd) override;
  WString GetWindowText(Hwnd hwnd) override;
  bool SetWindowText(Hwnd hwnd, const WChar* text) override;
  bool EnableWindow(Hwnd hwnd, bool enable) override;
  bool IsWindowEnabled(Hwnd hwnd) override;
  bool IsWindowVisible(Hwnd hwnd) override;
  bool ShowWindow(Hwnd hwnd, int showCommand) override;
  bool GetWindowRect(Hwnd hwnd, Rect* rect) override;
  bool GetClientRect(Hwnd hwnd, Rect* rect) override;
  bool MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint) override;
  Hwnd SetFocus(Hwnd hwnd) override;
  Hwnd GetFocus() override;
  bool SetForegroundWindow(Hwnd hwnd) override;
  Hwnd GetForegroundWindow() override;
  std::uint32_t GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId) override;
  Hwnd FindWindow(const WChar* className, const WChar* title) override;

  Hwnd CreateDialogIndirectParam(const DialogTemplate& tmpl, Hwnd parent, WndProc proc,
                                 std::intptr_t param) override;
  std::intptr_t DialogBoxIndirectParam(const DialogTemplate& tmpl, Hwnd parent, WndProc proc,
                                       std::intptr_t param, PreTranslateHook hook,
                                       void* hookContext) override;
  // Template `templateId` of the executable under language 0x0411, as FindResourceEx finds
  // it, run as DialogBoxIndirectParam runs its template.
  std::intptr_t DialogBoxParam(std::uint32_t templateId, Hwnd parent, WndProc proc,
                               std::intptr_t param, PreTranslateHook hook,
                               void* hookContext) override;
  bool EndDialog(Hwnd dialog, std::intptr_t result) override;
  bool IsDialogMessage(Hwnd dialog, Msg* msg) override;
  Hwnd GetNextDlgTabItem(Hwnd dialog, Hwnd control, bool previous) override;
  std::intptr_t DefDlgProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                           std::intptr_t lParam) override;
  int MessageBox(Hwnd owner, const WChar* text, const WChar* caption,
                 std::uint32_t type) override;

  void KeybdEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags,
                  std::uintptr_t extraInfo) override;
  std::int16_t GetAsyncKeyState(int virtualKey) override;
  std::int16_t GetKeyState(int virtualKey) override;

  int GetSystemMetrics(int index) override;
  std::uint16_t GetSystemDefaultLangID() override;
  HFont CreateFontIndirect(const LogFont& font) override;
  bool GetFontDescription(HFont font, LogFont* out) override;
  bool DeleteFont(HFont font) override;

  HIcon LoadIcon(std::uint32_t id) override;
  int LoadString(std::uint32_t id, WString* text) override;

 private:
  struct ModalDialogs;
  // The modal run of DialogBoxIndirectParam and DialogBoxParam on a template's bytes
  // (DLGTEMPLATEEX, DWORD-aligned).
  std::intptr_t RunModalDialog(const void* templateBytes, Hwnd parent, WndProc proc,
                               std::intptr_t param, PreTranslateHook hook, void* hookContext);
  std::unique_ptr<ModalDialogs> modal_;
};

}  // namespace pd::win32
