// The dialogs that the simulator's own window tests and the port conformance cases both
// build: one shaped like the terminal's standby dialog and one with a control of every
// standard kind. Nothing here depends on the implementation the dialogs are made on.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

namespace pd::testing {

// Two 16-bit halves packed into a wParam (a WM_COMMAND's control id and notification code).
inline std::uintptr_t MakeWParam(std::uint32_t lo, std::uint32_t hi) {
  return (lo & 0xFFFF) | ((hi & 0xFFFF) << 16);
}

// Notifications of the combo box and the edit control that the ports do not name; tests
// leave them out where their timing is the implementation's own.
inline constexpr std::uint32_t kCbnSetFocus = 3;
inline constexpr std::uint32_t kCbnKillFocus = 4;
inline constexpr std::uint32_t kCbnEditUpdate = 6;
inline constexpr std::uint32_t kCbnSelEndCancel = 10;
inline constexpr std::uint32_t kEnSetFocus = 0x100;
inline constexpr std::uint32_t kEnKillFocus = 0x200;

// Controls of StandbyLikeTemplate, and two that tests add to it.
inline constexpr std::uint16_t kQuit = 1000;
inline constexpr std::uint16_t kRouteList = 1004;
inline constexpr std::uint16_t kToggle = 1005;
inline constexpr std::uint16_t kFrame = 1006;
inline constexpr std::uint16_t kRouteLabel = 1007;
inline constexpr std::uint16_t kStatusLabel = 1008;
inline constexpr std::uint16_t kHidden = 1010;
inline constexpr std::uint16_t kDisabled = 1011;
// A default push button that is neither OK nor Cancel.
inline constexpr std::uint16_t kDefaultButton = 41;

// Shaped like the terminal's small dialogs: 20 pt Tahoma, caption, modal frame.
inline DialogTemplate StandbyLikeTemplate() {
  DialogTemplate t;
  t.style = kWsPopup | kWsVisible | kWsCaption | kDsModalFrame | kDsSetFont;
  t.exStyle = kWsExAppWindow;
  t.cx = 105;
  t.cy = 65;
  t.caption = u"Parcel Dock";
  t.pointSize = 20;
  t.faceName = u"Tahoma";
  t.items = {
      VisibleChildItem(kRouteLabel, kClassStatic, kWsGroup | kSsLeft, 7, 11, 54, 8, u"Route"),
      VisibleChildItem(kRouteList, kClassComboBox, kCbsDropDownList | kWsVScroll | kWsTabStop, 8,
                       22, 91, 55),
      VisibleChildItem(kStatusLabel, kClassStatic, kWsGroup | kSsLeft, 7, 36, 35, 8, u"Status"),
      VisibleChildItem(kQuit, kClassButton, kBsPushButton | kWsTabStop, 8, 48, 32, 13, u"Quit"),
      VisibleChildItem(kToggle, kClassButton, kBsAutoCheckBox | kBsPushLike | kWsTabStop, 51, 48,
                       48, 13, u"Start"),
      VisibleChildItem(kFrame, kClassButton, kBsGroupBox, 1, 1, 102, 63, u"Standby"),
  };
  return t;
}

// Controls of ControlsTemplate, one below the other in this order.
inline constexpr std::uint16_t kCombo = 10;
inline constexpr std::uint16_t kPush = 11;
inline constexpr std::uint16_t kEdit = 12;
inline constexpr std::uint16_t kMultiEdit = 13;
inline constexpr std::uint16_t kRadio1 = 14;
inline constexpr std::uint16_t kRadio2 = 15;
inline constexpr std::uint16_t kCheck = 16;
inline constexpr std::uint16_t kGroup = 17;
inline constexpr std::uint16_t kStatic = 18;
inline constexpr std::uint16_t kDefPush = 19;
inline constexpr std::uint16_t kRadio3 = 20;

// A multi-line edit without it takes no more lines than it shows.
inline constexpr std::uint32_t kEsAutoVScroll = 0x40;

inline DialogTemplate ControlsTemplate() {
  auto item = [](std::uint16_t id, const WChar* cls, std::uint32_t style) {
    return VisibleChildItem(id, cls, style, 4, 4 + (id - kCombo) * 10, 60, id == kCombo ? 50 : 9);
  };
  DialogTemplate t;
  t.style = kWsPopup | kWsVisible | kWsCaption | kDsSetFont;
  t.cx = 100;
  t.cy = 150;
  t.pointSize = 9;
  t.faceName = u"Tahoma";
  t.items = {
      item(kCombo, kClassComboBox, kCbsDropDownList | kWsTabStop | kWsGroup),
      item(kPush, kClassButton, kBsPushButton | kWsTabStop),
      item(kEdit, kClassEdit, kEsAutoHScroll | kWsTabStop),
      item(kMultiEdit, kClassEdit, kEsMultiline | kEsAutoVScroll | kEsWantReturn | kWsTabStop),
      item(kRadio1, kClassButton, kBsAutoRadioButton | kWsTabStop | kWsGroup),
      item(kRadio2, kClassButton, kBsAutoRadioButton),
      item(kCheck, kClassButton, kBsCheckBox | kWsGroup),
      item(kGroup, kClassButton, kBsGroupBox),
      item(kStatic, kClassStatic, kSsLeft),
      item(kDefPush, kClassButton, kBsDefPushButton),
      item(kRadio3, kClassButton, kBsRadioButton),
  };
  return t;
}

}  // namespace pd::testing
