// qxUnifyLib.dll: the transfer service's device selection, the listen and the receive drive.
#include "qx_bridge.h"
#include "qx_exports.h"

using pd::qx::Bridge;

// The assert backs the cast in qxGetDrivePath: wchar_t and pd::WChar must have the same size, so
// that both sides read the 260-character folder buffer with the same element width.
static_assert(sizeof(wchar_t) == sizeof(pd::WChar), "wide characters are 16-bit");

extern "C" {

std::int32_t qxComm2SetDev(std::int32_t device) { return Bridge().qxComm2SetDev(device); }
std::int32_t qxComm2GetDev(std::int32_t* device) { return Bridge().qxComm2GetDev(device); }
std::int32_t qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                             QxListenCallback callback) {
  return Bridge().qxComm2ListenCB(waitSeconds, reserved, callback);
}
std::int32_t qxComm2Cancel() { return Bridge().qxComm2Cancel(); }
// The folder buffer is passed on by a cast alone, with no copy, so the call fills the caller's own
// 260-character buffer.
std::int32_t qxGetDrivePath(std::int32_t drive, wchar_t* folder) {
  return Bridge().qxGetDrivePath(drive, reinterpret_cast<pd::WChar*>(folder));
}

}  // extern "C"
