// One simulated terminal as parceldock-sim runs it: the terminal built on its root folder,
// its transfer service, Parcel Dock as the terminal's process, and everything the screen,
// the panel and the headless protocol need to see and do. Thread-safe.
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

#include "frontend/headless_protocol.h"
#include "frontend/options.h"
#include "frontend/panel_render.h"
#include "frontend/screen_render.h"
#include "window/window_snapshot.h"

namespace pd::sim {
class SimTerminal;
class HttpTransferService;
}  // namespace pd::sim

namespace pd::sim::frontend {

class BootApps;

enum class ProgramState { NotStarted, Running, Ended, Refused };
const char* ProgramStateName(ProgramState state);

class TerminalHost {
 public:
  // Events for the front end: {"event": "maintenance", ...}, {"event": "program", ...}.
  // Called on any thread, never with a lock of the host held.
  using EventSink = std::function<void(const nlohmann::json& event)>;

  // Builds the terminal on `root` (already prepared); nullptr with `error` set when it
  // cannot be built.
  static std::unique_ptr<TerminalHost> Create(const SimOptions& options,
                                              const std::filesystem::path& root,
                                              std::string* error);
  ~TerminalHost();
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  void SetEventSink(EventSink sink);

  // -- Parcel Dock as the terminal's process --
  // Starts it; false when it already runs (in this simulator).
  bool StartProgram();
  ProgramState State() const;
  // Waits (real time) until the program has ended or was refused.
  bool WaitProgramEnd(std::chrono::milliseconds timeout);
  // Closes open message boxes and asks Parcel Dock to close as the terminal does when it
  // shuts down, then waits for it; false when it has not ended within `timeout`.
  bool PowerOff(std::chrono::milliseconds timeout);

  // -- What is on the terminal --
  ScreenSnapshot Snapshot();
  std::uint64_t ChangeCounter();
  bool WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout);
  StatusBarView StatusBar();
  PanelModel Panel();
  std::vector<ReceivedFile> ReceivedFiles();
  // Library calls, all or the last `last`.
  std::vector<std::string> Calls(std::optional<std::size_t> last);
  std::size_t MaintenanceCount();
  int ListenersWaiting();
  // The curl command that pushes a file on the route that is open, or "".
  std::string CurlCommand();
  // Root, language, screen, ports and socket.
  nlohmann::json Describe();
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path ReceiveFolder();

  // -- Operator input --
  void PressKey(std::uint8_t vk);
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
  bool TapAt(Point screen);
  // Taps entry `index` of the open list of `combo`.
  void TapListItem(Hwnd combo, int index);
  // Presses `button` of the message box `box`; "" or why not.
  std::string AnswerBox(Hwnd box, int button);
  // Whether the terminal's key is held down.
  bool KeyHeld(std::uint8_t vk);
  // Presses `button` (kIdYes, ...) of the oldest open message box; "" or why not.
  std::string Answer(int button);

  // -- Environment --
  // Returns "" or why the change could not be made.
  std::string ApplyEnv(EnvChange change);
  bool SystemMenuOpen();

 private:
  TerminalHost() = default;
  void Emit(const nlohmann::json& event);
  void RecordCall(const std::string& call);
  void OnMaintenance(const MaintenanceRequest& request);
  void OnBoxClosed();

  SimOptions options_;
  std::filesystem::path root_;
  std::unique_ptr<SimTerminal> terminal_;
  std::unique_ptr<HttpTransferService> transfer_;
  std::unique_ptr<BootApps> bootApps_;
  int boxObserver_ = -1;

  std::mutex mutex_;  // guards the members below
  EventSink sink_;
  std::deque<std::pair<std::string, std::size_t>> recentCalls_;  // call, repeat count
  std::size_t maintenanceCount_ = 0;
  std::optional<MaintenanceRequest> lastMaintenance_;
  std::string note_;
  std::chrono::steady_clock::time_point rateTime_{};
  std::uint64_t rateBytes_ = 0;
  double rate_ = 0;

  std::atomic<bool> f1Held_{false};
};

}  // namespace pd::sim::frontend
