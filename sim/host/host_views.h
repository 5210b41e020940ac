// What a terminal host fills for the front end to show: the panel's model, the received
// files and the status bar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/standby_monitor.h"
#include "terminal/sim_terminal_library.h"
#include "transfer/transfer_config.h"

namespace pd::sim::frontend {

struct StatusBarView {
  bool shown = false;
  int heightPx = 26;
  std::string clock;       // "HH:MM" of the terminal's local time
  bool wlanOn = false;     // antenna icon
  bool wlanLinked = false; // associated with an access point
  bool usbOpen = false;    // USB unit icon
  std::string openRoute;   // the route Parcel Dock has open: "USB", "LAN", "WLAN" or ""
};

struct ReceivedFile {
  std::string name;
  std::uint64_t size = 0;
};

struct PanelModel {
  TerminalState device;
  BoundRoutes bound;
  bool transferServiceRunning = false;
  TransferProgress progress;
  double rateBytesPerSecond = 0;
  std::vector<ReceivedFile> files;
  std::string curlCommand;  // empty when no route is open
  std::string home;         // the user's home folder, written "~" in the curl command
  StandbyView standby;
  std::vector<std::string> lastCalls;
  std::optional<MaintenanceRequest> lastMaintenance;
  std::size_t maintenanceCount = 0;
  bool f1Held = false;
  bool systemMenuOpen = false;
  std::string programState;  // "running", "ended", ...
  std::string note;          // the last thing the simulator has to say
  std::string notRunningWhy;  // why Parcel Dock is not running, when known ("" otherwise)
  // What keeps the terminal from working as it should: a route that cannot open, a registry
  // that cannot be saved. Shown as warnings below the standby lines.
  std::vector<std::string> problems;
};

}  // namespace pd::sim::frontend
