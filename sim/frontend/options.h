// Command line of parceldock-sim: what terminal to simulate and how to show it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pd::sim::frontend {

// Exit statuses of parceldock-sim.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;         // the terminal could not be built or run
inline constexpr int kExitUsage = 2;           // a bad option or value
inline constexpr int kExitAlreadyRunning = 3;  // Parcel Dock already runs on that terminal
inline constexpr int kExitRegistryNotSaved = 4;  // the registry file lacks the terminal's changes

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

// What parsing the command line came to.
struct ParseOutcome {
  enum class Kind { Run, Exit };
  Kind kind = Kind::Run;
  int exitStatus = kExitOk;  // for Exit
  std::string out;           // text for standard output (help)
  std::string err;           // one line for standard error (a bad value)
  SimOptions options;        // for Run
};

// Display language from the host's locale variables: the first set of LC_ALL, LC_MESSAGES
// and LANG decides; "ja..." gives 1041, "zh..." 2052, anything else 1033.
std::uint16_t LanguageFromLocale(const std::map<std::string, std::string>& environment);

// Parses the arguments (argv[0] is the program name). `environment` supplies the locale
// variables for the default language.
ParseOutcome ParseOptions(int argc, const char* const* argv,
                          const std::map<std::string, std::string>& environment);

// "8x16": pixels per cell; false when malformed or out of range.
bool ParseCellSize(const std::string& text, int* width, int* height);

// "NAME.exe", "NAME.exe:MS" or "NAME.exe:never"; nullopt with `error` set when malformed.
std::optional<BootAppOption> ParseBootApp(const std::string& text, std::string* error);

}  // namespace pd::sim::frontend
