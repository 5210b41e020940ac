// What the Wine host runs Parcel Dock in: an X display (Xvfb) of the terminal's screen size
// and a Wine prefix that belongs to the terminal root, with a drive letter mapped to that
// root and the terminal's registry seeded into Wine's own and read back from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/child_process.h"

namespace pd::sim::frontend {

// The drive letter under which Wine sees the terminal root; the program starts in its root.
inline constexpr char kTerminalDrive = 't';

// The registry key Parcel Dock and the terminal's system keep their settings under; this is
// what goes into Wine's registry and comes back from it.
inline constexpr const char* kTerminalRegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA";

// The registry text (registry-export format, UTF-8) that makes Wine's registry hold the
// terminal's registry file `regFileText` (read from `label`): the terminal's key is first
// removed as a whole, so that keys and values deleted from the file are gone in Wine too,
// then everything the file holds is written, then the dialog fonts for `language`. Empty with
// `error` set when the file cannot be read as a registry file.
std::string RegistryImportText(std::string_view regFileText, std::string_view label,
                               std::uint16_t language, std::string* error);

// What the Wine host needs on this machine; "" when it is all there, else what is missing.
std::string MissingForWine(const std::filesystem::path& wineDir);

// Windows path of a host path on Wine's Z: drive (the host's whole file system).
std::string WindowsPathOnZ(const std::filesystem::path& hostPath);

class XDisplay {
 public:
  // Starts Xvfb with one screen of width x height at 24 bits on a free display number.
  static std::unique_ptr<XDisplay> Start(int width, int height, const std::filesystem::path& log,
                                         std::string* error);
  ~XDisplay();
  const std::string& name() const { return name_; }  // ":N"

 private:
  ChildProcess xvfb_;
  std::string name_;
};

class WinePrefix {
 public:
  // The prefix of the terminal at `root`: <root>/.sim/wine. Made on first use, by copying
  // `templateDir` when given (it is prepared first when missing; parallel runs wait for one
  // another), else by a first start of Wine (which takes a while).
  static std::unique_ptr<WinePrefix> Prepare(const std::filesystem::path& root,
                                             const std::filesystem::path& templateDir,
                                             const std::string& display,
                                             const std::filesystem::path& log,
                                             std::string* error);

  const std::filesystem::path& path() const { return path_; }
  // The environment every wine command of this prefix gets (WINEPREFIX, DISPLAY, ...).
  std::map<std::string, std::string> Environment() const;
  // Runs `wine ARGS...` to its end with the prefix's environment plus `env`.
  std::optional<int> RunWine(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             std::chrono::milliseconds timeout, std::string* error) const;
  // Makes Wine's copy of the terminal's key what the registry file at `regFile` (the
  // simulator's export format) holds (RegistryImportText), with the dialog fonts set for the
  // terminal's `language`.
  bool ImportRegistry(const std::filesystem::path& regFile, std::uint16_t language,
                      std::string* error) const;
  // Reads the terminal's key back from Wine and puts it into `regFile` in place of what the
  // file held below that key; the rest of the file stays.
  bool ExportRegistryInto(const std::filesystem::path& regFile, std::string* error) const;
  // Waits until every process of the prefix has ended.
  void WaitServerIdle(std::chrono::milliseconds timeout) const;

 private:
  std::filesystem::path path_;
  std::string display_;
  std::filesystem::path log_;
};

}  // namespace pd::sim::frontend
