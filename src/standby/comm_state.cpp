/*
 * Saves the USB, wireless LAN and transfer device settings, and on restore changes only what
 * differs from what was saved.
 */
#include "standby/comm_state.h"

namespace pd {

void CaptureCommState(ITerminalLibrary& lib, CommState& state) {
  lib.qxUSBGetSetting(&state.savedUsbOpen, &state.savedUsbMode, &state.savedUsbOption);
  std::int32_t scratch = 0;
  // A status call returning 0 is taken as wireless LAN on; the value it writes into scratch is not
  // kept.
  state.savedWlanOn = lib.qxWLANGetStatus(&scratch) == 0 ? 1 : 0;
  lib.qxComm2GetDev(&state.savedCommDevice);
}

void RestoreCommState(ITerminalLibrary& lib, const CommState& state, bool deviceOnly) {
  std::int32_t open = 0;
  std::int32_t mode = 4;
  std::int32_t option = 1;
  lib.qxUSBGetSetting(&open, &mode, &option);
  if (!deviceOnly) {
    if (open != state.savedUsbOpen || mode != state.savedUsbMode ||
        option != state.savedUsbOption) {
      // USB is closed whenever any setting differs, and reopened with the saved mode and option
      // only if it was saved as open.
      lib.qxUSBClose();
      if (state.savedUsbOpen == 1) lib.qxUSBOpen(state.savedUsbMode, state.savedUsbOption);
    }
    if (state.savedWlanOn != 0) {
      lib.qxWLANOpen();
    } else {
      lib.qxWLANClose();
    }
  }
  std::int32_t device = 0;
  lib.qxComm2GetDev(&device);
  if (device != state.savedCommDevice) lib.qxComm2SetDev(state.savedCommDevice);
}

}  // namespace pd
