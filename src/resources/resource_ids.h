/* Identifiers of the program's resources, shared by the resource script (parceldock.rc) and
   the program's code (resources/resources.h): plain preprocessor definitions, the one form
   both read. */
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
