// Identifiers of parceldock.rc; the same values as the program's src/resources/resources.h (the
// resource test holds them equal).
#pragma once

#define IDD_STANDBY 102
#define IDI_APP_ICON 128
#define IDC_QUIT 1000
#define IDC_ROUTE_LIST 1004
#define IDC_STANDBY_TOGGLE 1005
#define IDC_STANDBY_FRAME 1006
#define IDC_ROUTE_LABEL 1007
#define IDC_STATUS_LABEL 1008
#define IDC_STATUS_TEXT 1009
