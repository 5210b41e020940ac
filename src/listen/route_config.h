// The route table, opening a route and the per-route link test. The communication state a
// route changes, and its restore, are in standby/comm_state.h.
#pragma once

#include <cstdint>

#include "resources/string_table.h"
#include "standby/comm_state.h"
#include "terminal/terminal_library.h"

namespace pd {

inline constexpr std::int32_t kRouteUsb = 0;
inline constexpr std::int32_t kRouteLan = 1;
inline constexpr std::int32_t kRouteWlan = 2;
inline constexpr std::int32_t kRouteCount = 3;

struct RouteInfo {
  StringId listText;     // the route's entry in the route list
  std::int32_t device;   // for qxComm2SetDev
  std::int32_t usbMode;  // mode the USB unit is opened in; 0 for the wireless LAN
};

inline constexpr RouteInfo kRouteTable[kRouteCount] = {
    {StringId::kRouteUsb, kCommDevUsb, kUsbModeCom},
    {StringId::kRouteLan, kCommDevNetwork, kUsbModeLan},
    {StringId::kRouteWlan, kCommDevNetwork, 0},
};

// Failure codes of OpenRoute.
inline constexpr std::int32_t kOpenRouteOk = 0;
inline constexpr std::int32_t kOpenRouteUnitFailed = 1;
inline constexpr std::int32_t kOpenRouteBadRoute = 14;

// 0 = route open, 1 = the unit failed to open, 14 = bad route or device refused.
std::int32_t OpenRoute(ITerminalLibrary& lib, const CommState& state, std::int32_t openCloseMode,
                       std::int32_t route);

bool IsRouteLinkUp(ITerminalLibrary& lib, std::int32_t route);

}  // namespace pd
