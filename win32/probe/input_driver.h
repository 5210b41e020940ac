// Operator input for the program under test, the way the terminal's keys and stylus make it:
// SendInput, so the program's GetAsyncKeyState sees a held key and the taps go through the
// window system's own hit testing, capture and activation.
#pragma once

#include <windows.h>

#include <string>

namespace probe {

void SendKey(WORD vk, bool up);
// A stylus tap: press and release the left button at a screen point.
void TapAt(int x, int y);
// Taps the middle of the window (the visible part of a combo box: its selection field).
std::string TapWindow(HWND hwnd);
// Taps entry `index` of the open list of `combo`.
std::string TapListItem(HWND combo, int index);
// Presses the button `id` of the message box `box`, as a click on it does.
std::string AnswerBox(HWND box, int id);
bool KeyHeld(WORD vk);

}  // namespace probe
