// Start-up: one running copy per terminal, the standby dialog run modally, then the end.
#pragma once

#include "platform/platform.h"

namespace pd {

inline constexpr const WChar* kSingleInstanceMutexName = u"VtouztUppw_2717076267";

// Runs the program on `platform` as the terminal's process would: start-up, the dialog, the
// end. Returns false when another copy was already running.
bool RunParcelDock(const Platform& platform);

}  // namespace pd
