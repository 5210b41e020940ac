/*
 * Builds the standby dialog's template in code and draws the program icon as a square ARGB pixel
 * buffer. The icon is laid out on a 32-unit grid that is scaled to the requested size. Its shapes
 * are painted in order, so each later rectangle covers the earlier ones where they overlap.
 */
#include "resources/resources.h"

#include <algorithm>
#include <cmath>

namespace pd {
DialogTemplate StandbyDialogTemplate() {
  DialogTemplate t;
  t.style = kWsPopup | kWsVisible | kWsCaption | kDsModalFrame | kDsSetFont;
  t.exStyle = kWsExAppWindow;
  t.x = 0;
  t.y = 0;
  t.cx = 105;
  t.cy = 65;
  t.caption = u"Parcel Dock";
  t.pointSize = 20;
  t.faceName = u"Tahoma";
  t.items = {
      VisibleChildItem(kIdcRouteLabel, kClassStatic, kWsGroup | kSsLeft, 7, 11, 54, 8,
                       u"スタティック"),
      VisibleChildItem(kIdcRouteList, kClassComboBox,
                       kCbsDropDownList | kWsVScroll | kWsTabStop, 8, 22, 91, 55, u""),
      VisibleChildItem(kIdcStatusLabel, kClassStatic, kWsGroup | kSsLeft, 7, 36, 35, 8,
                       u"スタティック"),
      VisibleChildItem(kIdcStatusText, kClassStatic, kWsGroup | kSsLeft, 48, 36, 49, 8,
                       u"スタティック"),
      VisibleChildItem(kIdcQuit, kClassButton, kBsPushButton | kWsTabStop, 8, 48, 32, 13,
                       u"Button1"),
      VisibleChildItem(kIdcStandbyToggle, kClassButton,
                       kBsAutoCheckBox | kBsPushLike | kWsTabStop, 51, 48, 48, 13, u"Check1"),
      VisibleChildItem(kIdcStandbyFrame, kClassButton, kBsGroupBox, 1, 1, 102, 63,
                       u"スタティック"),
  };
  return t;
}

// A parcel seen from the front: a brown box with a lighter lid, a strap across it and a
// blue arrow entering from above, on a transparent background.
IconImage AppIconImage(int size) {
  IconImage image;
  image.width = size;
  image.height = size;
  // Every pixel starts as 0, with alpha zero, so whatever no shape covers stays transparent.
  image.pixels.assign(static_cast<std::size_t>(size) * size, 0x00000000u);
  // This is the pixels-per-grid-unit factor. At size 16, s is 0.5, so the box body at 4..28 by
  // 14..30 becomes pixels 2..13 by 7..14.
  const double s = size / 32.0;
  auto put = [&](int x, int y, std::uint32_t argb) {
    // Clips each write, so no coordinate outside the image reaches the buffer.
    if (x >= 0 && y >= 0 && x < size && y < size) {
      image.pixels[static_cast<std::size_t>(y) * size + x] = argb;
    }
  };
  auto fill = [&](double x0, double y0, double x1, double y1, std::uint32_t argb) {
    // Flooring the start and ceiling the end paints every pixel a rectangle only partly covers. At
    // size 16 the one-unit shadow edge (29..30) still gets pixel row 14.
    for (int y = static_cast<int>(std::floor(y0 * s)); y < static_cast<int>(std::ceil(y1 * s));
         ++y) {
      for (int x = static_cast<int>(std::floor(x0 * s));
           x < static_cast<int>(std::ceil(x1 * s)); ++x) {
        put(x, y, argb);
      }
    }
  };
  fill(4, 14, 28, 30, 0xFF9C6B30u);   // box body
  fill(3, 11, 29, 15, 0xFFC08A4Au);   // lid
  fill(14, 11, 18, 30, 0xFFE8D8A8u);  // strap
  fill(4, 29, 28, 30, 0xFF5A3A18u);   // shadow edge
  fill(14, 2, 18, 8, 0xFF2F6FD0u);    // arrow shaft
  // Each row sits one unit lower and is one unit narrower on both sides, from 11..21 down to
  // 14..18. The last row reaches the lid's top at 11 and paints over it.
  for (int row = 0; row < 4; ++row) {  // arrow head
    fill(11 + row, 8 + row, 21 - row, 9 + row, 0xFF2F6FD0u);
  }
  return image;
}

}  // namespace pd
