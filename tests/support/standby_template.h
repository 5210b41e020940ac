// The standby dialog's template for the support library's tests.
#pragma once

#include "platform/window_system.h"
#include "resources/resources.h"
#include "window/module_resources.h"

namespace pd::testing {

// The program's own template 102, as the simulated terminal loads it from the compiled
// resources, with the font size and the caption as a test needs them.
inline DialogTemplate StandbyTemplate(std::uint16_t pointSize = 20, bool caption = true) {
  DialogTemplate t = *sim::ProgramModule().Dialog(kIddStandby);
  t.pointSize = pointSize;
  if (!caption) t.style &= ~kWsCaption;
  return t;
}

}  // namespace pd::testing
