/*
 * Builds one simulated terminal and runs the program on it. Create makes the root folder, chooses
 * a manual or scaled clock, opens the registry file and seeds the folders. It then builds the
 * window system, kernel and terminal library on that one clock, and bundles references to all of
 * them into the Platform handed to the program. StartProgram runs the program on its own thread,
 * registered as a kernel process. WaitProgramEnd and LastRunResult read the two atomics that
 * thread sets as it ends.
 */
#include "terminal/sim_terminal.h"

#include <chrono>

#include "app/parcel_dock_app.h"
#include "base/sim_file_system.h"
#include "base/sim_registry.h"
#include "window/sim_kernel.h"
#include "window/sim_window_system.h"

namespace pd::sim {

std::unique_ptr<SimTerminal> SimTerminal::Create(const SimTerminalOptions& options,
                                                 std::string* error) {
  // Held in a unique_ptr from the start, so each early return below frees whatever has been built
  // so far.
  std::unique_ptr<SimTerminal> t(new SimTerminal());
  std::error_code ec;
  std::filesystem::create_directories(options.root, ec);
  if (ec || !std::filesystem::is_directory(options.root)) {
    if (error) *error = "cannot use terminal root " + options.root.string() + ": " + ec.message();
    return nullptr;
  }
  t->root_ = options.root;

  // manualClock_ points into the object that clock_ owns, and it stays nullptr with the scaled
  // clock.
  if (options.manualClock) {
    auto manual = std::make_unique<ManualClock>();
    t->manualClock_ = manual.get();
    t->clock_ = std::move(manual);
  } else {
    t->clock_ = std::make_unique<ScaledClock>(options.timeScale);
  }

  auto opened = SimRegistry::Open(options.root / kRegistryFileName);
  if (!opened) {
    if (error) *error = opened.error;
    return nullptr;
  }
  t->registry_ = std::move(opened.registry);

  t->files_ = std::make_unique<SimFileSystem>(options.root);
  for (const char16_t* folder : kSeededFolders) {
    if (!t->files_->EnsureDirectory(folder)) {
      if (error) *error = "cannot create the terminal's folders below " + options.root.string();
      return nullptr;
    }
  }

  WindowSystemConfig config;
  config.screenWidth = options.screenWidth;
  config.screenHeight = options.screenHeight;
  config.systemLangId = options.language;
  // The clock is built before these, because the window system, kernel and library keep a
  // reference to it.
  t->windows_ = std::make_unique<SimWindowSystem>(*t->clock_, config);
  t->kernel_ = std::make_unique<SimKernel>(*t->clock_, *t->windows_, options.root);

  SimFileSystem* files = t->files_.get();
  t->library_ = std::make_unique<SimTerminalLibrary>(
      *t->clock_, [files](std::u16string_view path) { return files->ToHostPath(path); });
  t->library_->SetState(options.initialState);

  // Platform only holds references, so it is built last, once everything it points to exists.
  t->platform_ = std::make_unique<Platform>(Platform{*t->registry_, *t->files_, *t->clock_,
                                                     *t->windows_, *t->kernel_, *t->library_});
  return t;
}

SimTerminal::~SimTerminal() {
  // Waits for a program that is still running, because destroying a joinable std::thread ends the
  // process.
  if (programThread_.joinable()) programThread_.join();
}

bool SimTerminal::StartProgram() {
  if (programRunning_.load()) return false;
  // A finished earlier run still leaves a joinable thread, and assigning over it would call
  // std::terminate, so it is joined first.
  if (programThread_.joinable()) programThread_.join();
  programRunning_ = true;
  const std::uint32_t pid = kernel_->RegisterProgramProcess(kProgramExecutable);
  programThread_ = std::thread([this, pid] {
    kernel_->BindCurrentThread(pid);
    const bool ran = RunParcelDock(*platform_);
    // lastRun_ is set before programRunning_ drops, so a waiter that sees the end also sees this
    // run's result.
    lastRun_ = ran ? 1 : 0;
    windows_->ReleaseCurrentThread();
    programRunning_ = false;
  });
  return true;
}

bool SimTerminal::WaitProgramEnd(std::uint32_t realMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (programRunning_.load()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Polls once per real millisecond. The flag drops just before the thread returns, so the
    // thread is still joined afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (programThread_.joinable()) programThread_.join();
  return true;
}

std::optional<bool> SimTerminal::LastRunResult() const {
  const int v = lastRun_.load();
  // -1 means no run has finished yet. StartProgram does not reset it, so during a later run it
  // still holds the previous run's result.
  if (v < 0) return std::nullopt;
  return v == 1;
}

}  // namespace pd::sim
