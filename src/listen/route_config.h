// The route table, opening a route, the per-route link test, and the communication state
// captured when the standby dialog opens and put back afterwards.
#pragma once

#include <cstdint>

#include "terminal/terminal_library.h"

namespace pd {

inline constexpr std::int32_t kRouteUsb = 0;
inline constexpr std::int32_t kRouteLan = 1;
inline constexpr std::int32_t kRouteWlan = 2;
inline constexpr std::int32_t kRouteCount = 3;

struct RouteInfo {
  std::int32_t listTextId;  // string id before the language offset
  std::int32_t device;      // for qxComm2SetDev
  std::int32_t usbMode;     // mode the USB unit is opened in; 0 for the wireless LAN
};

inline constexpr RouteInfo kRouteTable[kRouteCount] = {
    {135, kCommDevUsb, kUsbModeCom},
    {136, kCommDevNetwork, kUsbModeLan},
    {137, kCommDevNetwork, 0},
};

// Adapter kind asked by IsRouteLinkUp, by route (route 0 is never asked).
inline constexpr std::int32_t kRouteAdapterKinds[kRouteCount] = {0, kAdapterLanUnit,
                                                                 kAdapterWlan};

// Failure codes of OpenRoute.
inline constexpr std::int32_t kOpenRouteOk = 0;
inline constexpr std::int32_t kOpenRouteUnitFailed = 1;
inline constexpr std::int32_t kOpenRouteBadRoute = 14;

// The communication state found when the dialog opened.
struct CommState {
  std::int32_t savedUsbOpen = 0;
  std::int32_t savedUsbMode = 4;
  std::int32_t savedUsbOption = 1;
  std::int32_t savedWlanOn = 0;
  std::int32_t savedCommDevice = 0;
};

void CaptureCommState(ITerminalLibrary& lib, CommState& state);

// 0 = route open, 1 = the unit failed to open, 14 = bad route or device refused.
std::int32_t OpenRoute(ITerminalLibrary& lib, const CommState& state, std::int32_t openCloseMode,
                       std::int32_t route);

bool IsRouteLinkUp(ITerminalLibrary& lib, std::int32_t route);

// Puts the saved state back; with `deviceOnly` only the transfer device selection.
void RestoreCommState(ITerminalLibrary& lib, const CommState& state, bool deviceOnly);

}  // namespace pd
