// What the simulator's front end takes from and adds to the terminal's transfer log: the
// panel's "last push" read back at start (so it survives a restart), and each request to the
// update service.
#pragma once

#include <filesystem>
#include <optional>

#include "base/sim_clock.h"
#include "host/standby_monitor.h"
#include "terminal/sim_terminal_library.h"

namespace pd::sim::frontend {

// The last transfer's end in the log at `root`, as the panel shows a push.
std::optional<PushRecord> LastPushFromLog(const std::filesystem::path& root);
// Appends an "update" line for a request to the update service.
void LogUpdateRequest(const std::filesystem::path& root, SimClock& clock,
                      const MaintenanceRequest& request);

}  // namespace pd::sim::frontend
