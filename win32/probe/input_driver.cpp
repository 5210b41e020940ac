/*
 * Turns the host's requests into operator input: keys and left-button taps go out through
 * SendInput, with screen pixels converted to the absolute mouse range. A tap on a list entry first
 * finds the combo box's open list with DroppedListOf, then works out the entry's row on the
 * screen. A message box is answered by posting the button's WM_COMMAND. The functions that can
 * fail return an error text, which is empty on success.
 */
#include "input_driver.h"

#include "screen_reader.h"

namespace probe {
namespace {

// Absolute mouse coordinates run from 0 to 65535 across the primary screen.
LONG Normalized(int pixel, int extent) {
  if (extent <= 1) return 0;
  // The 64-bit product keeps pixel * 65535 from overflowing. Example on a 1024-wide screen: pixel
  // 1023 gives (1023*65535 + 512) / 1023 = 65535, and pixel 0 gives 0.
  return static_cast<LONG>((pixel * 65535LL + extent / 2) / (extent - 1));
}

void SendMouse(int x, int y, DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = Normalized(x, GetSystemMetrics(SM_CXSCREEN));
  input.mi.dy = Normalized(y, GetSystemMetrics(SM_CYSCREEN));
  input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  SendInput(1, &input, sizeof input);
}

}  // namespace

void SendKey(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof input);
}

void TapAt(int x, int y) {
  // A plain move comes first, then the press and the release at the same point, each sent as a
  // separate input event.
  SendMouse(x, y, 0);
  SendMouse(x, y, MOUSEEVENTF_LEFTDOWN);
  SendMouse(x, y, MOUSEEVENTF_LEFTUP);
}

std::string TapWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return "the window is gone";
  RECT r{};
  GetWindowRect(hwnd, &r);
  TapAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return {};
}

std::string TapListItem(HWND combo, int index) {
  const HWND list = DroppedListOf(combo);
  if (list == nullptr) return "the list is not open";
  DWORD_PTR top = 0, height = 0;
  // If either query times out or the list hangs, the value stays 0.
  SendMessageTimeoutW(list, LB_GETTOPINDEX, 0, 0, SMTO_ABORTIFHUNG, 500, &top);
  SendMessageTimeoutW(list, LB_GETITEMHEIGHT, 0, 0, SMTO_ABORTIFHUNG, 500, &height);
  RECT client{};
  GetClientRect(list, &client);
  MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&client), 2);
  // Rows count from the list's top index. Example: top 2, height 16, index 5 gives row 3, and y is
  // client.top + 48 + 8, the middle of the fourth visible row.
  const int row = index - static_cast<int>(top);
  const int y = client.top + row * static_cast<int>(height) + static_cast<int>(height) / 2;
  // An entry scrolled above the top or at or below the client bottom cannot be hit by a tap.
  if (row < 0 || y >= client.bottom) return "the entry is not shown in the list";
  TapAt((client.left + client.right) / 2, y);
  return {};
}

std::string AnswerBox(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  if (button == nullptr) return "the message box is not open";
  // The box's dialog procedure ends the box on the button's notification.
  if (!PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                    reinterpret_cast<LPARAM>(button))) {
    return "the message box is not open";
  }
  return {};
}

// The high bit of GetAsyncKeyState is set while the key is down at the moment of the call.
bool KeyHeld(WORD vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

}  // namespace probe
