/*
 * Opens a standby route through the terminal library and tests its adapter link. OpenRoute picks
 * the route's device from kRouteTable, then opens the USB unit for the USB and LAN routes or the
 * wireless LAN otherwise. It returns kOpenRouteOk, kOpenRouteUnitFailed or kOpenRouteBadRoute.
 */
#include "listen/route_config.h"

namespace pd {
namespace {

// Adapter kind asked by IsRouteLinkUp, by route (route 0 is never asked).
constexpr std::int32_t kRouteAdapterKinds[kRouteCount] = {0, kAdapterLanUnit, kAdapterWlan};

}  // namespace

std::int32_t OpenRoute(ITerminalLibrary& lib, const CommState& state, std::int32_t openCloseMode,
                       std::int32_t route) {
  if (route < 0 || route >= kRouteCount) return kOpenRouteBadRoute;
  const RouteInfo& info = kRouteTable[route];
  if (lib.qxComm2SetDev(info.device) != 0) return kOpenRouteBadRoute;

  if (route == kRouteUsb || route == kRouteLan) {
    // In open/close mode 1, a USB unit already open in COM mode is kept as it is.
    if (route == kRouteUsb && openCloseMode == 1) {
      std::int32_t open = 0;
      std::int32_t mode = 0;
      std::int32_t option = 0;
      lib.qxUSBGetSetting(&open, &mode, &option);
      if (open == 1 && mode == kUsbModeCom) return kOpenRouteOk;
    }
    // Both units are closed before the USB unit reopens in the route's mode: COM for USB, LAN for
    // LAN.
    lib.qxWLANClose();
    lib.qxUSBClose();
    return lib.qxUSBOpen(info.usbMode, state.savedUsbOption) == 0 ? kOpenRouteOk
                                                                   : kOpenRouteUnitFailed;
  }

  if (openCloseMode == 0) lib.qxUSBClose();
  const std::int32_t result = lib.qxWLANOpen();
  // A wireless LAN that is already open counts as opened.
  return (result == 0 || result == kWlanAlreadyOpen) ? kOpenRouteOk : kOpenRouteUnitFailed;
}

bool IsRouteLinkUp(ITerminalLibrary& lib, std::int32_t route) {
  // The unsigned cast lets one bound reject negative routes too; for example, -1 becomes a huge
  // value.
  if (static_cast<std::uint32_t>(route) >= static_cast<std::uint32_t>(kRouteCount)) return false;
  return lib.qxIsAdapterActive(kRouteAdapterKinds[route]) == 0;
}

}  // namespace pd
