// Command line of parceldock-sim: what terminal to simulate and how to show it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "host/host_options.h"

namespace pd::sim::frontend {

// Exit statuses of parceldock-sim.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;         // the terminal could not be built or run
inline constexpr int kExitUsage = 2;           // a bad option or value
inline constexpr int kExitAlreadyRunning = 3;  // Parcel Dock already runs on that terminal
inline constexpr int kExitRegistryNotSaved = 4;  // the registry file lacks the terminal's changes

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
