// Wine as parceldock-sim's host: parceldock.exe (the program built for Windows) runs under
// Wine on an Xvfb screen of the terminal's size; its terminal library DLLs reach the simulated
// terminal library here through the bridge server; probe.exe, beside it in the same Wine
// session, reads the real windows and makes the operator's input.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

#include "host/child_process.h"
#include "host/probe_client.h"
#include "host/terminal_host.h"
#include "host/terminal_restart.h"
#include "host/wine_session.h"

namespace pd::bridge {
class BridgeServer;
}

namespace pd::sim {
class SimTerminal;
}

namespace pd::sim::frontend {

class WineHost final : public TerminalHost {
 public:
  static std::unique_ptr<TerminalHost> Create(const SimOptions& options,
                                              const std::filesystem::path& root,
                                              std::string* error);
  ~WineHost() override;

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
  nlohmann::json Describe() override;

 protected:
  void SendKey(std::uint8_t vk, bool up) override;
  void TapControlWindow(Hwnd control) override;
  std::optional<WindowSnapshot> SnapshotWindow(Hwnd hwnd) override;
  std::string OpenSystemMenu() override;
  std::string CloseSystemMenu() override;
  std::string StartBootApps() override;

 private:
  WineHost(const SimOptions& options, const std::filesystem::path& root);
  bool Build(std::string* error);
  // PowerOff's work without ending a restart: the restart closes the program this way too.
  bool CloseProgram(std::chrono::milliseconds timeout);
  // Ends the stand-ins of the boot applications and the system menu.
  void EndOtherPrograms();
  bool ProgramIsBootApp() const;
  // Looks at the screen and the program; wakes waiters when anything changed.
  void Watch();
  // Takes the probe's view of the screen; counts a change when it differs from the last.
  std::optional<ScreenSnapshot> Look();
  void OnProgramEnded();
  std::map<std::string, std::string> ProgramEnvironment() const;
  // Starts probe.exe as the program `exeName` with one window titled `title` that lists
  // `entries` one below the other.
  std::string StartStandIn(const std::string& exeName, const std::u16string& title,
                           const std::vector<std::u16string>& entries,
                           std::optional<std::uint32_t> exitDelayMs, bool foreground,
                           ChildProcess* child);

  std::filesystem::path wineDir_;
  std::filesystem::path log_;
  // The simulated terminal supplies the library side (terminal library, clock, file system on
  // the root) and the registry file; its own window system stays unused.
  std::unique_ptr<SimTerminal> terminal_;
  std::unique_ptr<bridge::BridgeServer> bridge_;
  std::unique_ptr<XDisplay> display_;
  std::unique_ptr<WinePrefix> prefix_;
  ProbeClient probe_;

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  ChildProcess program_;
  ProgramState state_ = ProgramState::NotStarted;
  bool windowSeen_ = false;
  std::uint64_t counter_ = 1;
  std::string lastScreen_;
  std::size_t lastBoxes_ = 0;
  std::map<std::string, ChildProcess> bootApps_;  // by executable name
  ChildProcess systemMenu_;

  std::atomic<bool> stop_{false};
  std::thread watcher_;
  std::unique_ptr<TerminalRestart> restart_;
  int maintenanceObserver_ = -1;
};

}  // namespace pd::sim::frontend
