// The functions the four terminal libraries export, as a terminal program imports them.
// qxCommLib.dll: USB communication unit, wireless LAN, adapters. qxUnifyLib.dll: transfer
// device, listen, receive drive. qxSysLib.dll: status bar, update service. qxFileLib.dll:
// INI writer. Every call returns 0 on success; "out" pointers are filled by the call.
#pragma once

#include <cstdint>

#if defined(PD_BUILDING_QXLIB)
#define PD_QX_API
#else
#define PD_QX_API __declspec(dllimport)
#endif

extern "C" {

// Called on a thread of the library's own while qxComm2ListenCB waits.
typedef std::int32_t (*QxListenCallback)(std::int32_t event, std::int32_t param);

// qxCommLib.dll
PD_QX_API std::int32_t qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                                       std::int32_t* option);
PD_QX_API std::int32_t qxUSBOpen(std::int32_t mode, std::int32_t option);
PD_QX_API std::int32_t qxUSBClose();
PD_QX_API std::int32_t qxUSBGetConnectStatus(std::int32_t* status);
PD_QX_API std::int32_t qxWLANOpen();
PD_QX_API std::int32_t qxWLANClose();
PD_QX_API std::int32_t qxWLANGetStatus(std::int32_t* status);
PD_QX_API std::int32_t qxIsAdapterActive(std::int32_t adapterKind);

// qxUnifyLib.dll
PD_QX_API std::int32_t qxComm2SetDev(std::int32_t device);
PD_QX_API std::int32_t qxComm2GetDev(std::int32_t* device);
PD_QX_API std::int32_t qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                                       QxListenCallback callback);
PD_QX_API std::int32_t qxComm2Cancel();
// `folder` holds 260 wide characters.
PD_QX_API std::int32_t qxGetDrivePath(std::int32_t drive, wchar_t* folder);

// qxSysLib.dll
PD_QX_API std::int32_t qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits);
PD_QX_API std::int32_t qxGetStatusBarSize(std::int32_t* height, std::int32_t* second);
PD_QX_API std::int32_t qxMaintenance();

// qxFileLib.dll
PD_QX_API std::int32_t qxIniWriteString(const wchar_t* section, const wchar_t* key,
                                        const wchar_t* value, const wchar_t* filePath);

}  // extern "C"
