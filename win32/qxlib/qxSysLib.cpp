// qxSysLib.dll: the status bar and the update service.
#include "qx_bridge.h"
#include "qx_exports.h"

using pd::qx::Bridge;

extern "C" {

std::int32_t qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits) {
  return Bridge().qxGetStatusBarDisplay(shown, bits);
}
std::int32_t qxGetStatusBarSize(std::int32_t* height, std::int32_t* second) {
  return Bridge().qxGetStatusBarSize(height, second);
}
std::int32_t qxMaintenance() { return Bridge().qxMaintenance(); }

}  // extern "C"
