// Key navigation hook: lets a dialog be driven with the arrow keys and Enter. In navigation
// mode the arrows move the focus as Tab and Shift+Tab would and Enter presses the focused
// button or opens the focused control for operation; in operating mode keys go to the
// focused control and Enter (or Backspace in a combo box whose list is open) returns to
// navigation mode. Called on the dialog thread for every message the dialog pre-translates.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pd {

class ProgramContext;

enum class ControlKind : std::int32_t {
  None = 0,
  WantsArrows,
  PushButton,
  CheckBox,
  RadioButton,
  Edit,
  WantReturnEdit,
  ComboEdit,
  ReadOnlyEdit,
  Static,
  ComboBox,
  TabControl,
  StatusBar,
  TrackBar,
  ScrollBar,
  UpDown,
  ListBox,
  ListView,
  TreeView,
  DateTimePicker,
  MonthCalendar,
};

// The hook's state; one per program instance (ProgramContext::Navigation()), used only on
// the dialog thread.
struct NavigationState {
  std::int32_t imeSettingRead = 0;   // "ImeDirectInput" has been read
  std::int32_t imeDirectInput = 0;   // that value is nonzero
  std::int32_t navigating = 0;       // 1 navigation mode, 0 operating mode
  std::int32_t keyboardActive = 0;   // a key message came since the last left-button press
  Hwnd lastFocus = nullptr;          // focused window seen by the previous call
  ControlKind focusKind = ControlKind::None;  // kind of lastFocus when the focus last moved
};

// The kind of `window` by its class name (upper-cased, substring tests) and style, or by its
// dialog code when the class is not one of the known ones.
ControlKind ClassifyControl(IWindowSystem& windows, Hwnd window);

// Reads "ImeDirectInput" (a double word) into navigation state's imeDirectInput: 1 when the
// value is nonzero. When the key or value is missing or has another type, the value counts
// as 0 (direct input off: the input-method key never leaves navigation mode). The key is
// created when missing.
void ReadImeDirectInput(ProgramContext& ctx);

// Offers one message to the hook. Returns 1 when the message has been dealt with (the dialog
// does nothing further with it), 0 when the dialog goes on as usual.
int PreTranslateNavigation(ProgramContext& ctx, const Msg& msg);

}  // namespace pd
