// The standby dialog's template for the support library's tests.
#pragma once

#include "platform/window_system.h"
#include "resources/resources.h"

namespace pd::testing {

// The program's own template, with the font size and the caption as a test needs them.
inline DialogTemplate StandbyTemplate(std::uint16_t pointSize = 20, bool caption = true) {
  DialogTemplate t = StandbyDialogTemplate();
  t.pointSize = pointSize;
  if (!caption) t.style &= ~kWsCaption;
  return t;
}

}  // namespace pd::testing
