// Closing the terminal's boot applications before an update: each configured application
// is asked to close and waited for within a bounded time.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pd {

class StandbySession;

// What the applications are sent: the prepare-to-close broadcast to every top-level window,
// then a close request whose second parameter marks it as this program's.
inline constexpr std::uint32_t kPrepareCloseMessage = 854;  // 0x356
inline constexpr std::intptr_t kCloseRequestMarker = 9876;

// Asks every configured boot application to close and waits for them (about 10 s at most).
void ShutdownBootApplications(StandbySession& session);

}  // namespace pd
