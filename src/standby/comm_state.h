// The communication state found when the standby dialog opened, and putting it back when
// standby ends, when the package hand-off gives the transfer device back before the update
// service starts, and when the dialog closes.
#pragma once

#include <cstdint>

#include "terminal/terminal_library.h"

namespace pd {

struct CommState {
  std::int32_t savedUsbOpen = 0;
  std::int32_t savedUsbMode = 4;
  std::int32_t savedUsbOption = 1;
  std::int32_t savedWlanOn = 0;
  std::int32_t savedCommDevice = 0;
};

void CaptureCommState(ITerminalLibrary& lib, CommState& state);

// Puts the saved state back; with `deviceOnly` only the transfer device selection.
void RestoreCommState(ITerminalLibrary& lib, const CommState& state, bool deviceOnly);

}  // namespace pd
