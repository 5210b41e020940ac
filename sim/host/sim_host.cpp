/*
 * Runs Parcel Dock on the in-process simulated terminal and offers it through the TerminalHost
 * interface. Create builds the SimTerminal, attaches the terminal library, starts the boot
 * applications and sets up a TerminalRestart whose steps call back into this host. A maintenance
 * observer schedules that restart when a package is found. Most observation and input methods pass
 * straight through to the terminal's window system. CloseProgram is the close path shared by
 * PowerOff, the destructor and the restart.
 */
#include "host/sim_host.h"

#include "base/sim_file_system.h"
#include "host/boot_apps.h"
#include "host/terminal_restart.h"
#include "terminal/sim_terminal.h"
#include "window/sim_window_system.h"

namespace pd::sim::frontend {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

SimHost::SimHost(const SimOptions& options, const fs::path& root) : TerminalHost(options, root) {}

// The two observers and the restart steps all capture the raw self pointer; the destructor removes
// the observers and resets restart_ before the members go away. A failed terminal, a failed
// library attach or a failed boot configuration returns nullptr.
std::unique_ptr<TerminalHost> SimHost::Create(const SimOptions& options, const fs::path& root,
                                              std::string* error) {
  std::unique_ptr<SimHost> host(new SimHost(options, root));

  host->terminal_ = SimTerminal::Create(host->TerminalOptions(), error);
  if (!host->terminal_) return nullptr;
  SimTerminal& terminal = *host->terminal_;
  if (!host->AttachLibrary(terminal.clock(), terminal.files(), terminal.library(), error)) {
    return nullptr;
  }
  SimHost* self = host.get();
  host->boxObserver_ = terminal.windows().AddMessageBoxObserver(
      [self](const MessageBoxInfo&, bool opened) {
        if (!opened) self->OnBoxClosed();
      });

  host->bootApps_ = std::make_unique<BootApps>(terminal, options.language);
  std::string bootError;
  if (!host->bootApps_->Configure(options.bootApps, &bootError)) {
    if (error) *error = bootError;
    return nullptr;
  }
  host->bootApps_->StartAll();

  // After an update the terminal restarts: Parcel Dock closes, the boot applications start
  // again, Parcel Dock among them when it is one.
  TerminalRestart::Steps steps;
  // The restart steps go through CloseProgram, not PowerOff, so closing the program does not stop
  // the restart that is running.
  steps.closeProgram = [self] { return self->CloseProgram(std::chrono::seconds(30)); };
  steps.endOtherPrograms = [self] { self->bootApps_->EndAll(); };
  steps.startBootApps = [self] { return self->bootApps_->StartAll(); };
  steps.programIsBootApp = [self] {
    return self->bootApps_->IsConfigured(SimTerminal::kProgramExecutable);
  };
  steps.startProgram = [self] { return self->StartProgram(); };
  steps.emit = [self](const nlohmann::json& event) { self->Emit(event); };
  host->restart_ = std::make_unique<TerminalRestart>(terminal.clock(), std::move(steps));
  host->maintenanceObserver_ =
      terminal.library().AddMaintenanceObserver([self](const MaintenanceRequest& request) {
        if (request.packageFound) self->restart_->Schedule();
      });
  return host;
}

// First stops a pending restart so it cannot start the program again during teardown. Then it
// closes a running program and removes both observers while terminal_ still exists. Last it resets
// restart_, whose steps use bootApps_, and then bootApps_ before the terminal it was built on.
SimHost::~SimHost() {
  if (restart_) restart_->Stop();
  if (terminal_) {
    if (State() == ProgramState::Running) PowerOff(std::chrono::seconds(30));
    if (maintenanceObserver_ >= 0) {
      terminal_->library().RemoveMaintenanceObserver(maintenanceObserver_);
    }
    if (boxObserver_ >= 0) terminal_->windows().RemoveMessageBoxObserver(boxObserver_);
  }
  DetachLibrary();
  restart_.reset();
  bootApps_.reset();
  terminal_.reset();
}

// ---- Program ----

bool SimHost::StartProgram() { return terminal_->StartProgram(); }

// When LastRunResult has no value the state is NotStarted; true gives Ended and false gives
// Refused.
ProgramState SimHost::State() const {
  if (terminal_->ProgramRunning()) return ProgramState::Running;
  const auto last = terminal_->LastRunResult();
  if (!last) return ProgramState::NotStarted;
  return *last ? ProgramState::Ended : ProgramState::Refused;
}

// A negative timeout becomes 0 ms.
bool SimHost::WaitProgramEnd(std::chrono::milliseconds timeout) {
  const auto ms = static_cast<std::uint32_t>(std::max<std::int64_t>(timeout.count(), 0));
  return terminal_->WaitProgramEnd(ms);
}

// Stopping the restart first keeps a scheduled restart from starting the program again after it
// closes.
bool SimHost::PowerOff(std::chrono::milliseconds timeout) {
  if (restart_) restart_->Stop();
  return CloseProgram(timeout);
}

// Any key still held is released first. Each 20 ms pass answers every open box, then posts
// WM_CLOSE once, as soon as the Parcel Dock window is found. Returns true when the program has
// ended and false at the deadline. Even a zero timeout waits one 20 ms step.
bool SimHost::CloseProgram(std::chrono::milliseconds timeout) {
  ReleaseF1();
  SimWindowSystem& ws = terminal_->windows();
  for (std::uint8_t vk : {kVkReturn, kVkEscape, kVkBack, kVkShift, kVkSpace}) {
    if (ws.GetAsyncKeyState(vk) & 0x8000) ws.KeybdEvent(vk, 0, kKeyEventFKeyUp, 0);
  }
  const auto deadline = Clock::now() + timeout;
  bool closeSent = false;
  while (terminal_->ProgramRunning()) {
    // Boxes are closed with their safest button; the shutdown then closes the dialog.
    for (const MessageBoxInfo& box : ws.OpenMessageBoxes()) {
      // Cancel or No is chosen over any other button, and the last of them in button order wins.
      // Without either, the last button is used, or OK when the box lists none. Example: {Yes, No,
      // Cancel} is answered with Cancel.
      int button = box.buttons.empty() ? kIdOk : box.buttons.back();
      for (int b : box.buttons) {
        if (b == kIdCancel || b == kIdNo) button = b;
      }
      ws.AnswerMessageBox(box.box, button);
    }
    if (!closeSent) {
      const ScreenSnapshot s = ws.Snapshot();
      if (const WindowSnapshot* w = ParcelDockWindow(s)) {
        ws.PostMessage(w->hwnd, kWmClose, 0, 0);
        closeSent = true;
      }
    }
    if (terminal_->WaitProgramEnd(20)) break;
    if (Clock::now() >= deadline) return false;
  }
  return true;
}

// ---- Observation ----

ScreenSnapshot SimHost::Snapshot() { return terminal_->windows().Snapshot(); }

std::uint64_t SimHost::ChangeCounter() { return terminal_->windows().ChangeCounter(); }

bool SimHost::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) {
  return terminal_->windows().WaitForChange(seen, timeout);
}

std::optional<WindowSnapshot> SimHost::SnapshotWindow(Hwnd hwnd) {
  return terminal_->windows().SnapshotWindow(hwnd);
}

// ---- Input ----

void SimHost::PressKey(std::uint8_t vk) { terminal_->windows().PressKey(vk); }

void SimHost::SendKey(std::uint8_t vk, bool up) {
  terminal_->windows().KeybdEvent(vk, 0, up ? kKeyEventFKeyUp : 0, 0);
}

void SimHost::TapControlWindow(Hwnd control) { terminal_->windows().Tap(control); }

bool SimHost::TapAt(Point screen) { return terminal_->windows().TapAt(screen); }

void SimHost::TapListItem(Hwnd combo, int index) {
  terminal_->windows().TapComboItem(combo, index);
}

// An empty string means the box was answered.
std::string SimHost::AnswerBox(Hwnd box, int button) {
  if (!terminal_->windows().AnswerMessageBox(box, button)) return "the message box is not open";
  return {};
}

// Bit 0x8000 of the async key state is the held flag.
bool SimHost::KeyHeld(std::uint8_t vk) {
  return (terminal_->windows().GetAsyncKeyState(vk) & 0x8000) != 0;
}

// ---- Environment ----

bool SimHost::SystemMenuOpen() { return bootApps_->SystemMenuOpen(); }
std::string SimHost::OpenSystemMenu() { return bootApps_->OpenSystemMenu(); }
std::string SimHost::CloseSystemMenu() { return bootApps_->CloseSystemMenu(); }
std::string SimHost::StartBootApps() { return bootApps_->StartAll(); }

SimRegistry* SimHost::ProgramRegistry() { return &terminal_->registry(); }

}  // namespace pd::sim::frontend
