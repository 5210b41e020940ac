// The calls the program makes into the terminal maker's platform libraries: the
// communication units, the transfer service, the status bar, the update service and the
// INI writer. Integers are 32-bit signed; texts are zero-terminated 16-bit strings; "out"
// arguments are filled by the call. Every call returns 0 on success.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace pd {

// Called by qxComm2ListenCB on the listening thread when a host connects. The program
// reads none of its arguments.
using Comm2ListenCallback = std::int32_t (*)(std::int32_t event, std::int32_t param);

// Device ids for qxComm2SetDev.
inline constexpr std::int32_t kCommDevNetwork = 4;
inline constexpr std::int32_t kCommDevUsb = 6;

// USB unit modes.
inline constexpr std::int32_t kUsbModeLan = 2;
inline constexpr std::int32_t kUsbModeCom = 3;

// Adapter kinds for qxIsAdapterActive.
inline constexpr std::int32_t kAdapterWlan = 1;
inline constexpr std::int32_t kAdapterLanUnit = 3;

// Results of qxComm2ListenCB besides 0 (transfer completed).
inline constexpr std::int32_t kListenCancelled = -261;
inline constexpr std::int32_t kListenTimeout = -262;

// qxWLANOpen's result when the wireless LAN was already on.
inline constexpr std::int32_t kWlanAlreadyOpen = -200;

class ITerminalLibrary {
 public:
  virtual ~ITerminalLibrary() = default;

  // Comm
  virtual std::int32_t qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                                       std::int32_t* option) = 0;
  virtual std::int32_t qxUSBOpen(std::int32_t mode, std::int32_t option) = 0;
  virtual std::int32_t qxUSBClose() = 0;
  virtual std::int32_t qxUSBGetConnectStatus(std::int32_t* status) = 0;
  virtual std::int32_t qxWLANOpen() = 0;
  virtual std::int32_t qxWLANClose() = 0;
  virtual std::int32_t qxWLANGetStatus(std::int32_t* status) = 0;
  virtual std::int32_t qxIsAdapterActive(std::int32_t adapterKind) = 0;

  // Unify
  virtual std::int32_t qxComm2SetDev(std::int32_t device) = 0;
  virtual std::int32_t qxComm2GetDev(std::int32_t* device) = 0;
  virtual std::int32_t qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                                       Comm2ListenCallback callback) = 0;
  virtual std::int32_t qxComm2Cancel() = 0;
  // `folder` holds kMaxPath wide characters.
  virtual std::int32_t qxGetDrivePath(std::int32_t drive, WChar* folder) = 0;

  // Sys
  virtual std::int32_t qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits) = 0;
  virtual std::int32_t qxGetStatusBarSize(std::int32_t* height, std::int32_t* second) = 0;
  virtual std::int32_t qxMaintenance() = 0;

  // File
  virtual std::int32_t qxIniWriteString(const WChar* section, const WChar* key,
                                        const WChar* value, const WChar* filePath) = 0;
};

}  // namespace pd
