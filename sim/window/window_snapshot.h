// What a front end or a test can see of the simulated screen: the whole window tree read
// at one instant, without sending any message to the windows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/window_system.h"

namespace pd::sim {

struct MessageBoxInfo {
  Hwnd box = nullptr;
  Hwnd owner = nullptr;  // as given to MessageBox (may be null)
  WString text;
  WString caption;
  std::uint32_t type = 0;    // the MB_ flags as given
  std::vector<int> buttons;  // button ids in display order (kIdOk, kIdCancel, kIdYes, kIdNo)
  // The buttons' labels as shown, in the system language, '&' marking a mnemonic.
  std::vector<WString> buttonLabels;
  int defaultButton = 0;     // id of the button that has the focus when the box opens
  std::uint32_t threadId = 0;
};

struct ComboSnapshot {
  std::vector<WString> items;
  int selection = -1;
  bool dropped = false;
  Rect listRect;  // screen rectangle of the open list (empty when closed)
  int itemHeight = 0;
};

struct EditSnapshot {
  WString text;
  std::uint32_t selStart = 0;
  std::uint32_t selEnd = 0;
  bool multiline = false;
  bool readOnly = false;
};

struct WindowSnapshot {
  Hwnd hwnd = nullptr;
  Hwnd parent = nullptr;  // child windows: the parent
  Hwnd owner = nullptr;   // top-level windows: the owner
  WString className;
  int id = 0;
  WString text;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  Rect rect;        // window rectangle, screen coordinates
  Rect clientRect;  // client area, screen coordinates
  // The part of `rect` that can be seen and tapped: children are clipped to the client area
  // of each of their ancestors (screen coordinates; an empty rectangle when nothing is
  // left). Unset: not clipped.
  std::optional<Rect> visibleRect;
  bool visible = false;   // own WS_VISIBLE bit
  bool enabled = false;   // own WS_DISABLED bit clear
  bool focused = false;   // the focus of its thread
  bool foreground = false;
  bool lastMoveRepaint = false;  // repaint flag of the last MoveWindow
  // The rectangle the last MoveWindow asked for, in the parent's client coordinates (a
  // combo box keeps its selection-field height whatever height it is given).
  std::optional<Rect> lastMoveRequest;
  std::optional<int> checked;    // buttons: BM_GETCHECK state
  bool pushed = false;           // buttons: held down
  std::optional<ComboSnapshot> combo;
  std::optional<EditSnapshot> edit;
  std::optional<MessageBoxInfo> messageBox;
  std::uint32_t threadId = 0;
  std::uint32_t processId = 0;
  std::vector<WindowSnapshot> children;  // in window order (GW_CHILD, then GW_HWNDNEXT)
};

struct ScreenSnapshot {
  std::uint64_t version = 0;  // the change counter when the snapshot was taken
  int width = 0;
  int height = 0;
  Hwnd foreground = nullptr;
  std::vector<WindowSnapshot> windows;  // top-level windows, front to back
  std::vector<MessageBoxInfo> messageBoxes;  // open message boxes, oldest first
};

}  // namespace pd::sim
