// The whole simulated terminal for one root folder: clock, registry, file system, window
// system, kernel, the terminal library and (optionally) the HTTP transfer service, wired
// together, with Parcel Dock runnable on it as the terminal's process.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/sim_clock.h"
#include "platform/platform.h"
#include "terminal/sim_terminal_library.h"

namespace pd::sim {

class SimRegistry;
class SimFileSystem;
class SimWindowSystem;
class SimKernel;

struct SimTerminalOptions {
  // Host folder that holds the terminal's file system root "\" and the registry file.
  std::filesystem::path root;
  // Manual clock (tests: time moves only on sleeps) or simulated time at `timeScale` times
  // real time.
  bool manualClock = false;
  double timeScale = 1.0;
  int screenWidth = 240;
  int screenHeight = 320;
  std::uint16_t language = 1041;
  // Library state at power-on (status bar, cradle, cable, association).
  TerminalState initialState;
};

class SimTerminal {
 public:
  // Builds the terminal; nullptr with `error` set when the root or its registry file can't be
  // used (a damaged registry file is refused, never overwritten).
  static std::unique_ptr<SimTerminal> Create(const SimTerminalOptions& options,
                                             std::string* error);
  ~SimTerminal();
  SimTerminal(const SimTerminal&) = delete;
  SimTerminal& operator=(const SimTerminal&) = delete;

  // Terminal paths seeded on first use.
  static constexpr const char16_t* kSeededFolders[] = {
      u"\\FlashDisk", u"\\FlashDisk\\QX_FILES", u"\\FlashDisk\\QX_FILES\\drv1",
      u"\\FlashDisk\\Windows", u"\\Windows"};
  static constexpr const char* kRegistryFileName = "registry.reg";
  // Parcel Dock's executable name in the terminal's process list.
  static constexpr const char16_t* kProgramExecutable = u"ParcelDock.exe";

  SimClock& clock() { return *clock_; }
  ManualClock* manualClock() { return manualClock_; }
  SimRegistry& registry() { return *registry_; }
  SimFileSystem& files() { return *files_; }
  SimWindowSystem& windows() { return *windows_; }
  SimKernel& kernel() { return *kernel_; }
  SimTerminalLibrary& library() { return *library_; }
  const Platform& platform() const { return *platform_; }
  const std::filesystem::path& root() const { return root_; }

  // Starts Parcel Dock as the terminal's process on a thread of its own. Returns false when
  // it is already running.
  bool StartProgram();
  // Whether the program's thread is still running.
  bool ProgramRunning() const { return programRunning_.load(); }
  // Waits for the program's end; false when it has not ended within `realMs` real ms.
  bool WaitProgramEnd(std::uint32_t realMs);
  // Result of the last run: true when the dialog ran, false when another copy was running.
  std::optional<bool> LastRunResult() const;

 private:
  SimTerminal() = default;

  std::filesystem::path root_;
  std::unique_ptr<SimClock> clock_;
  ManualClock* manualClock_ = nullptr;
  std::unique_ptr<SimRegistry> registry_;
  std::unique_ptr<SimFileSystem> files_;
  std::unique_ptr<SimWindowSystem> windows_;
  std::unique_ptr<SimKernel> kernel_;  // uses the window system: goes first
  std::unique_ptr<SimTerminalLibrary> library_;
  std::unique_ptr<Platform> platform_;
  std::thread programThread_;
  std::atomic<bool> programRunning_{false};
  std::atomic<int> lastRun_{-1};
};

}  // namespace pd::sim
