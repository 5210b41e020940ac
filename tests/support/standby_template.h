// A copy of the standby dialog's template for the support library's tests: "Tahoma" at the
// given point size, 105 x 65 dialog units, the seven controls in template order.
#pragma once

#include "platform/window_system.h"

namespace pd::test {

inline constexpr int kIdRouteLabel = 1007;
inline constexpr int kIdRouteList = 1004;
inline constexpr int kIdStatusLabel = 1008;
inline constexpr int kIdStatusText = 1009;
inline constexpr int kIdQuit = 1000;
inline constexpr int kIdToggle = 1005;
inline constexpr int kIdFrame = 1006;

inline DialogTemplate StandbyTemplate(std::uint16_t pointSize = 20, bool caption = true) {
  DialogTemplate t;
  t.style = kWsPopup | kWsVisible | kDsModalFrame | kDsSetFont | (caption ? kWsCaption : 0);
  t.exStyle = kWsExAppWindow;
  t.x = 0;
  t.y = 0;
  t.cx = 105;
  t.cy = 65;
  t.caption = u"Parcel Dock";
  t.pointSize = pointSize;
  t.faceName = u"Tahoma";
  const std::uint32_t child = kWsChild | kWsVisible;
  auto item = [&](std::uint16_t id, const WChar* cls, std::uint32_t style, std::int16_t x,
                  std::int16_t y, std::int16_t cx, std::int16_t cy, const WChar* text) {
    DialogItemTemplate i;
    i.id = id;
    i.className = cls;
    i.style = child | style;
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    i.text = text;
    t.items.push_back(i);
  };
  item(kIdRouteLabel, kClassStatic, kWsGroup | kSsLeft, 7, 11, 54, 8, u"Static");
  item(kIdRouteList, kClassComboBox, kCbsDropDownList | kWsVScroll | kWsTabStop, 8, 22, 91,
       55, u"");
  item(kIdStatusLabel, kClassStatic, kWsGroup | kSsLeft, 7, 36, 35, 8, u"Static");
  item(kIdStatusText, kClassStatic, kWsGroup | kSsLeft, 48, 36, 49, 8, u"Static");
  item(kIdQuit, kClassButton, kBsPushButton | kWsTabStop, 8, 48, 32, 13, u"Button1");
  item(kIdToggle, kClassButton, kBsAutoCheckBox | kBsPushLike | kWsTabStop, 51, 48, 48, 13,
       u"Check1");
  item(kIdFrame, kClassButton, kBsGroupBox, 1, 1, 102, 63, u"Static");
  return t;
}

}  // namespace pd::test
