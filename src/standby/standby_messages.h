// What the listen worker tells the standby dialog: the private messages it posts and the
// failure codes they carry.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

namespace pd {

// wParam control identifier, lParam string-table entry number (language offset included).
inline constexpr std::uint32_t UM_SET_CONTROL_TEXT = kWmApp + 100;
// No arguments: the worker has finished.
inline constexpr std::uint32_t UM_LISTEN_FINISHED = kWmApp + 101;
// wParam kListenFailedTag, lParam a failure code below.
inline constexpr std::uint32_t UM_LISTEN_FAILED = kWmApp + 102;

// The first parameter of UM_LISTEN_FAILED, always the same.
inline constexpr std::uintptr_t kListenFailedTag = 102;

// Failure codes posted with UM_LISTEN_FAILED. Listen results -257 to -268 give 2 to 13.
inline constexpr std::int32_t kFailUnitOpen = 1;
inline constexpr std::int32_t kFailCancelled = 6;
inline constexpr std::int32_t kFailTimeout = 7;
inline constexpr std::int32_t kFailGeneral = 14;

// What a message box of the worker returns when the dialog ended it on its way out: no
// button has this value, so the worker knows the operator gave no answer.
inline constexpr int kBoxEndedByClose = 0;

}  // namespace pd
