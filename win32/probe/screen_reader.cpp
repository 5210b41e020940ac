#include "screen_reader.h"

#include <algorithm>
#include <string>
#include <vector>

namespace probe {
namespace {

using nlohmann::json;

// Texts of another process's window come through WM_GETTEXT (marshalled across processes);
// a window that does not answer in time falls back to the text the window manager keeps.
constexpr UINT kMessageTimeoutMs = 500;

// Threads that let a message time out during the current read. A program busy for seconds
// (closing, waiting for its worker) would otherwise cost the timeout once per message for
// every control it owns, and one screen read could take longer than the host waits for it;
// after the first miss its windows are read without messages until the next read.
std::vector<DWORD> g_silentThreads;

constexpr DWORD_PTR kItemTextRoom = 4096;

// Identifiers of the standard message box's parts (the system's message box template).
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconId = 0x0440;
constexpr int kBoxTextIdAlt = 100;

json RectJson(const RECT& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

bool SendTimeout(HWND hwnd, UINT msg, WPARAM w, LPARAM l, DWORD_PTR* result) {
  const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
  if (std::find(g_silentThreads.begin(), g_silentThreads.end(), thread) != g_silentThreads.end()) {
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  if (SendMessageTimeoutW(hwnd, msg, w, l, SMTO_ABORTIFHUNG | SMTO_BLOCK, kMessageTimeoutMs,
                          result) != 0) {
    return true;
  }
  // A window destroyed meanwhile fails at once; anything else is a thread that did not answer.
  if (GetLastError() != ERROR_INVALID_WINDOW_HANDLE) g_silentThreads.push_back(thread);
  return false;
}

std::wstring TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (SendTimeout(hwnd, WM_GETTEXTLENGTH, 0, 0, &length)) {
    std::vector<wchar_t> buffer(length + 2, L'\0');
    DWORD_PTR got = 0;
    if (SendTimeout(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                    &got)) {
      return std::wstring(buffer.data());
    }
  }
  wchar_t buffer[1024] = {};
  InternalGetWindowText(hwnd, buffer, 1024);
  return buffer;
}

HWND FocusOfThread(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(thread, &info)) return nullptr;
  return info.hwndFocus;
}

bool IsCheckable(LONG style) {
  switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
      return true;
    default:
      return (style & BS_PUSHLIKE) != 0;
  }
}

json ComboJson(HWND combo) {
  json items = json::array();
  DWORD_PTR count = 0;
  SendTimeout(combo, CB_GETCOUNT, 0, 0, &count);
  for (DWORD_PTR i = 0; i < count && static_cast<LONG_PTR>(count) > 0; ++i) {
    DWORD_PTR length = 0;
    SendTimeout(combo, CB_GETLBTEXTLEN, i, 0, &length);
    if (static_cast<LONG_PTR>(length) < 0) length = 0;
    // CB_GETLBTEXT has no size: the program may change the item between the two messages,
    // so the buffer leaves room for far more than any item of the terminal's lists.
    std::vector<wchar_t> buffer(std::max<DWORD_PTR>(length, kItemTextRoom) + 2, L'\0');
    DWORD_PTR got = 0;
    SendTimeout(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer.data()), &got);
    items.push_back(Utf8(buffer.data()));
  }
  DWORD_PTR selection = static_cast<DWORD_PTR>(-1), dropped = 0, itemHeight = 0;
  SendTimeout(combo, CB_GETCURSEL, 0, 0, &selection);
  SendTimeout(combo, CB_GETDROPPEDSTATE, 0, 0, &dropped);
  SendTimeout(combo, CB_GETITEMHEIGHT, 0, 0, &itemHeight);
  json j = {{"items", items},
            {"selection", static_cast<int>(static_cast<LONG_PTR>(selection))},
            {"dropped", dropped != 0},
            {"itemHeight", static_cast<int>(itemHeight)}};
  const HWND listWindow = dropped != 0 ? DroppedListOf(combo) : nullptr;
  if (listWindow != nullptr) {
    RECT list{};
    GetWindowRect(listWindow, &list);
    j["list"] = RectJson(list);
    DWORD_PTR top = 0;
    SendTimeout(listWindow, LB_GETTOPINDEX, 0, 0, &top);
    j["topIndex"] = static_cast<int>(top);
  }
  return j;
}

json WindowJson(HWND hwnd, bool topLevel) {
  json j;
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(hwnd, &process);
  const std::wstring cls = ClassOf(hwnd);
  j["hwnd"] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
  j["class"] = Utf8(cls);
  j["id"] = topLevel ? 0 : GetDlgCtrlID(hwnd);
  j["text"] = Utf8(TextOf(hwnd));
  j["style"] = static_cast<std::uint32_t>(style);
  j["exStyle"] = static_cast<std::uint32_t>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  RECT r{};
  GetWindowRect(hwnd, &r);
  j["rect"] = RectJson(r);
  RECT c{};
  GetClientRect(hwnd, &c);
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&c), 2);
  j["client"] = RectJson(c);
  j["visible"] = (style & WS_VISIBLE) != 0;
  j["enabled"] = (style & WS_DISABLED) == 0;
  j["focused"] = FocusOfThread(thread) == hwnd;
  j["foreground"] = GetForegroundWindow() == hwnd;
  j["process"] = process;
  j["thread"] = thread;
  if (topLevel) {
    HWND owner = GetWindow(hwnd, GW_OWNER);
    j["owner"] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(owner));
  }
  if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    DWORD_PTR state = 0;
    if (IsCheckable(style) && SendTimeout(hwnd, BM_GETCHECK, 0, 0, &state)) {
      j["checked"] = static_cast<int>(state);
    }
    DWORD_PTR pushed = 0;
    SendTimeout(hwnd, BM_GETSTATE, 0, 0, &pushed);
    j["pushed"] = (pushed & BST_PUSHED) != 0;
  }
  if (_wcsicmp(cls.c_str(), L"ComboBox") == 0) j["combo"] = ComboJson(hwnd);
  json children = json::array();
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(WindowJson(child, false));
  }
  if (!children.empty()) j["children"] = std::move(children);
  return j;
}

// Which of the system's icons the message box shows: the icon control's pixels on the screen
// are compared with each standard icon drawn on the box's background.
std::string BoxIcon(HWND iconControl) {
  if (iconControl == nullptr || !(GetWindowLongW(iconControl, GWL_STYLE) & WS_VISIBLE)) {
    return "none";
  }
  RECT r{};
  GetWindowRect(iconControl, &r);
  // Only the part on the screen can be read (a wide box may reach past its edge).
  const RECT screenRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT shown{};
  if (!IntersectRect(&shown, &r, &screenRect)) return "unknown";
  const int w = shown.right - shown.left, h = shown.bottom - shown.top;
  const int dx = r.left - shown.left, dy = r.top - shown.top;  // icon origin in the shot
  HDC screen = GetDC(nullptr);
  HDC shot = CreateCompatibleDC(screen);
  HBITMAP shotBitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ oldShot = SelectObject(shot, shotBitmap);
  BitBlt(shot, 0, 0, w, h, screen, shown.left, shown.top, SRCCOPY);
  // The icon's corner away from any clipped edge shows the box's background.
  const COLORREF background = GetPixel(shot, w - 1, h - 1);
  struct Candidate {
    LPCWSTR id;
    const char* name;
  };
  const Candidate candidates[] = {{IDI_EXCLAMATION, "exclamation"},
                                  {IDI_HAND, "hand"},
                                  {IDI_QUESTION, "question"},
                                  {IDI_ASTERISK, "asterisk"}};
  std::string best = "unknown";
  long bestMismatch = static_cast<long>(w) * h / 8;  // must match clearly
  HDC draw = CreateCompatibleDC(screen);
  HBITMAP drawBitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ oldDraw = SelectObject(draw, drawBitmap);
  HBRUSH brush = CreateSolidBrush(background);
  for (const Candidate& c : candidates) {
    RECT all{0, 0, w, h};
    FillRect(draw, &all, brush);
    DrawIconEx(draw, dx, dy, LoadIconW(nullptr, c.id), 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
    long mismatch = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (GetPixel(draw, x, y) != GetPixel(shot, x, y)) ++mismatch;
      }
    }
    if (mismatch < bestMismatch) {
      bestMismatch = mismatch;
      best = c.name;
    }
  }
  DeleteObject(brush);
  SelectObject(draw, oldDraw);
  DeleteObject(drawBitmap);
  DeleteDC(draw);
  SelectObject(shot, oldShot);
  DeleteObject(shotBitmap);
  DeleteDC(shot);
  ReleaseDC(nullptr, screen);
  return best;
}

bool IsBoxButton(int id) {
  return id == IDOK || id == IDCANCEL || id == IDABORT || id == IDRETRY || id == IDIGNORE ||
         id == IDYES || id == IDNO || id == IDTRYAGAIN || id == IDCONTINUE;
}

// A message box: a dialog whose children are the system template's text, icon and buttons.
json BoxJson(HWND hwnd) {
  if (ClassOf(hwnd) != L"#32770") return json();
  HWND text = nullptr, icon = nullptr;
  json buttons = json::array();
  std::string defaultButton;
  DWORD process = 0;
  const HWND focus = FocusOfThread(GetWindowThreadProcessId(hwnd, &process));
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(child);
    const std::wstring cls = ClassOf(child);
    if (_wcsicmp(cls.c_str(), L"Static") == 0 && (id == kBoxTextId || id == kBoxTextIdAlt)) {
      text = child;
    } else if (_wcsicmp(cls.c_str(), L"Static") == 0 && id == kBoxIconId) {
      icon = child;
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0 && IsBoxButton(id)) {
      if (!(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) continue;
      buttons.push_back(id);
      if (child == focus) defaultButton = std::to_string(id);
    } else {
      return json();  // a dialog of its own, not a message box
    }
  }
  if (text == nullptr || buttons.empty()) return json();
  RECT r{};
  GetWindowRect(hwnd, &r);
  json j = {{"hwnd", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd))},
            {"owner", static_cast<std::uint64_t>(
                          reinterpret_cast<std::uintptr_t>(GetWindow(hwnd, GW_OWNER)))},
            {"text", Utf8(TextOf(text))},
            {"caption", Utf8(TextOf(hwnd))},
            {"icon", BoxIcon(icon)},
            {"buttons", buttons},
            {"rect", RectJson(r)},
            {"process", process},
            {"thread", GetWindowThreadProcessId(hwnd, nullptr)}};
  if (!defaultButton.empty()) j["default"] = std::stoi(defaultButton);
  return j;
}

struct Collected {
  DWORD ownProcess;
  std::vector<HWND> windows;
};

BOOL CALLBACK Collect(HWND hwnd, LPARAM param) {
  auto* c = reinterpret_cast<Collected*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process == c->ownProcess) return TRUE;
  if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE)) return TRUE;
  // The open list of a combo box is shown with its combo box.
  if (_wcsicmp(ClassOf(hwnd).c_str(), L"ComboLBox") == 0) return TRUE;
  c->windows.push_back(hwnd);
  return TRUE;
}

struct ListSearch {
  DWORD thread;
  HWND found;
};

BOOL CALLBACK FindList(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<ListSearch*>(param);
  if (GetWindowThreadProcessId(hwnd, nullptr) != search->thread) return TRUE;
  if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE)) return TRUE;
  if (_wcsicmp(ClassOf(hwnd).c_str(), L"ComboLBox") != 0) return TRUE;
  search->found = hwnd;
  return FALSE;
}

}  // namespace

HWND DroppedListOf(HWND combo) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (GetWindowThreadProcessId(combo, nullptr) == GetCurrentThreadId() &&
      GetComboBoxInfo(combo, &info)) {
    return info.hwndList;
  }
  ListSearch search{GetWindowThreadProcessId(combo, nullptr), nullptr};
  EnumWindows(FindList, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring Utf16(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

json ReadScreen(DWORD ownProcess) {
  g_silentThreads.clear();
  Collected collected{ownProcess, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&collected));
  json windows = json::array();
  json boxes = json::array();
  for (HWND hwnd : collected.windows) {
    if (!IsWindow(hwnd)) continue;
    windows.push_back(WindowJson(hwnd, true));
    json box = BoxJson(hwnd);
    if (!box.is_null()) boxes.insert(boxes.begin(), box);  // oldest first
  }
  return {{"screen", json::array({GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)})},
          {"foreground", static_cast<std::uint64_t>(
                             reinterpret_cast<std::uintptr_t>(GetForegroundWindow()))},
          {"windows", windows},
          {"boxes", boxes}};
}

json ReadWindow(HWND hwnd) {
  g_silentThreads.clear();
  if (!IsWindow(hwnd)) return json();
  return WindowJson(hwnd, GetParent(hwnd) == nullptr);
}

}  // namespace probe
