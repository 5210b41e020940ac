// What a terminal host is built from: the simulated terminal's screen, status bar, time
// scale, routes, boot applications and environment at power-on, and what runs Parcel Dock.
// parceldock-sim fills it from its command line (frontend/options.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pd::sim::frontend {

// One application the terminal starts at boot.
struct BootAppOption {
  std::string name;  // executable file name, e.g. "Scanner.exe"
  // Simulated milliseconds between a close request and the application's exit; nullopt: it
  // never exits on its own.
  std::optional<std::uint32_t> exitDelayMs = 0;
};

// What runs Parcel Dock: the simulated terminal in this process, or parceldock.exe under Wine.
enum class HostKind { Sim, Wine };

struct SimOptions {
  HostKind host = HostKind::Sim;
  // The Windows build's bin folder (parceldock.exe, the terminal library DLLs, probe.exe).
  std::filesystem::path wineDir;
  // A prepared Wine prefix copied for a terminal root that has none yet (made when missing);
  // empty: each new root's prefix is made from scratch.
  std::filesystem::path winePrefixTemplate;
  std::uint16_t language = 1033;  // 1041 Japanese, 1033 English, 2052 simplified Chinese
  int screenWidth = 240;
  int screenHeight = 320;
  bool statusBarShown = true;
  int statusBarHeight = 26;
  // Bit field the status bar reports (qxGetStatusBarDisplay).
  int statusBarBits = 0;
  double timeScale = 1.0;
  int lanPort = 50080;   // 0: any free port
  int wlanPort = 50081;  // 0: any free port
  // Unix socket of the USB route; empty: "usb-cradle.sock" in the terminal root.
  std::filesystem::path usbSocket;
  std::vector<BootAppOption> bootApps;
  // Terminal root folder; empty: the per-user state folder.
  std::filesystem::path root;
  bool headless = false;
  // Pixels of the terminal's screen per character cell on this screen.
  int cellWidth = 8;
  int cellHeight = 16;
  // Environment at power-on.
  bool cradleDocked = true;
  bool lanCablePlugged = true;
  bool wlanAssociated = true;
};

}  // namespace pd::sim::frontend
