// Closing the terminal's boot applications before an update: each configured application
// is asked to close and waited for within a bounded time.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pd {

class ProgramContext;
class StandbySession;

inline constexpr int kBootApplicationCount = 5;
inline constexpr std::uint32_t kPrepareCloseMessage = 854;  // 0x356, to every top-level window
inline constexpr std::intptr_t kCloseRequestMarker = 9876;
inline constexpr std::uint32_t kBootWaitSliceMs = 100;
inline constexpr int kBootWaitTimeouts = 100;

// Asks every configured boot application to close and waits for them (about 10 s at most).
void ShutdownBootApplications(StandbySession& session);

// 1 when the entry is in use and its command (at most 259 characters) was copied into
// `command` (kMaxPath wide characters), else 0.
int ReadBootApplication(ProgramContext& ctx, const WChar* selectName, const WChar* pathName,
                        WChar* command);

// The executable path of a command, in the instance's result buffer (valid until the next
// call): the whole command when it is not quoted, the text between the quotes when it is.
const WChar* StripCommandQuotes(ProgramContext& ctx, const WChar* command);

// 0 when a running process with the path's executable name was found, -1 when none was or
// the process list cannot be read. Fills `slot` with a waitable handle when a close request
// was posted to the process's window.
std::int32_t CloseProcessByName(StandbySession& session, const WChar* path, Handle* slot);

// The first visible top-level window of the process, or null.
Hwnd FindProcessWindow(IWindowSystem& windows, std::uint32_t processId);

}  // namespace pd
