// Reads what is on the screen of this Wine session from the real windows, without changing
// anything: the top-level windows front to back with their children, the controls' states
// and the open message boxes.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

namespace probe {

// The whole screen: {"screen":[w,h],"foreground":H,"windows":[...],"boxes":[...]}. Windows of
// `ownProcess` (the probe) are left out.
nlohmann::json ReadScreen(DWORD ownProcess);

// One window and its children, or null json when it is gone.
nlohmann::json ReadWindow(HWND hwnd);

// The open list of a combo box (its "ComboLBox" window), or null when it is closed. Found by
// window class and thread: the combo box's own pointer-carrying query does not cross
// processes under every implementation.
HWND DroppedListOf(HWND combo);

// UTF-8 of a UTF-16 text.
std::string Utf8(const std::wstring& text);
std::wstring Utf16(const std::string& text);

}  // namespace probe
