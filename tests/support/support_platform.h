// A program platform made of the simulated terminal's parts, for the support library's
// tests: in-memory registry, manual clock, window system and kernel on a 240 x 320 screen,
// terminal library. Nothing of the file system is used here, so every path is missing.
#pragma once

#include <optional>

#include "base/sim_clock.h"
#include "base/sim_registry.h"
#include "platform/platform.h"
#include "terminal/sim_terminal_library.h"
#include "window/sim_kernel.h"
#include "window/sim_window_system.h"

namespace pd::testing {

class NoFileSystem final : public IFileSystem {
 public:
  std::uint32_t GetFileAttributes(const WChar*) override { return kInvalidFileAttributes; }
  HFind FindFirstFile(const WChar*, FindData*) override { return InvalidFind(); }
  bool FindNextFile(HFind, FindData*) override { return false; }
  bool FindClose(HFind) override { return false; }
  bool DeleteFile(const WChar*) override { return false; }
  bool CreateDirectory(const WChar*) override { return false; }
  std::uint32_t GetLastError() override { return kErrorFileNotFound; }
};

struct SimPlatform {
  explicit SimPlatform(sim::WindowSystemConfig config = {}) : windows(clock, config) {}

  sim::ManualClock clock;
  sim::SimRegistry registry;
  NoFileSystem files;
  sim::SimWindowSystem windows;
  sim::SimKernel kernel{clock, windows};
  sim::SimTerminalLibrary terminal{
      clock, [](std::u16string_view) { return std::optional<std::filesystem::path>(); }};
  Platform platform{registry, files, clock, windows, kernel, terminal};
};

}  // namespace pd::testing
