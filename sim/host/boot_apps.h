// The other programs of the simulated terminal that Parcel Dock meets: the applications the
// terminal starts at boot (configured in the registry, closed before an update) and the
// terminal's system menu.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/host_options.h"
#include "platform/types.h"

namespace pd::sim {
class SimTerminal;
}

namespace pd::sim::frontend {

// Registry key of the boot-application entries BootApl1Select/BootApl1Path ... 5.
inline constexpr const char16_t* kBootAplKey =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl";
inline constexpr int kBootAplEntries = 5;

// Title of the system menu's window in the terminal's language.
WString SystemMenuTitle(std::uint16_t language);
// The entries the system menu lists, in the terminal's language (Japanese for any language
// other than English and Chinese, as its title).
std::vector<WString> SystemMenuEntries(std::uint16_t language);

// The executable name of a boot-application command: the path between quotes when it is
// quoted, else the whole command; then the part after the last backslash.
WString ExecutableOfCommand(const WString& command);

class BootApps {
 public:
  BootApps(SimTerminal& terminal, std::uint16_t language);

  // With `apps` given, makes them the terminal's boot applications: entries 1 to N in use
  // with the path \Windows\NAME, the other entries not in use (values are written only where
  // they differ). More than five is an error. Without `apps`, the registry's entries stay.
  bool Configure(const std::vector<BootAppOption>& apps, std::string* error);
  // Starts every boot application in use that is not running; "" or why none could start.
  // Parcel Dock, when it is one of them, is left to the caller (it is the terminal's own
  // program, not a stand-in).
  std::string StartAll();
  // Whether `executable` is a boot application in use (names compared ignoring case).
  bool IsConfigured(const WString& executable);
  // Ends every application started here and the system menu at once, as a restart of the
  // terminal does.
  void EndAll();
  // Names of the running boot applications.
  std::vector<std::string> Running();

  std::string OpenSystemMenu();
  std::string CloseSystemMenu();
  bool SystemMenuOpen();

 private:
  std::vector<WString> ConfiguredExecutables();

  SimTerminal& terminal_;
  const std::uint16_t language_;
  std::mutex mutex_;
  std::map<WString, std::optional<std::uint32_t>> exitDelays_;  // upper-cased name
  std::map<WString, std::uint32_t> processes_;                  // upper-cased name -> pid
};

}  // namespace pd::sim::frontend
