// One terminal as parceldock-sim runs it, whatever runs Parcel Dock: the library side of the
// simulated terminal (terminal library, transfer service, file system on the root folder),
// Parcel Dock as the terminal's process, and everything the screen, the panel and the headless
// protocol need to see and do. Two hosts implement it: the simulated terminal (SimHost: the
// program on our own window system, in this process) and Wine (WineHost: parceldock.exe on the
// real Win32 API, its terminal libraries forwarding here); host_factory.h picks one.
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/env_change.h"
#include "host/host_options.h"
#include "host/host_views.h"
#include "host/standby_monitor.h"
#include "window/window_snapshot.h"

namespace pd::sim {
class SimClock;
class SimFileSystem;
class SimTerminalLibrary;
class HttpTransferService;
class SimRegistry;
struct SimTerminalOptions;
}  // namespace pd::sim

namespace pd::sim::frontend {

enum class ProgramState { NotStarted, Running, Ended, Refused };
const char* ProgramStateName(ProgramState state);

// Parcel Dock's window: the top-level window with the route list and the standby toggle.
const WindowSnapshot* ParcelDockWindow(const ScreenSnapshot& s);
// Whether Parcel Dock's window has been initialised: shown, its route list filled with an
// entry chosen, and its controls holding their own texts instead of the template's.
bool DialogInitialised(const WindowSnapshot& dialog);

class TerminalHost {
 public:
  // Events for the front end: {"event": "maintenance", ...}, {"event": "program", ...}.
  // Called on any thread, never with a lock of the host held.
  using EventSink = std::function<void(const nlohmann::json& event)>;

  virtual ~TerminalHost();
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  void SetEventSink(EventSink sink);

  // -- Parcel Dock as the terminal's process --
  // Starts it; false when it already runs (under this host).
  virtual bool StartProgram() = 0;
  virtual ProgramState State() const = 0;
  // Waits (real time) until the program has ended or was refused.
  virtual bool WaitProgramEnd(std::chrono::milliseconds timeout) = 0;
  // Closes open message boxes and asks Parcel Dock to close as the terminal does when it
  // shuts down, then waits for it; false when it has not ended within `timeout`.
  virtual bool PowerOff(std::chrono::milliseconds timeout) = 0;

  // -- What is on the terminal --
  virtual ScreenSnapshot Snapshot() = 0;
  virtual std::uint64_t ChangeCounter() = 0;
  virtual bool WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) = 0;
  StatusBarView StatusBar();
  // `failureBoxOpen` as for Standby().
  PanelModel Panel(bool failureBoxOpen = false);
  std::vector<ReceivedFile> ReceivedFiles();
  // Library calls, all or the last `last`.
  std::vector<std::string> Calls(std::optional<std::size_t> last);
  std::size_t MaintenanceCount();
  int ListenersWaiting();
  // The curl command that pushes a file on the route that is open, or "".
  std::string CurlCommand();
  // "LAN route cannot open: port 50080 in use", one per route that did not open the last time
  // it was wanted.
  std::vector<std::string> RouteErrors();
  // "registry not saved: cannot save ROOT/registry.reg: No space left on device" while the
  // registry file lacks changes the terminal has; "" otherwise (and on the Wine host, whose
  // registry Wine keeps until the program ends).
  std::string RegistryProblem();
  // Saves what the registry file lacks; "" when it holds everything, else why not.
  std::string FlushRegistry();
  // Root, language, screen, ports and socket.
  virtual nlohmann::json Describe();
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path ReceiveFolder();

  // What standby is doing, how long its wait has left and why it last ended.
  // `failureBoxOpen`: a box with only an OK button is open.
  StandbyView Standby(bool failureBoxOpen = false);

  // -- Operator input --
  virtual void PressKey(std::uint8_t vk) = 0;
  // The operator's key press (PressKey, after noting what it asks of standby).
  void OperatorPress(std::uint8_t vk);
  void KeyDown(std::uint8_t vk);
  void KeyUp(std::uint8_t vk);
  void ShiftTab();
  // F1 held by the operator until the next message box closes (or ReleaseF1).
  void HoldF1();
  void ReleaseF1();
  bool F1Held() const { return f1Held_.load(); }
  // Taps control `id` of the frontmost window that has one; with `item`, taps that entry of
  // the control's list (opening the list first). Returns "" or why it could not.
  std::string TapControl(int id, std::optional<int> item);
  virtual bool TapAt(Point screen) = 0;
  // Taps entry `index` of the open list of `combo`.
  virtual void TapListItem(Hwnd combo, int index) = 0;
  // Presses `button` of the message box `box`; "" or why not.
  virtual std::string AnswerBox(Hwnd box, int button) = 0;
  // Whether the terminal's key is held down.
  virtual bool KeyHeld(std::uint8_t vk) = 0;
  // Presses `button` (kIdYes, ...) of the oldest open message box; "" or why not.
  std::string Answer(int button);

  // -- Environment --
  // Returns "" or why the change could not be made.
  std::string ApplyEnv(EnvChange change);
  virtual bool SystemMenuOpen() = 0;

 protected:
  TerminalHost(const SimOptions& options, const std::filesystem::path& root);

  // Wires the library side: the transfer service on the root's receive folder, the call
  // trace, the update-service observer. The objects outlive the host's use of them.
  bool AttachLibrary(SimClock& clock, SimFileSystem& files, SimTerminalLibrary& library,
                     std::string* error);
  // Undoes AttachLibrary; the transfer service ends.
  void DetachLibrary();
  // The simulated terminal this host's options describe, on its root: time scale, screen,
  // language, status bar and the environment at power-on.
  SimTerminalOptions TerminalOptions() const;
  void Emit(const nlohmann::json& event);
  // A message box has closed: a held F1 is let go.
  void OnBoxClosed();

  // What only the host can do.
  virtual void SendKey(std::uint8_t vk, bool up) = 0;
  virtual void TapControlWindow(Hwnd control) = 0;
  virtual std::optional<WindowSnapshot> SnapshotWindow(Hwnd hwnd) = 0;
  virtual std::string OpenSystemMenu() = 0;
  virtual std::string CloseSystemMenu() = 0;
  virtual std::string StartBootApps() = 0;
  SimTerminalLibrary& library() { return *library_; }
  // The registry the program uses when the simulator keeps it; nullptr when Wine does.
  virtual SimRegistry* ProgramRegistry() { return nullptr; }
  const SimOptions& options() const { return options_; }

 private:
  void RecordCall(const std::string& call);
  // A wanted route did not open ("" once it did): stderr, a `warning` event, the panel.
  void OnRouteError(int route, const std::string& error);
  void OnMaintenance(const MaintenanceRequest& request);
  // With mutex_ held: the panel's note (and why Parcel Dock is not running) from a
  // "terminal" event of the restart after an update.
  void NoteRestart(const nlohmann::json& event);

  SimOptions options_;
  std::filesystem::path root_;
  SimClock* clock_ = nullptr;
  SimFileSystem* files_ = nullptr;
  SimTerminalLibrary* library_ = nullptr;
  std::unique_ptr<HttpTransferService> transfer_;
  StandbyMonitor standby_;
  std::unique_ptr<MonitoredTransfer> monitoredTransfer_;

  std::mutex mutex_;  // guards the members below
  EventSink sink_;
  std::deque<std::pair<std::string, std::size_t>> recentCalls_;  // call, repeat count
  std::size_t maintenanceCount_ = 0;
  std::optional<MaintenanceRequest> lastMaintenance_;
  std::string note_;
  std::string notRunningWhy_;  // why Parcel Dock is not running, when the simulator knows
  std::string routeErrors_[3];
  std::vector<nlohmann::json> heldEvents_;  // warnings from before an event sink was set
  std::chrono::steady_clock::time_point rateTime_{};
  std::uint64_t rateBytes_ = 0;
  double rate_ = 0;

  std::atomic<bool> f1Held_{false};
};

}  // namespace pd::sim::frontend
