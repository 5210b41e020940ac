/*
 * Wraps a simulated terminal for a front end. Create builds the SimTerminal from the options, puts
 * an HTTP transfer service on its receive folder, routes the library's call log, maintenance
 * requests and message-box closings back into the host, and starts the boot apps. Observation
 * methods read snapshots, the status bar, received files and a panel model, while input methods
 * turn keys, taps and box answers into window-system events. mutex_ guards the event sink, recent
 * calls, maintenance record and rate state, and the F1 hold flag is atomic. The destructor stops a
 * running program and detaches every hook before freeing the transfer service, boot apps and
 * terminal, in that order.
 */
#include "frontend/terminal_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/sim_file_system.h"
#include "base/sim_registry.h"
#include "base/text.h"
#include "frontend/boot_apps.h"
#include "frontend/json_dump.h"
#include "terminal/sim_terminal.h"
#include "transfer/http_transfer_service.h"
#include "window/sim_window_system.h"

namespace pd::sim::frontend {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Cap on the entries kept in recentCalls_; consecutive repeats of one call fold into a single
// entry with a count, so this bounds entries rather than calls.
constexpr std::size_t kRecentCalls = 64;
// Terminal-side folder that received files land in; Create fails when the file system cannot map
// it to a host path.
constexpr const char16_t* kReceiveFolder = u"\\FlashDisk\\QX_FILES\\drv1";

// Quotes a path for a POSIX shell when it needs it.
std::string ShellQuote(const std::string& s) {
  const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+:@%", c) != nullptr;
  });
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The window of `snapshot` (front to back) that holds a control with `id`.
const WindowSnapshot* FrontmostControl(const ScreenSnapshot& snapshot, int id) {
  // Windows come front to back, so the first visible window holding the id wins; hidden windows
  // are skipped even when they hold it.
  for (const auto& w : snapshot.windows) {
    if (!w.visible) continue;
    if (const WindowSnapshot* c = FindControl(w, id)) return c;
  }
  return nullptr;
}

}  // namespace

// "?" covers values outside the enumerators.
const char* ProgramStateName(ProgramState state) {
  switch (state) {
    case ProgramState::NotStarted: return "not started";
    case ProgramState::Running: return "running";
    case ProgramState::Ended: return "ended";
    case ProgramState::Refused: return "refused";
  }
  return "?";
}

// Returns nullptr with `error` set when the terminal cannot be built, the receive folder cannot be
// mapped, or the boot apps reject their configuration. The hooks capture a raw host pointer; the
// destructor clears each of them before the host goes away.
std::unique_ptr<TerminalHost> TerminalHost::Create(const SimOptions& options,
                                                   const fs::path& root, std::string* error) {
  std::unique_ptr<TerminalHost> host(new TerminalHost());
  host->options_ = options;
  host->root_ = root;

  SimTerminalOptions t;
  t.root = root;
  t.timeScale = options.timeScale;
  t.screenWidth = options.screenWidth;
  t.screenHeight = options.screenHeight;
  t.language = options.language;
  t.initialState.cradleDocked = options.cradleDocked;
  t.initialState.lanCablePlugged = options.lanCablePlugged;
  t.initialState.wlanAssociated = options.wlanAssociated;
  // The terminal state keeps this flag as an integer, 1 or 0.
  t.initialState.statusBarShown = options.statusBarShown ? 1 : 0;
  t.initialState.statusBarHeight = options.statusBarHeight;
  t.initialState.statusBarBits = options.statusBarBits;
  host->terminal_ = SimTerminal::Create(t, error);
  if (!host->terminal_) return nullptr;

  const auto receive = host->terminal_->files().ToHostPath(kReceiveFolder);
  if (!receive) {
    if (error) *error = "the receive folder cannot be placed below " + root.string();
    return nullptr;
  }
  TransferConfig config = TransferConfig::ForTerminal(root, *receive);
  config.lanPort = static_cast<std::uint16_t>(options.lanPort);
  config.wlanPort = static_cast<std::uint16_t>(options.wlanPort);
  // Without a socket option the socket path stays as TransferConfig::ForTerminal chose it.
  if (!options.usbSocket.empty()) config.socketPath = options.usbSocket;
  host->transfer_ = std::make_unique<HttpTransferService>(host->terminal_->clock(), config);

  SimTerminalLibrary& library = host->terminal_->library();
  TerminalHost* self = host.get();
  library.SetCallHook([self](const std::string& call) { self->RecordCall(call); });
  library.SetMaintenanceObserver(
      [self](const MaintenanceRequest& request) { self->OnMaintenance(request); });
  library.AttachTransferService(host->transfer_.get());
  host->boxObserver_ = host->terminal_->windows().AddMessageBoxObserver(
      [self](const MessageBoxInfo&, bool opened) {
        if (!opened) self->OnBoxClosed();
      });

  host->bootApps_ = std::make_unique<BootApps>(*host->terminal_, options.language);
  std::string bootError;
  if (!host->bootApps_->Configure(options.bootApps, &bootError)) {
    if (error) *error = bootError;
    return nullptr;
  }
  host->bootApps_->StartAll();
  return host;
}

// A running program gets up to 30 seconds to end. Hooks and the transfer service are then detached
// so no callback reaches a host being destroyed.
TerminalHost::~TerminalHost() {
  if (terminal_) {
    if (State() == ProgramState::Running) PowerOff(std::chrono::seconds(30));
    if (boxObserver_ >= 0) terminal_->windows().RemoveMessageBoxObserver(boxObserver_);
    terminal_->library().SetCallHook(nullptr);
    terminal_->library().SetMaintenanceObserver(nullptr);
    terminal_->library().AttachTransferService(nullptr);
  }
  // The transfer service was built on the terminal's clock, so it is freed before the terminal.
  transfer_.reset();
  bootApps_.reset();
  terminal_.reset();
}

void TerminalHost::SetEventSink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

// The sink is copied under the lock and called outside it, so a slow sink does not hold up other
// threads that need mutex_.
void TerminalHost::Emit(const nlohmann::json& event) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink(event);
}

// Consecutive identical calls share an entry: A, A, B is stored as (A,2), (B,1). Past kRecentCalls
// entries the oldest are dropped.
void TerminalHost::RecordCall(const std::string& call) {
  std::lock_guard lock(mutex_);
  if (!recentCalls_.empty() && recentCalls_.back().first == call) {
    ++recentCalls_.back().second;
    return;
  }
  recentCalls_.emplace_back(call, 1);
  while (recentCalls_.size() > kRecentCalls) recentCalls_.pop_front();
}

// Count, record and note change under the lock; the event is emitted after it is released. The
// file fields are added only when a request file was found.
void TerminalHost::OnMaintenance(const MaintenanceRequest& request) {
  {
    std::lock_guard lock(mutex_);
    ++maintenanceCount_;
    lastMaintenance_ = request;
    note_ = request.requestFileFound
                ? "update service: would install " + ToUtf8(request.fileName)
                : "update service called without a request file";
  }
  nlohmann::json event = {{"event", "maintenance"},
                          {"requestFile", request.requestFileFound}};
  if (request.requestFileFound) {
    event["fileName"] = ToUtf8(request.fileName);
    event["pkxDelete"] = ToUtf8(request.pkxDelete);
    event["noDispEnd"] = ToUtf8(request.noDispEnd);
  }
  Emit(event);
}

// Runs when a message box closes. exchange clears the hold flag and sends the F1 key-up at most
// once.
void TerminalHost::OnBoxClosed() {
  if (f1Held_.exchange(false)) terminal_->windows().KeybdEvent(kVkF1, 0, kKeyEventFKeyUp, 0);
}

// ---- Program ----

bool TerminalHost::StartProgram() { return terminal_->StartProgram(); }

// A running program takes precedence; otherwise no last result means not started, a true result
// means ended and a false one refused.
ProgramState TerminalHost::State() const {
  if (terminal_->ProgramRunning()) return ProgramState::Running;
  const auto last = terminal_->LastRunResult();
  if (!last) return ProgramState::NotStarted;
  return *last ? ProgramState::Ended : ProgramState::Refused;
}

// Negative timeouts become zero.
bool TerminalHost::WaitProgramEnd(std::chrono::milliseconds timeout) {
  const auto ms = static_cast<std::uint32_t>(std::max<std::int64_t>(timeout.count(), 0));
  return terminal_->WaitProgramEnd(ms);
}

// Releases F1 and any of the listed keys the window system reports down (bit 0x8000), then loops
// until the program ends. Returns false when the deadline passes with the program still running.
bool TerminalHost::PowerOff(std::chrono::milliseconds timeout) {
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
      // The last Cancel or No among the buttons wins, otherwise the last button, otherwise OK:
      // {Yes, No, Cancel} is answered Cancel, {OK} OK, no buttons OK.
      int button = box.buttons.empty() ? kIdOk : box.buttons.back();
      for (int b : box.buttons) {
        if (b == kIdCancel || b == kIdNo) button = b;
      }
      ws.AnswerMessageBox(box.box, button);
    }
    // WM_CLOSE goes out in one pass only, to every visible-or-not window in that snapshot holding
    // both controls 1005 and 1004.
    if (!closeSent) {
      const ScreenSnapshot s = ws.Snapshot();
      for (const auto& w : s.windows) {
        if (FindControl(w, 1005) != nullptr && FindControl(w, 1004) != nullptr) {
          ws.PostMessage(w.hwnd, kWmClose, 0, 0);
          closeSent = true;
        }
      }
    }
    // Waits 20 ms per pass so boxes opened during shutdown are answered on the next pass.
    if (terminal_->WaitProgramEnd(20)) break;
    if (Clock::now() >= deadline) return false;
  }
  return true;
}

// ---- Observation ----

ScreenSnapshot TerminalHost::Snapshot() { return terminal_->windows().Snapshot(); }

std::uint64_t TerminalHost::ChangeCounter() { return terminal_->windows().ChangeCounter(); }

bool TerminalHost::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) {
  return terminal_->windows().WaitForChange(seen, timeout);
}

// wlanLinked needs WLAN both on and associated. The modulos keep each clock field at two digits,
// so "23:59" plus its terminator fits the 8-byte buffer.
StatusBarView TerminalHost::StatusBar() {
  const TerminalState s = terminal_->library().State();
  StatusBarView bar;
  bar.shown = s.statusBarShown == 1;
  bar.heightPx = s.statusBarHeight;
  bar.wlanOn = s.wlanOn;
  bar.wlanLinked = s.wlanOn && s.wlanAssociated;
  bar.usbOpen = s.usbOpen == 1;
  const SystemTime t = terminal_->clock().GetLocalTime();
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02u:%02u", static_cast<unsigned>(t.hour % 24),
                static_cast<unsigned>(t.minute % 60));
  bar.clock = clock;
  return bar;
}

// Falls back to the terminal root when the receive folder cannot be mapped.
fs::path TerminalHost::ReceiveFolder() {
  return terminal_->files().ToHostPath(kReceiveFolder).value_or(root_);
}

// An error while iterating ends the listing and returns what was read so far. Only regular files
// are listed, sorted by name in byte order.
std::vector<ReceivedFile> TerminalHost::ReceivedFiles() {
  std::vector<ReceivedFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(ReceiveFolder(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const std::string name = it->path().filename().string();
    if (name.rfind(".pd-", 0) == 0) continue;  // a transfer in progress
    files.push_back(ReceivedFile{name, it->file_size(e2)});
  }
  std::sort(files.begin(), files.end(),
            [](const ReceivedFile& a, const ReceivedFile& b) { return a.name < b.name; });
  return files;
}

// Keeps only the newest `last` calls: of 10 calls, last=3 keeps the final three, and last=0 keeps
// none. Without `last`, or when it is at least the count, all calls are returned.
std::vector<std::string> TerminalHost::Calls(std::optional<std::size_t> last) {
  std::vector<std::string> calls = terminal_->library().Calls();
  if (last && *last < calls.size()) {
    calls.erase(calls.begin(), calls.end() - static_cast<std::ptrdiff_t>(*last));
  }
  return calls;
}

std::size_t TerminalHost::MaintenanceCount() {
  std::lock_guard lock(mutex_);
  return maintenanceCount_;
}

int TerminalHost::ListenersWaiting() { return terminal_->library().ListenersWaiting(); }

// USB is preferred when the library has it bound and the service is bound on route 0, then LAN
// (route 1), then WLAN (route 2). Returns an empty string when no route qualifies.
std::string TerminalHost::CurlCommand() {
  const BoundRoutes bound = terminal_->library().CurrentBoundRoutes();
  if (bound.usb && transfer_->IsBound(0)) {
    return "curl --unix-socket " + ShellQuote(transfer_->SocketPath().string()) +
           " -T FILE http://terminal/";
  }
  for (int route : {1, 2}) {
    const bool wanted = route == 1 ? bound.lan : bound.wlan;
    if (wanted && transfer_->IsBound(route)) {
      return "curl -T FILE http://127.0.0.1:" + std::to_string(transfer_->BoundPort(route)) + "/";
    }
  }
  return {};
}

// Each port shows the bound port when the service reports one, otherwise the configured port.
nlohmann::json TerminalHost::Describe() {
  return {{"root", root_.string()},
          {"receiveFolder", ReceiveFolder().string()},
          {"registry", (root_ / SimTerminal::kRegistryFileName).string()},
          {"language", options_.language},
          {"screen", {options_.screenWidth, options_.screenHeight}},
          {"timeScale", options_.timeScale},
          {"usbSocket", transfer_->SocketPath().string()},
          {"lanPort", transfer_->BoundPort(1) != 0 ? transfer_->BoundPort(1) : options_.lanPort},
          {"wlanPort",
           transfer_->BoundPort(2) != 0 ? transfer_->BoundPort(2) : options_.wlanPort}};
}

// Gathers everything from the terminal first and takes mutex_ only for the host's own fields.
// f1Held is true when either the host holds F1 or the window system reports it down.
PanelModel TerminalHost::Panel() {
  PanelModel m;
  SimTerminalLibrary& library = terminal_->library();
  m.device = library.State();
  m.bound = library.CurrentBoundRoutes();
  m.transferServiceRunning = transfer_ != nullptr;
  m.progress = transfer_->Progress();
  m.files = ReceivedFiles();
  m.curlCommand = CurlCommand();
  m.f1Held = f1Held_.load() || KeyHeld(kVkF1);
  m.systemMenuOpen = SystemMenuOpen();
  m.programState = ProgramStateName(State());
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (const auto& [call, count] : recentCalls_) {
    m.lastCalls.push_back(count > 1 ? call + " x" + std::to_string(count) : call);
  }
  m.lastMaintenance = lastMaintenance_;
  m.maintenanceCount = maintenanceCount_;
  m.note = note_;
  // Transfer rate over the time since the last look, smoothed.
  if (m.progress.inProgress) {
    const double dt = std::chrono::duration<double>(now - rateTime_).count();
    if (rateTime_ != Clock::time_point{} && dt > 0.05 && m.progress.bytesReceived >= rateBytes_) {
      const double sample = static_cast<double>(m.progress.bytesReceived - rateBytes_) / dt;
      rate_ = rate_ == 0 ? sample : 0.7 * rate_ + 0.3 * sample;
    }
    if (dt > 0.05 || rateTime_ == Clock::time_point{}) {
      rateTime_ = now;
      rateBytes_ = m.progress.bytesReceived;
    }
  } else {
    rateTime_ = {};
    rateBytes_ = 0;
    rate_ = 0;
  }
  m.rateBytesPerSecond = rate_;
  return m;
}

// ---- Input ----

void TerminalHost::PressKey(std::uint8_t vk) { terminal_->windows().PressKey(vk); }

// Flags 0 make this a key-down.
void TerminalHost::KeyDown(std::uint8_t vk) { terminal_->windows().KeybdEvent(vk, 0, 0, 0); }

// Clearing the hold flag on F1 keeps a later box close or ReleaseF1 from sending a second key-up.
void TerminalHost::KeyUp(std::uint8_t vk) {
  if (vk == kVkF1) f1Held_.store(false);
  terminal_->windows().KeybdEvent(vk, 0, kKeyEventFKeyUp, 0);
}

// Shift goes down before Tab and up after it, so the window system sees Tab with Shift held.
void TerminalHost::ShiftTab() {
  SimWindowSystem& ws = terminal_->windows();
  ws.KeybdEvent(kVkShift, 0, 0, 0);
  ws.KeybdEvent(kVkTab, 0, 0, 0);
  ws.KeybdEvent(kVkTab, 0, kKeyEventFKeyUp, 0);
  ws.KeybdEvent(kVkShift, 0, kKeyEventFKeyUp, 0);
}

// exchange makes repeated calls send only one key-down.
void TerminalHost::HoldF1() {
  if (!f1Held_.exchange(true)) terminal_->windows().KeybdEvent(kVkF1, 0, 0, 0);
}

void TerminalHost::ReleaseF1() {
  if (f1Held_.exchange(false)) terminal_->windows().KeybdEvent(kVkF1, 0, kKeyEventFKeyUp, 0);
}

// Returns an empty string on success and a message otherwise. Without `item` the control is
// tapped; with it, the control must have a list holding that index.
std::string TerminalHost::TapControl(int id, std::optional<int> item) {
  SimWindowSystem& ws = terminal_->windows();
  const ScreenSnapshot s = ws.Snapshot();
  const WindowSnapshot* c = FrontmostControl(s, id);
  if (c == nullptr) return "no window shows a control " + std::to_string(id);
  if (!item) {
    ws.Tap(c->hwnd);
    return {};
  }
  if (!c->combo) return "control " + std::to_string(id) + " has no list";
  if (*item >= static_cast<int>(c->combo->items.size())) {
    return "the list of " + std::to_string(id) + " has " +
           std::to_string(c->combo->items.size()) + " entries";
  }
  const Hwnd combo = c->hwnd;
  // A closed list is tapped open and polled for up to 5 seconds. Polling stops early when the
  // control disappears or is disabled. Each wait is capped at 50 ms, so the state is re-read even
  // when no change is counted.
  if (!c->combo->dropped) {
    ws.Tap(combo);
    // The list opens when the dialog's thread has handled the tap.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
      auto w = ws.SnapshotWindow(combo);
      if (!w || !w->combo) return "control " + std::to_string(id) + " went away";
      if (w->combo->dropped) break;
      if (!w->enabled) return "control " + std::to_string(id) + " is disabled";
      const std::uint64_t seen = ws.ChangeCounter();
      if (Clock::now() >= deadline) return "the list of " + std::to_string(id) + " did not open";
      ws.WaitForChange(seen, std::chrono::milliseconds(50));
    }
  }
  ws.TapComboItem(combo, *item);
  return {};
}

bool TerminalHost::TapAt(Point screen) { return terminal_->windows().TapAt(screen); }

void TerminalHost::TapListItem(Hwnd combo, int index) {
  terminal_->windows().TapComboItem(combo, index);
}

// Empty on success; a message when the box is no longer open.
std::string TerminalHost::AnswerBox(Hwnd box, int button) {
  if (!terminal_->windows().AnswerMessageBox(box, button)) return "the message box is not open";
  return {};
}

bool TerminalHost::KeyHeld(std::uint8_t vk) {
  return (terminal_->windows().GetAsyncKeyState(vk) & 0x8000) != 0;
}

// Acts on the first box OpenMessageBoxes reports. An absent button gets a message naming the box's
// buttons, such as "OK, Cancel". A box that closes between listing and answering gets its own
// message.
std::string TerminalHost::Answer(int button) {
  SimWindowSystem& ws = terminal_->windows();
  const auto boxes = ws.OpenMessageBoxes();
  if (boxes.empty()) return "no message box is open";
  const MessageBoxInfo& box = boxes.front();
  if (std::find(box.buttons.begin(), box.buttons.end(), button) == box.buttons.end()) {
    std::string names;
    for (int b : box.buttons) names += (names.empty() ? "" : ", ") + ButtonName(b);
    return "the open message box has no " + ButtonName(button) + " button (it has " + names +
           ")";
  }
  if (!ws.AnswerMessageBox(box.box, button)) return "the message box closed meanwhile";
  return {};
}

// ---- Environment ----

bool TerminalHost::SystemMenuOpen() { return bootApps_->SystemMenuOpen(); }

// `set` writes the given TerminalState member inside library.Modify and returns an empty string.
// The system-menu and boot changes return whatever BootApps reports.
std::string TerminalHost::ApplyEnv(EnvChange change) {
  SimTerminalLibrary& library = terminal_->library();
  auto set = [&](auto field, bool value) {
    library.Modify([&](TerminalState& s) { s.*field = value; });
    return std::string{};
  };
  switch (change) {
    case EnvChange::Dock: return set(&TerminalState::cradleDocked, true);
    case EnvChange::Undock: return set(&TerminalState::cradleDocked, false);
    case EnvChange::Plug: return set(&TerminalState::lanCablePlugged, true);
    case EnvChange::Unplug: return set(&TerminalState::lanCablePlugged, false);
    case EnvChange::Associate: return set(&TerminalState::wlanAssociated, true);
    case EnvChange::Dissociate: return set(&TerminalState::wlanAssociated, false);
    case EnvChange::SystemMenuOpen: return bootApps_->OpenSystemMenu();
    case EnvChange::SystemMenuClose: return bootApps_->CloseSystemMenu();
    case EnvChange::BootAppsStart: return bootApps_->StartAll();
  }
  // Reached only for values outside the enumerators.
  return "unknown change";
}

}  // namespace pd::sim::frontend
