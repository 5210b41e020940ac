// The terminal library port on the four terminal libraries a terminal program imports
// (qxCommLib.dll, qxUnifyLib.dll, qxSysLib.dll, qxFileLib.dll): each method calls the
// library export of the same name.
#pragma once

#include "terminal/terminal_library.h"

namespace pd::win32 {

// Holds no state, because each override forwards straight to the imported export. Any number of
// instances behave the same, and each call's result and out-values come only from the library. A
// return of 0 means success, and out pointers are filled by the call.
class Win32TerminalLibrary final : public pd::ITerminalLibrary {
 public:
  std::int32_t qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                               std::int32_t* option) override;
  std::int32_t qxUSBOpen(std::int32_t mode, std::int32_t option) override;
  std::int32_t qxUSBClose() override;
  std::int32_t qxUSBGetConnectStatus(std::int32_t* status) override;
  std::int32_t qxWLANOpen() override;
  std::int32_t qxWLANClose() override;
  std::int32_t qxWLANGetStatus(std::int32_t* status) override;
  std::int32_t qxIsAdapterActive(std::int32_t adapterKind) override;
  std::int32_t qxComm2SetDev(std::int32_t device) override;
  std::int32_t qxComm2GetDev(std::int32_t* device) override;
  // The callback runs on a thread of the library's own while this call waits, not on the thread
  // that called.
  std::int32_t qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                               Comm2ListenCallback callback) override;
  std::int32_t qxComm2Cancel() override;
  // folder must hold 260 wide characters.
  std::int32_t qxGetDrivePath(std::int32_t drive, WChar* folder) override;
  std::int32_t qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits) override;
  std::int32_t qxGetStatusBarSize(std::int32_t* height, std::int32_t* second) override;
  std::int32_t qxMaintenance() override;
  std::int32_t qxIniWriteString(const WChar* section, const WChar* key, const WChar* value,
                                const WChar* filePath) override;
};

}  // namespace pd::win32
