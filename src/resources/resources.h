// Identifiers of the program's resources. The resources themselves (the standby dialog's
// template 102, the string table, icon 128 and the version block) are defined in one place,
// the resource script parceldock.rc beside this file: parceldock.exe has it compiled in, and
// the simulated terminal loads the same compiled resources as the program's module.
#pragma once

#include "resources/resource_ids.h"

namespace pd {

inline constexpr int kIddStandby = IDD_STANDBY;
inline constexpr int kIdiAppIcon = IDI_APP_ICON;

// Controls of the standby dialog.
inline constexpr int kIdcQuit = IDC_QUIT;
inline constexpr int kIdcRouteList = IDC_ROUTE_LIST;
inline constexpr int kIdcStandbyToggle = IDC_STANDBY_TOGGLE;
inline constexpr int kIdcStandbyFrame = IDC_STANDBY_FRAME;
inline constexpr int kIdcRouteLabel = IDC_ROUTE_LABEL;
inline constexpr int kIdcStatusLabel = IDC_STATUS_LABEL;
inline constexpr int kIdcStatusText = IDC_STATUS_TEXT;

}  // namespace pd
