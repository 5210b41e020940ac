/*
 * Runs a two-mode keyboard hook over the messages a dialog pre-translates, turning arrows and
 * Enter into focus moves, button presses and mode switches. PreTranslateNavigation reads the
 * input-method setting once, reclassifies the focused control whenever the focus changes, and
 * hands each key message to a short-lived KeyPass. KeyPass asks the table of the current mode
 * first; when that table answers kNotHandled, the key meets the rules for every key: Backspace in
 * an open combo list, then system Escape or Enter. All state lives in the shared NavigationState,
 * so a change of mode made in one pass decides how the next message is treated.
 */
#include "support/key_navigation.h"

#include <string_view>

#include "support/program_context.h"
#include "support/settings_store.h"

namespace pd {
namespace {

// Registry location of the keyboard's direct-input setting (below HKEY_LOCAL_MACHINE).
constexpr const WChar* kKeybdKeyPath = u"Software\\Velmora\\Keybd";
constexpr const WChar* kImeDirectInputValue = u"ImeDirectInput";

constexpr std::size_t kClassNameChars = 255;

// Upper-cases only ASCII letters and the Latin-1 small letters; every other character is returned
// as it is. For example, 0xE9 becomes 0xC9.
WChar ToUpperChar(WChar c) {
  if (c >= u'a' && c <= u'z') return static_cast<WChar>(c - (u'a' - u'A'));
  // Latin-1 small letters (except the division sign and y with diaeresis).
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WChar>(c - 0x20);
  return c;
}

// A rule matches when `part` occurs anywhere in the upper-cased class name, so a longer class name
// that contains a listed part takes that rule's kind.
struct ClassRule {
  std::u16string_view part;
  ControlKind kind;  // None: decided by the style (buttons and edits)
};

// Tested in this order; the first hit decides.
constexpr ClassRule kClassRules[] = {
    {u"BUTTON", ControlKind::None},
    {u"EDIT", ControlKind::None},
    {u"STATIC", ControlKind::Static},
    {u"COMBOBOX", ControlKind::ComboBox},
    {u"SYSTABCONTROL32", ControlKind::TabControl},
    {u"MSCTLS_STATUSBAR32", ControlKind::StatusBar},
    {u"MSCTLS_TRACKBAR32", ControlKind::TrackBar},
    {u"SCROLLBAR", ControlKind::ScrollBar},
    {u"MSCTLS_UPDOWN32", ControlKind::UpDown},
    {u"LISTBOX", ControlKind::ListBox},
    {u"SYSLISTVIEW32", ControlKind::ListView},
    {u"SYSTREEVIEW32", ControlKind::TreeView},
    {u"SYSDATETIMEPICK32", ControlKind::DateTimePicker},
    {u"SYSMONTHCAL32", ControlKind::MonthCalendar},
};

// Any button type that is neither a radio button nor a check box, a group box included, counts as
// a push button.
ControlKind ButtonKind(std::uint32_t style) {
  switch (style & kBsTypeMask) {
    case kBsRadioButton:
    case kBsAutoRadioButton:
      return ControlKind::RadioButton;
    case kBsCheckBox:
    case kBsAutoCheckBox:
      return ControlKind::CheckBox;
    default:
      return ControlKind::PushButton;
  }
}

// The style flags are tested in priority order, so a read-only edit that also wants Return is
// classed ReadOnlyEdit.
ControlKind EditKind(std::uint32_t style) {
  if (style & kEsReadOnly) return ControlKind::ReadOnlyEdit;
  if (style & kEsWantReturn) return ControlKind::WantReturnEdit;
  if (style & kEsComboEdit) return ControlKind::ComboEdit;
  return ControlKind::Edit;
}

// Radio buttons are left out, so Enter on one switches the mode instead of being turned into
// Space.
bool IsButtonLike(ControlKind k) {
  return k == ControlKind::PushButton || k == ControlKind::CheckBox;
}

bool IsCombo(ControlKind k) { return k == ControlKind::ComboEdit || k == ControlKind::ComboBox; }

// Enter in either mode switches the mode for these kinds.
bool IsEnterSwitchKind(ControlKind k) {
  switch (k) {
    case ControlKind::WantsArrows:
    case ControlKind::RadioButton:
    case ControlKind::Edit:
    case ControlKind::TabControl:
    case ControlKind::TrackBar:
    case ControlKind::ScrollBar:
    case ControlKind::ListBox:
    case ControlKind::ListView:
    case ControlKind::TreeView:
    case ControlKind::MonthCalendar:
      return true;
    default:
      return false;
  }
}

// One pass of a key message through the hook.
class KeyPass {
 public:
  // One KeyPass is built for each key message; `down_` covers both key-down and system key-down,
  // and every other key message is treated as the release phase.
  KeyPass(ProgramContext& ctx, const Msg& msg)
      : windows_(ctx.platform().windows),
        state_(ctx.Navigation()),
        message_(msg.message),
        key_(static_cast<std::uint32_t>(msg.wParam)),
        down_(msg.message == kWmKeyDown || msg.message == kWmSysKeyDown) {}

  int Run();

 private:
  // What a mode table answers: 1 or 0 is the hook's result; kNotHandled lets the key go on
  // to the rules every key meets.
  static constexpr int kNotHandled = -1;
  int NavigationMode();
  int OperatingMode();
  // Down and Up in a want-return edit: within the text they move the caret to its end or
  // start; past either end they leave the edit for navigation mode.
  int DownInWantReturnEdit();
  int UpInWantReturnEdit();
  // Backspace while a combo box's list is open closes the list and returns to navigation.
  bool CloseOpenListOnBackspace();
  // A system key press of Escape or Enter is always consumed.
  bool IsSystemEscapeOrEnter() const;

  // Synthesises a key event in this message's phase.
  void Key(std::uint8_t vk) { windows_.KeybdEvent(vk, 0, down_ ? 0 : kKeyEventFKeyUp, 0); }
  // The combo box of the focused window: its parent for a combo edit, else itself.
  Hwnd Combo() const {
    // Without a prior focus change, lastFocus may be null, and the messages then go to a null
    // window.
    return state_.focusKind == ControlKind::ComboEdit ? windows_.GetParent(state_.lastFocus)
                                                      : state_.lastFocus;
  }
  std::intptr_t Send(std::uint32_t msg, std::uintptr_t w = 0, std::intptr_t l = 0) {
    return windows_.SendMessage(state_.lastFocus, msg, w, l);
  }
  // Both outputs are zeroed first, so a selection query that writes nothing reads as an empty
  // selection at 0.
  void GetSelection(std::uint32_t* start, std::uint32_t* end) {
    *start = 0;
    *end = 0;
    Send(kEmGetSel, reinterpret_cast<std::uintptr_t>(start), reinterpret_cast<std::intptr_t>(end));
  }

  IWindowSystem& windows_;
  NavigationState& state_;
  const std::uint32_t message_;
  const std::uint32_t key_;
  const bool down_;
};

int KeyPass::Run() {
  state_.keyboardActive = 1;
  // With direct input on, the input-method key drops navigation mode before the mode table is
  // chosen, so the key is handled by the operating-mode rules.
  if (key_ == kVkProcessKey && state_.navigating == 1 && state_.imeDirectInput == 1) {
    state_.navigating = 0;
  }
  const int result = state_.navigating == 1 ? NavigationMode() : OperatingMode();
  if (result != kNotHandled) return result;
  if (CloseOpenListOnBackspace()) return 1;
  return IsSystemEscapeOrEnter() ? 1 : 0;
}

int KeyPass::NavigationMode() {
  const ControlKind kind = state_.focusKind;
  switch (key_) {
    case kVkUp:
    case kVkLeft:
      // Down phase: Shift then Tab; up phase: Tab then Shift. Shift is therefore held for the
      // whole Tab press, which gives Shift+Tab.
      if (down_) {
        Key(kVkShift);
        Key(kVkTab);
      } else {
        Key(kVkTab);
        Key(kVkShift);
      }
      return 1;
    case kVkDown:
    case kVkRight:
      Key(kVkTab);
      return 1;
    case kVkReturn:
      // Space is sent in the same phase as Enter, so a full Enter press becomes a full Space press
      // on the button.
      if (IsButtonLike(kind)) {
        Key(kVkSpace);
        return 1;
      }
      if (IsCombo(kind)) {
        // The list is opened and the mode switched on key-down only; the key-up is still consumed
        // so the combo box never sees Enter.
        if (down_) {
          const Hwnd combo = Combo();
          if (windows_.SendMessage(combo, kCbGetDroppedState, 0, 0) == 0) {
            windows_.SendMessage(combo, kCbShowDropDown, 1, 0);
          }
          state_.navigating = 0;
        }
        return 1;
      }
      // Switching happens on key-down, and the matching key-up arrives in operating mode, where it
      // is consumed again.
      if (IsEnterSwitchKind(kind) || kind == ControlKind::WantReturnEdit) {
        if (down_) state_.navigating = 0;
        return 1;
      }
      return kNotHandled;
    default:
      return kNotHandled;
  }
}

int KeyPass::OperatingMode() {
  const ControlKind kind = state_.focusKind;
  if (key_ == kVkReturn) {
    // Unlike the other kinds, a button-like control switches back on either phase.
    if (IsButtonLike(kind)) {
      state_.navigating = 1;
      return 1;
    }
    if (IsCombo(kind)) {
      if (down_) {
        const Hwnd combo = Combo();
        if (windows_.SendMessage(combo, kCbGetDroppedState, 0, 0) == 1) {
          windows_.SendMessage(combo, kCbShowDropDown, 0, 0);
        }
        state_.navigating = 1;
      }
      return 1;
    }
    if (kind == ControlKind::WantReturnEdit) {
      if (!down_) return kNotHandled;
      const auto length = Send(kWmGetTextLength);
      std::uint32_t start = 0;
      std::uint32_t end = 0;
      GetSelection(&start, &end);
      // Enter leaves the edit only when the whole text is selected. For example, text "abc"
      // (length 3) selected 0..3 gives 3 - 0 == 3, so the mode switches; an empty edit also
      // qualifies (0 == 0). Otherwise Enter reaches the edit.
      if (static_cast<std::intptr_t>(end) - static_cast<std::intptr_t>(start) == length) {
        state_.navigating = 1;
        return 1;
      }
      return kNotHandled;
    }
    if (IsEnterSwitchKind(kind)) {
      if (down_) state_.navigating = 1;
      return 1;
    }
    return kNotHandled;
  }
  // Up and Down are checked only on key-down; their key-ups go on to the edit.
  if (kind == ControlKind::WantReturnEdit && down_) {
    if (key_ == kVkDown) return DownInWantReturnEdit();
    if (key_ == kVkUp) return UpInWantReturnEdit();
  }
  return kNotHandled;
}

int KeyPass::DownInWantReturnEdit() {
  const auto length = Send(kWmGetTextLength);
  const auto lineLength = Send(kEmLineLength, static_cast<std::uintptr_t>(-1));
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  GetSelection(&start, &end);
  // Caret at the very end: if the line that kEmLineLength reports on has no characters, leave for
  // navigation; otherwise insert a line break. For example, "ab" with the caret at 2 gets a new
  // empty line, and a second Down then switches modes.
  if (static_cast<std::intptr_t>(start) == length) {
    if (lineLength == 0) {
      state_.navigating = 1;
    } else {
      static constexpr WChar kLineBreak[] = {0x0D, 0x0A, 0};
      Send(kEmReplaceSel, 1, reinterpret_cast<std::intptr_t>(kLineBreak));
    }
    return 1;
  }
  // With a selection, Down is left to the edit.
  if (start != end) return kNotHandled;
  const auto line = Send(kEmLineFromChar, static_cast<std::uintptr_t>(-1));
  // On the last line but not at the end, the caret jumps to the end of the text, so the next Down
  // meets the end-of-text case.
  if (line == Send(kEmGetLineCount) - 1) {
    Send(kEmSetSel, static_cast<std::uintptr_t>(length), length);
    return 1;
  }
  return kNotHandled;
}

int KeyPass::UpInWantReturnEdit() {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  GetSelection(&start, &end);
  // end == 0 means the caret, with no selection, sits at the start of the text.
  if (end == 0) {
    state_.navigating = 1;
    return 1;
  }
  if (start != end) return kNotHandled;
  // On the first line the caret first moves to the start; a further Up then leaves the edit.
  if (Send(kEmLineFromChar, static_cast<std::uintptr_t>(-1)) == 0) {
    Send(kEmSetSel, 0, 0);
    return 1;
  }
  return kNotHandled;
}

bool KeyPass::CloseOpenListOnBackspace() {
  if (key_ != kVkBack || !down_ || !IsCombo(state_.focusKind)) return false;
  const Hwnd combo = Combo();
  // Only a dropped state of exactly 1 counts as open.
  if (windows_.SendMessage(combo, kCbGetDroppedState, 0, 0) != 1) return false;
  windows_.SendMessage(combo, kCbShowDropDown, 0, 0);
  state_.navigating = 1;
  return true;
}

bool KeyPass::IsSystemEscapeOrEnter() const {
  return message_ == kWmSysKeyDown && (key_ == kVkEscape || key_ == kVkReturn);
}

bool IsKeyMessage(std::uint32_t message) {
  return message == kWmKeyDown || message == kWmKeyUp || message == kWmSysKeyDown ||
         message == kWmSysKeyUp;
}

}  // namespace

// Known class names decide first; otherwise the dialog code bits decide, in the order static,
// radio button, button, wants-arrows.
ControlKind ClassifyControl(IWindowSystem& windows, Hwnd window) {
  if (window == nullptr) return ControlKind::None;
  WString name = windows.GetClassName(window);
  // The name is cut to 255 characters before it is upper-cased and matched.
  if (name.size() > kClassNameChars) name.resize(kClassNameChars);
  for (auto& c : name) c = ToUpperChar(c);
  const auto style = static_cast<std::uint32_t>(windows.GetWindowLong(window, kGwlStyle));

  for (const auto& rule : kClassRules) {
    if (name.find(rule.part) == WString::npos) continue;
    if (rule.part == u"BUTTON") return ButtonKind(style);
    if (rule.part == u"EDIT") return EditKind(style);
    return rule.kind;
  }

  const auto code = static_cast<std::uint32_t>(windows.SendMessage(window, kWmGetDlgCode, 0, 0));
  if (code & kDlgcStatic) return ControlKind::Static;
  if (code & kDlgcRadioButton) return ControlKind::RadioButton;
  if (code & kDlgcButton) return ControlKind::PushButton;
  if (code & kDlgcWantArrows) return ControlKind::WantsArrows;
  return ControlKind::None;
}

void ReadImeDirectInput(ProgramContext& ctx) {
  // Left at 0 when the read fails: a missing or mistyped setting means direct input off.
  std::uint32_t value = 0;
  // The size goes in as the buffer length for a double word.
  std::uint32_t size = sizeof value;
  ReadRegistryValue(ctx.platform().registry, HkeyLocalMachine(), kKeybdKeyPath,
                    kImeDirectInputValue, kRegDword, reinterpret_cast<std::uint8_t*>(&value),
                    &size);
  // Any nonzero value is stored as 1.
  ctx.Navigation().imeDirectInput = value != 0 ? 1 : 0;
}

int PreTranslateNavigation(ProgramContext& ctx, const Msg& msg) {
  NavigationState& state = ctx.Navigation();
  IWindowSystem& windows = ctx.platform().windows;

  // The setting is read on the first call only, and imeSettingRead keeps it from being read again.
  if (state.imeSettingRead == 0) {
    ReadImeDirectInput(ctx);
    state.imeSettingRead = 1;
  }

  const Hwnd focus = windows.GetFocus();
  if (focus != state.lastFocus) {
    // A lost focus (null) only clears lastFocus, and focusKind keeps the previous kind. A
    // button-like control always starts in navigation mode; other controls start in operating mode
    // when the last input was a mouse click, and keep the current mode when it was a key.
    if (focus != nullptr) {
      state.focusKind = ClassifyControl(windows, focus);
      if (IsButtonLike(state.focusKind)) {
        state.navigating = 1;
      } else if (state.keyboardActive != 1) {
        state.navigating = 0;
      }
    }
    state.lastFocus = focus;
  }

  // A click marks the mouse as the last input and resets the mode from the focused kind, then lets
  // the click go on to the dialog.
  if (msg.message == kWmLButtonDown) {
    state.keyboardActive = 0;
    state.navigating = IsButtonLike(state.focusKind) ? 1 : 0;
    return 0;
  }
  // Character and other non-key messages are never consumed.
  if (!IsKeyMessage(msg.message)) return 0;
  return KeyPass(ctx, msg).Run();
}

}  // namespace pd
