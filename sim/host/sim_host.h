// The simulated terminal as parceldock-sim's host: Parcel Dock runs in this process on our own
// window system, kernel, registry and file system, on a thread of the simulated terminal.
#pragma once

#include <memory>

#include "host/terminal_host.h"

namespace pd::sim {
class SimTerminal;
}

namespace pd::sim::frontend {

class BootApps;
class TerminalRestart;

class SimHost final : public TerminalHost {
 public:
  static std::unique_ptr<TerminalHost> Create(const SimOptions& options,
                                              const std::filesystem::path& root,
                                              std::string* error);
  ~SimHost() override;

  bool StartProgram() override;
  ProgramState State() const override;
  bool WaitProgramEnd(std::chrono::milliseconds timeout) override;
  bool PowerOff(std::chrono::milliseconds timeout) override;
  ScreenSnapshot Snapshot() override;
  std::uint64_t ChangeCounter() override;
  bool WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) override;
  void PressKey(std::uint8_t vk) override;
  bool TapAt(Point screen) override;
  void TapListItem(Hwnd combo, int index) override;
  std::string AnswerBox(Hwnd box, int button) override;
  bool KeyHeld(std::uint8_t vk) override;
  bool SystemMenuOpen() override;

 protected:
  void SendKey(std::uint8_t vk, bool up) override;
  void TapControlWindow(Hwnd control) override;
  std::optional<WindowSnapshot> SnapshotWindow(Hwnd hwnd) override;
  std::string OpenSystemMenu() override;
  std::string CloseSystemMenu() override;
  std::string StartBootApps() override;
  SimRegistry* ProgramRegistry() override;

 private:
  SimHost(const SimOptions& options, const std::filesystem::path& root);
  // PowerOff's work without ending a restart: the restart closes the program this way too.
  bool CloseProgram(std::chrono::milliseconds timeout);

  std::unique_ptr<SimTerminal> terminal_;
  std::unique_ptr<BootApps> bootApps_;
  std::unique_ptr<TerminalRestart> restart_;
  int boxObserver_ = -1;
  int maintenanceObserver_ = -1;
};

}  // namespace pd::sim::frontend
