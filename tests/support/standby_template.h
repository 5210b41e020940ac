// The standby dialog's template for the support library's tests.
#pragma once

#include "platform/window_system.h"
#include "ui/resources.h"

namespace pd::test {

inline constexpr int kIdRouteLabel = 1007;
inline constexpr int kIdRouteList = 1004;
inline constexpr int kIdStatusLabel = 1008;
inline constexpr int kIdStatusText = 1009;
inline constexpr int kIdQuit = 1000;
inline constexpr int kIdToggle = 1005;
inline constexpr int kIdFrame = 1006;

// The program's own template, with the font size and the caption as a test needs them.
inline DialogTemplate StandbyTemplate(std::uint16_t pointSize = 20, bool caption = true) {
  DialogTemplate t = StandbyDialogTemplate();
  t.pointSize = pointSize;
  if (!caption) t.style &= ~kWsCaption;
  return t;
}

}  // namespace pd::test
