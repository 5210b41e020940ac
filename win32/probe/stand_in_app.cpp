#include "stand_in_app.h"

#include <windows.h>

namespace probe {
namespace {

constexpr UINT_PTR kExitTimer = 1;
int g_exitDelayMs = 0;

LRESULT CALLBACK AppProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_CLOSE:
      if (g_exitDelayMs < 0) return 0;
      if (g_exitDelayMs == 0) {
        DestroyWindow(hwnd);
      } else {
        SetTimer(hwnd, kExitTimer, static_cast<UINT>(g_exitDelayMs), nullptr);
      }
      return 0;
    case WM_TIMER:
      if (w == kExitTimer) DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

}  // namespace

int RunStandInApp(const std::wstring& title, int exitDelayMs, bool foreground) {
  g_exitDelayMs = exitDelayMs;
  WNDCLASSW wc{};
  wc.lpfnWndProc = AppProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"PdStandInApp";
  RegisterClassW(&wc);
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPED | WS_CAPTION,
                              0, 0, w, h / 2, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 1;
  // Shown without taking the focus unless asked to: a boot application starts behind.
  ShowWindow(hwnd, foreground ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (foreground) SetForegroundWindow(hwnd);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace probe
