// qxCommLib.dll: the USB communication unit, the wireless LAN and the adapter state.
#include "qx_bridge.h"
#include "qx_exports.h"

using pd::qx::Bridge;

extern "C" {

// Each export here passes its arguments unchanged to the Bridge() member of the same name and
// returns that member's status.
std::int32_t qxUSBGetSetting(std::int32_t* open, std::int32_t* mode, std::int32_t* option) {
  return Bridge().qxUSBGetSetting(open, mode, option);
}
std::int32_t qxUSBOpen(std::int32_t mode, std::int32_t option) {
  return Bridge().qxUSBOpen(mode, option);
}
std::int32_t qxUSBClose() { return Bridge().qxUSBClose(); }
// The status is written through the caller's pointer by the bridge call, not here.
std::int32_t qxUSBGetConnectStatus(std::int32_t* status) {
  return Bridge().qxUSBGetConnectStatus(status);
}
std::int32_t qxWLANOpen() { return Bridge().qxWLANOpen(); }
std::int32_t qxWLANClose() { return Bridge().qxWLANClose(); }
std::int32_t qxWLANGetStatus(std::int32_t* status) { return Bridge().qxWLANGetStatus(status); }
// adapterKind goes to the bridge as given, with no range check in this layer.
std::int32_t qxIsAdapterActive(std::int32_t adapterKind) {
  return Bridge().qxIsAdapterActive(adapterKind);
}

}  // extern "C"
