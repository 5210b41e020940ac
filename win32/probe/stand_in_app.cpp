#include "stand_in_app.h"

#include <windows.h>

namespace probe {
namespace {

constexpr UINT_PTR kExitTimer = 1;
int g_exitDelayMs = 0;

// The entries' rows as the simulated terminal lays them out: 16 pixels high, 20 apart,
// 4 pixels in from the client area's edges.
constexpr int kEntryInset = 4;
constexpr int kEntryPitch = 20;
constexpr int kEntryHeight = 16;

// One static control per entry. Their font is the dialogs' face, which the terminal's prefix
// maps to a font with the glyphs of its language.
void AddEntries(HWND hwnd, const std::vector<std::wstring>& entries, HFONT font) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const int width = client.right - client.left - 2 * kEntryInset;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    HWND entry = CreateWindowExW(
        0, L"Static", entries[i].c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
        kEntryInset, kEntryInset + static_cast<int>(i) * kEntryPitch, width, kEntryHeight, hwnd,
        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(i + 1)), GetModuleHandleW(nullptr),
        nullptr);
    if (entry != nullptr && font != nullptr) {
      SendMessageW(entry, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
  }
}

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

int RunStandInApp(const std::wstring& title, const std::vector<std::wstring>& entries,
                  int exitDelayMs, bool foreground) {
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
  HFONT font = entries.empty() ? nullptr
                               : CreateFontW(-(kEntryHeight - 2), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                             FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                             DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  AddEntries(hwnd, entries, font);
  // Shown without taking the focus unless asked to: a boot application starts behind.
  ShowWindow(hwnd, foreground ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (foreground) SetForegroundWindow(hwnd);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (font != nullptr) DeleteObject(font);
  return 0;
}

}  // namespace probe
