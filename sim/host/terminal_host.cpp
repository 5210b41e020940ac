/*
 * Hosts one simulated terminal. TerminalHost connects a terminal library to an HTTP transfer
 * service through a MonitoredTransfer that feeds the StandbyMonitor. It records the library's
 * calls, maintenance requests and route errors, and builds the panel and protocol views from them.
 * Observation methods such as StatusBar, Panel and CurlCommand dereference library_, clock_ and
 * transfer_, so AttachLibrary has to have succeeded first. mutex_ guards the notes, counters,
 * recent calls, route errors, held events and the event sink, and it is released before the sink
 * is called.
 */
#include "host/terminal_host.h"
#include "host/transfer_log_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/sim_clock.h"
#include "base/sim_file_system.h"
#include "base/sim_registry.h"
#include "base/text.h"
#include "resources/resources.h"
#include "terminal/sim_terminal.h"
#include "terminal/sim_terminal_library.h"
#include "transfer/http_transfer_service.h"
#include "window/snapshot_query.h"

namespace pd::sim::frontend {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts distinct consecutive calls kept for the panel; a repeat of the newest call only raises
// that entry's count.
constexpr std::size_t kRecentCalls = 64;
// Terminal-side path of the folder where pushed files land; ToHostPath maps it below the root.
constexpr const char16_t* kReceiveFolder = u"\\FlashDisk\\QX_FILES\\drv1";

// Quotes a path for a POSIX shell when it needs it.
std::string ShellQuote(const std::string& s) {
  // Only letters, digits and the listed punctuation pass unquoted. An empty string is not plain,
  // so it comes out as ''.
  const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+:@%", c) != nullptr;
  });
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    // A single quote cannot appear inside single quotes, so it closes the quote, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

const char* ProgramStateName(ProgramState state) {
  switch (state) {
    case ProgramState::NotStarted: return "not started";
    case ProgramState::Running: return "running";
    case ProgramState::Ended: return "ended";
    case ProgramState::Refused: return "refused";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// The dialog is recognised by holding both the route list and the standby toggle; the first such
// window in snapshot order is returned.
const WindowSnapshot* ParcelDockWindow(const ScreenSnapshot& s) {
  for (const auto& w : s.windows) {
    if (FindControl(w, kIdcRouteList) != nullptr && FindControl(w, kIdcStandbyToggle) != nullptr) {
      return &w;
    }
  }
  return nullptr;
}

// Counts as ready when visible, with a filled route list that has a selection, and with none of
// the three checked controls still showing a template placeholder.
bool DialogInitialised(const WindowSnapshot& dialog) {
  if (!dialog.visible) return false;
  const WindowSnapshot* list = FindControl(dialog, kIdcRouteList);
  if (list == nullptr || !list->combo || list->combo->items.empty() ||
      list->combo->selection < 0) {
    return false;
  }
  // The template's placeholders, replaced by the string table's texts when the dialog opens.
  static const std::u16string kPlaceholders[] = {u"", u"Button1", u"Check1",
                                                 u"\u30b9\u30bf\u30c6\u30a3\u30c3\u30af"};
  // Each of these controls must exist; a missing one counts as not yet initialised, as does empty
  // text.
  for (int id : {kIdcQuit, kIdcStandbyToggle, kIdcStatusText}) {
    const WindowSnapshot* c = FindControl(dialog, id);
    if (c == nullptr) return false;
    for (const auto& placeholder : kPlaceholders) {
      if (c->text == placeholder) return false;
    }
  }
  return true;
}

TerminalHost::TerminalHost(const SimOptions& options, const fs::path& root)
    : options_(options), root_(root) {}

TerminalHost::~TerminalHost() = default;

// Copies the host's options into the terminal's options; the status bar flag becomes 1 or 0.
SimTerminalOptions TerminalHost::TerminalOptions() const {
  SimTerminalOptions t;
  t.root = root_;
  t.timeScale = options_.timeScale;
  t.screenWidth = options_.screenWidth;
  t.screenHeight = options_.screenHeight;
  t.language = options_.language;
  t.initialState.cradleDocked = options_.cradleDocked;
  t.initialState.lanCablePlugged = options_.lanCablePlugged;
  t.initialState.wlanAssociated = options_.wlanAssociated;
  t.initialState.statusBarShown = options_.statusBarShown ? 1 : 0;
  t.initialState.statusBarHeight = options_.statusBarHeight;
  t.initialState.statusBarBits = options_.statusBarBits;
  return t;
}

bool TerminalHost::AttachLibrary(SimClock& clock, SimFileSystem& files,
                                 SimTerminalLibrary& library, std::string* error) {
  clock_ = &clock;
  files_ = &files;
  library_ = &library;
  // On this failure nothing is built or hooked, although clock_, files_ and library_ are already
  // set.
  const auto receive = files.ToHostPath(kReceiveFolder);
  if (!receive) {
    if (error) *error = "the receive folder cannot be placed below " + root_.string();
    return false;
  }
  TransferConfig config = TransferConfig::ForTerminal(root_, *receive);
  config.lanPort = static_cast<std::uint16_t>(options_.lanPort);
  config.wlanPort = static_cast<std::uint16_t>(options_.wlanPort);
  // An empty option keeps the socket path that ForTerminal chose.
  if (!options_.usbSocket.empty()) config.socketPath = options_.usbSocket;
  transfer_ = std::make_unique<HttpTransferService>(clock, config);
  if (auto last = LastPushFromLog(root_)) standby_.SeedLastPush(*last);

  // Every library call passes through RecordCall, which advances the standby monitor before the
  // call joins the recent-call list.
  library.SetCallHook([this](const std::string& call) { RecordCall(call); });
  library.SetMaintenanceObserver(
      [this](const MaintenanceRequest& request) { OnMaintenance(request); });
  // The library hands its transfer waits on through the monitor, which follows standby.
  monitoredTransfer_ = std::make_unique<MonitoredTransfer>(
      *transfer_, standby_, [this] { return clock_->GetTickCount(); },
      [this] { return transfer_->Progress().transfersStarted; },
      [this] { return ToUtf8(transfer_->Progress().fileName); },
      [this](int route) { return transfer_->BindError(route); },
      [this](int route, const std::string& error) { OnRouteError(route, error); });
  // Passes the library's report of how a wait ended to the wrapper, which adds what only the
  // service knows about the push.
  library.SetListenEndObserver([this](std::int32_t result, const std::string& linkLoss) {
    if (monitoredTransfer_) monitoredTransfer_->ListenEnded(result, linkLoss);
  });
  library.AttachTransferService(monitoredTransfer_.get());
  return true;
}

void TerminalHost::DetachLibrary() {
  if (library_ != nullptr) {
    // The hooks capture this and reach the wrapper and service owned here, so they are cleared on
    // the library before those objects are destroyed.
    library_->SetCallHook(nullptr);
    library_->SetMaintenanceObserver(nullptr);
    library_->AttachTransferService(nullptr);
    library_->SetListenEndObserver(nullptr);
  }
  monitoredTransfer_.reset();
  // The service is reset after the wrapper, which holds a reference to it.
  transfer_.reset();
}

void TerminalHost::SetEventSink(EventSink sink) {
  // Held events are taken under the lock but emitted after it is released, because Emit takes
  // mutex_ itself.
  std::vector<nlohmann::json> held;
  {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    // Setting an empty sink leaves the held events queued for a later sink.
    if (sink_) held.swap(heldEvents_);
  }
  // Warnings from before anyone listened (a route that failed while the program started).
  for (const auto& event : held) Emit(event);
}

void TerminalHost::Emit(const nlohmann::json& event) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
    // Terminal events also update the restart note under the same lock that guards note_.
    if (event.value("event", "") == "terminal") NoteRestart(event);
  }
  // Calling the copied sink outside the lock lets it reach methods that take mutex_ without
  // deadlocking.
  if (sink) sink(event);
}

// The restart after an update, as the panel tells it: while it runs, and once it is over,
// whether Parcel Dock came back and, when not, why (it is not a boot application).
void TerminalHost::NoteRestart(const nlohmann::json& event) {
  // Runs with mutex_ held by Emit. Any state other than restarting or restarted leaves the note as
  // it was.
  const std::string state = event.value("state", "");
  if (state == "restarting") {
    note_ = "the terminal restarts after the update";
    return;
  }
  if (state != "restarted") return;
  const std::string bootApps = event.value("bootApps", "");
  // For example, program "ended" with bootApps "Foo.exe" gives the note "the terminal restarted
  // after the update; boot applications: Foo.exe", plus a not-running reason that Panel keeps
  // until the program runs again.
  if (event.value("program", "") == "running") {
    note_ = "the terminal restarted after the update; Parcel Dock started again as a boot "
            "application";
    notRunningWhy_.clear();
  } else {
    note_ = "the terminal restarted after the update";
    notRunningWhy_ =
        "the terminal restarted after the update and Parcel Dock is not one of its boot "
        "applications (--boot-app ParcelDock.exe makes it one)";
  }
  if (!bootApps.empty()) note_ += "; boot applications: " + bootApps;
}

void TerminalHost::RecordCall(const std::string& call) {
  // The monitor is told before mutex_ is taken; it guards itself with its own lock.
  standby_.OnCall(call, clock_->GetTickCount());
  std::lock_guard lock(mutex_);
  // Consecutive repeats fold into one entry, so a polling loop shows as one line with a count
  // instead of flooding the list.
  if (!recentCalls_.empty() && recentCalls_.back().first == call) {
    ++recentCalls_.back().second;
    return;
  }
  recentCalls_.emplace_back(call, 1);
  while (recentCalls_.size() > kRecentCalls) recentCalls_.pop_front();
}

void TerminalHost::OnMaintenance(const MaintenanceRequest& request) {
  // The request is logged before the counter and note change, and outside mutex_.
  LogUpdateRequest(root_, *clock_, request);
  {
    std::lock_guard lock(mutex_);
    ++maintenanceCount_;
    lastMaintenance_ = request;
    // The note is chosen from the first thing missing: no request file, then no package; otherwise
    // it names the install and whether the package was deleted.
    note_ = !request.requestFileFound ? "update service called without a request file"
            : !request.packageFound
                ? "update service: no package " + ToUtf8(request.fileName)
                : "update service: installs " + ToUtf8(request.fileName) +
                      (request.packageDeleted ? ", package deleted; the terminal restarts"
                                              : "; the terminal restarts");
  }
  nlohmann::json event = {{"event", "maintenance"},
                          {"requestFile", request.requestFileFound}};
  // The request's fields are added only when a request file was found; otherwise the event carries
  // just requestFile false.
  if (request.requestFileFound) {
    event["fileName"] = ToUtf8(request.fileName);
    event["pkxDelete"] = ToUtf8(request.pkxDelete);
    event["noDispEnd"] = ToUtf8(request.noDispEnd);
    event["packageFound"] = request.packageFound;
    event["packageDeleted"] = request.packageDeleted;
  }
  Emit(event);
}

void TerminalHost::OnRouteError(int route, const std::string& error) {
  static const char* const kRouteNames[] = {"USB", "LAN", "wireless LAN"};
  // route indexes the three names and the error array directly, so it has to be 0, 1 or 2.
  const std::string routeName = kRouteNames[route];
  {
    std::lock_guard lock(mutex_);
    // An empty error is stored too, which clears the route's problem once it opens; only non-empty
    // errors are reported below.
    routeErrors_[route] = error;
  }
  if (error.empty()) return;
  const std::string message = "the " + routeName + " route cannot open: " + error;
  // Also where a person running the simulator looks first.
  std::fprintf(stderr, "parceldock-sim: %s\n", message.c_str());
  const nlohmann::json event = {{"event", "warning"}, {"message", message}, {"route", route}};
  {
    std::lock_guard lock(mutex_);
    // With no sink yet, the warning is held for SetEventSink to replay.
    if (!sink_) {
      heldEvents_.push_back(event);
      return;
    }
  }
  Emit(event);
}

std::string TerminalHost::RegistryProblem() {
  SimRegistry* registry = ProgramRegistry();
  // No problem is reported when no program registry is kept here or when nothing is left unsaved.
  if (registry == nullptr || !registry->Unsaved()) return {};
  return "registry not saved: " + registry->LastSaveError();
}

std::string TerminalHost::FlushRegistry() {
  SimRegistry* registry = ProgramRegistry();
  // A zero from Flush counts as saved; any other value reports the last save error.
  if (registry == nullptr || registry->Flush() == 0) return {};
  return "registry not saved: " + registry->LastSaveError();
}

std::vector<std::string> TerminalHost::RouteErrors() {
  static const char* const kRouteNames[] = {"USB", "LAN", "wireless LAN"};
  std::vector<std::string> errors;
  std::lock_guard lock(mutex_);
  for (int route = 0; route < 3; ++route) {
    if (!routeErrors_[route].empty()) {
      errors.push_back(std::string(kRouteNames[route]) + " route cannot open: " +
                       routeErrors_[route]);
    }
  }
  return errors;
}

void TerminalHost::OnBoxClosed() {
  // A box closing releases F1 if HoldF1 left it down; exchange makes the key-up go out only once.
  if (f1Held_.exchange(false)) SendKey(kVkF1, true);
}

// ---- Observation ----

StatusBarView TerminalHost::StatusBar() {
  const TerminalState s = library_->State();
  StatusBarView bar;
  bar.shown = s.statusBarShown == 1;
  bar.heightPx = s.statusBarHeight;
  bar.wlanOn = s.wlanOn;
  bar.wlanLinked = s.wlanOn && s.wlanAssociated;
  bar.usbOpen = s.usbOpen == 1;
  // A route is open when its unit is and the transfer device is selected for it, whether
  // or not its link is up.
  if (s.usbOpen == 1 && s.usbMode == 3 && s.commDevice == 6) {
    bar.openRoute = "USB";
  } else if (s.usbOpen == 1 && s.usbMode == 2 && s.commDevice == 4) {
    bar.openRoute = "LAN";
  } else if (s.wlanOn && s.commDevice == 4) {
    bar.openRoute = "WLAN";
  }
  const SystemTime t = clock_->GetLocalTime();
  char clock[8];
  // Wrapping the hour and minute keeps them to two digits each, so "HH:MM" plus the NUL always
  // fits the 8-byte buffer.
  std::snprintf(clock, sizeof clock, "%02u:%02u", static_cast<unsigned>(t.hour % 24),
                static_cast<unsigned>(t.minute % 60));
  bar.clock = clock;
  return bar;
}

fs::path TerminalHost::ReceiveFolder() {
  // Falls back to the root when the receive folder has no host path.
  return files_->ToHostPath(kReceiveFolder).value_or(root_);
}

std::vector<ReceivedFile> TerminalHost::ReceivedFiles() {
  std::vector<ReceivedFile> files;
  std::error_code ec;
  // An iteration error stops the listing quietly, and the files read so far are still returned.
  // Entries that are not regular files are skipped.
  for (fs::directory_iterator it(ReceiveFolder(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const std::string name = it->path().filename().string();
    files.push_back(ReceivedFile{name, it->file_size(e2)});
  }
  std::sort(files.begin(), files.end(),
            [](const ReceivedFile& a, const ReceivedFile& b) { return a.name < b.name; });
  return files;
}

std::vector<std::string> TerminalHost::Calls(std::optional<std::size_t> last) {
  std::vector<std::string> calls = library_->Calls();
  // Keeps only the newest `last` calls. With 10 calls and last 3, the first 7 are erased; a limit
  // at or above the count keeps all of them.
  if (last && *last < calls.size()) {
    calls.erase(calls.begin(), calls.end() - static_cast<std::ptrdiff_t>(*last));
  }
  return calls;
}

std::size_t TerminalHost::MaintenanceCount() {
  std::lock_guard lock(mutex_);
  return maintenanceCount_;
}

int TerminalHost::ListenersWaiting() { return library_->ListenersWaiting(); }

std::string TerminalHost::CurlCommand() {
  const BoundRoutes bound = library_->CurrentBoundRoutes();
  // USB wins when it is both wanted and bound. Otherwise the first of LAN and wireless LAN that is
  // wanted and bound gives a loopback URL; if none is, an empty string is returned.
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

namespace {

// A route's port as the service has it: the one open, or the one it opens next; null while a
// port asked for as 0 is yet to be picked (the route has not opened since the start).
nlohmann::json PortJson(std::uint16_t port) {
  return port != 0 ? nlohmann::json(port) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json TerminalHost::Describe() {
  return {{"root", root_.string()},
          {"receiveFolder", ReceiveFolder().string()},
          {"registry", (root_ / SimTerminal::kRegistryFileName).string()},
          {"language", options_.language},
          {"screen", {options_.screenWidth, options_.screenHeight}},
          {"timeScale", options_.timeScale},
          {"usbSocket", transfer_->SocketPath().string()},
          {"lanPort", PortJson(transfer_->PortOf(1))},
          {"wlanPort", PortJson(transfer_->PortOf(2))}};
}

PanelModel TerminalHost::Panel(bool failureBoxOpen) {
  PanelModel m;
  m.standby = Standby(failureBoxOpen);
  if (const char* home = std::getenv("HOME")) m.home = home;
  m.device = library_->State();
  m.bound = library_->CurrentBoundRoutes();
  m.transferServiceRunning = transfer_ != nullptr;
  m.progress = transfer_->Progress();
  m.files = ReceivedFiles();
  m.curlCommand = CurlCommand();
  m.problems = RouteErrors();
  if (std::string registry = RegistryProblem(); !registry.empty()) {
    m.problems.push_back(std::move(registry));
  }
  m.f1Held = f1Held_.load() || KeyHeld(kVkF1);
  m.systemMenuOpen = SystemMenuOpen();
  m.programState = ProgramStateName(State());
  const auto now = Clock::now();
  // The host's own fields are copied under mutex_ last, after the calls into the library, the
  // transfer service and the monitor.
  std::lock_guard lock(mutex_);
  for (const auto& [call, count] : recentCalls_) {
    // A repeated call shows with its count, as "call x12".
    m.lastCalls.push_back(count > 1 ? call + " x" + std::to_string(count) : call);
  }
  m.lastMaintenance = lastMaintenance_;
  m.maintenanceCount = maintenanceCount_;
  m.note = note_;
  // Why it is not running holds until it runs again.
  if (m.programState == "running") notRunningWhy_.clear();
  m.notRunningWhy = notRunningWhy_;
  // Transfer rate over the time since the last look, smoothed.
  if (m.progress.inProgress) {
    const double dt = std::chrono::duration<double>(now - rateTime_).count();
    // No sample is taken on the first look, within 50 ms of the last baseline, or when the byte
    // count has gone down.
    if (rateTime_ != Clock::time_point{} && dt > 0.05 && m.progress.bytesReceived >= rateBytes_) {
      const double sample = static_cast<double>(m.progress.bytesReceived - rateBytes_) / dt;
      // The sample is bytes over seconds since the baseline, blended 70% old and 30% new. For
      // example, 300000 bytes after 0.5 s gives 600000 B/s; a next sample of 400000 B/s gives
      // 0.7*600000 + 0.3*400000 = 540000.
      rate_ = rate_ == 0 ? sample : 0.7 * rate_ + 0.3 * sample;
    }
    // The baseline moves only after 50 ms, so rapid looks add up into one longer interval instead
    // of being lost.
    if (dt > 0.05 || rateTime_ == Clock::time_point{}) {
      rateTime_ = now;
      rateBytes_ = m.progress.bytesReceived;
    }
  } else {
    // With no transfer in progress, the rate and its baseline reset, so the next transfer starts
    // from a fresh first sample.
    rateTime_ = {};
    rateBytes_ = 0;
    rate_ = 0;
  }
  m.rateBytesPerSecond = rate_;
  return m;
}

StandbyView TerminalHost::Standby(bool failureBoxOpen) {
  // A run cannot go on without the program (it ended, was killed, the terminal restarted).
  if (State() != ProgramState::Running) standby_.OnProgramGone();
  // A transfer in progress tells the monitor that the wait's limit no longer counts.
  const bool arriving = transfer_ != nullptr && transfer_->Progress().inProgress;
  return standby_.View(clock_->GetTickCount(), arriving, failureBoxOpen);
}

// ---- Input ----

void TerminalHost::OperatorPress(std::uint8_t vk) {
  // The monitor records the stop request before the key press is delivered to the terminal.
  if (vk == kVkBack) standby_.OnBackspace();
  PressKey(vk);
}

void TerminalHost::KeyDown(std::uint8_t vk) { SendKey(vk, false); }

void TerminalHost::KeyUp(std::uint8_t vk) {
  // Releasing F1 by hand clears the held flag, so OnBoxClosed and ReleaseF1 do not send a second
  // key-up.
  if (vk == kVkF1) f1Held_.store(false);
  SendKey(vk, true);
}

void TerminalHost::ShiftTab() {
  // Shift goes down before Tab and comes up after it, making one Shift+Tab.
  SendKey(kVkShift, false);
  SendKey(kVkTab, false);
  SendKey(kVkTab, true);
  SendKey(kVkShift, true);
}

void TerminalHost::HoldF1() {
  // exchange makes repeated holds send only one key-down.
  if (!f1Held_.exchange(true)) SendKey(kVkF1, false);
}

void TerminalHost::ReleaseF1() {
  if (f1Held_.exchange(false)) SendKey(kVkF1, true);
}

std::string TerminalHost::TapControl(int id, std::optional<int> item) {
  const ScreenSnapshot s = Snapshot();
  const WindowSnapshot* c = FrontmostControl(s, id);
  if (c == nullptr) return "no window shows a control " + std::to_string(id);
  if (!item) {
    TapControlWindow(c->hwnd);
    return {};
  }
  if (!c->combo) return "control " + std::to_string(id) + " has no list";
  // An index at or past the item count is refused with the count, for example item 5 of a 5-entry
  // list.
  if (*item >= static_cast<int>(c->combo->items.size())) {
    return "the list of " + std::to_string(id) + " has " +
           std::to_string(c->combo->items.size()) + " entries";
  }
  const Hwnd combo = c->hwnd;
  if (!c->combo->dropped) {
    TapControlWindow(combo);
    // The list opens when the dialog's thread has handled the tap.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
      auto w = SnapshotWindow(combo);
      if (!w || !w->combo) return "control " + std::to_string(id) + " went away";
      if (w->combo->dropped) break;
      if (!w->enabled) return "control " + std::to_string(id) + " is disabled";
      // The counter is read before the deadline check and the wait, so a change that lands in
      // between ends the wait at once instead of being missed.
      const std::uint64_t seen = ChangeCounter();
      if (Clock::now() >= deadline) return "the list of " + std::to_string(id) + " did not open";
      // Waits up to 50 ms per round and snapshots the combo again each time, for at most 5 s in
      // all.
      WaitForChange(seen, std::chrono::milliseconds(50));
    }
  }
  TapListItem(combo, *item);
  return {};
}

std::string TerminalHost::Answer(int button) {
  const ScreenSnapshot s = Snapshot();
  if (s.messageBoxes.empty()) return "no message box is open";
  // Only the first open box is answered.
  const MessageBoxInfo& box = s.messageBoxes.front();
  if (std::find(box.buttons.begin(), box.buttons.end(), button) == box.buttons.end()) {
    std::string names;
    for (int b : box.buttons) names += (names.empty() ? "" : ", ") + ButtonName(b);
    return "the open message box has no " + ButtonName(button) + " button (it has " + names +
           ")";
  }
  const std::string error = AnswerBox(box.box, button);
  // Any error from AnswerBox is reported as the box having closed between the snapshot and the
  // answer.
  if (!error.empty()) return "the message box closed meanwhile";
  return {};
}

// ---- Environment ----

std::string TerminalHost::ApplyEnv(EnvChange change) {
  // field is a pointer to a bool member of TerminalState, set through the library's Modify.
  auto set = [&](auto field, bool value) {
    library_->Modify([&](TerminalState& s) { s.*field = value; });
    return std::string{};
  };
  switch (change) {
    case EnvChange::Dock: return set(&TerminalState::cradleDocked, true);
    case EnvChange::Undock: return set(&TerminalState::cradleDocked, false);
    case EnvChange::Plug: return set(&TerminalState::lanCablePlugged, true);
    case EnvChange::Unplug: return set(&TerminalState::lanCablePlugged, false);
    case EnvChange::Associate: return set(&TerminalState::wlanAssociated, true);
    case EnvChange::Dissociate: return set(&TerminalState::wlanAssociated, false);
    case EnvChange::SystemMenuOpen: return OpenSystemMenu();
    case EnvChange::SystemMenuClose: return CloseSystemMenu();
    case EnvChange::BootAppsStart: {
      const std::string error = StartBootApps();
      std::lock_guard lock(mutex_);
      // The note records the outcome, and the error, if there is one, is also returned.
      note_ = error.empty() ? "boot applications started (those not running)" : error;
      return error;
    }
    case EnvChange::DiskFull:
    case EnvChange::DiskOk: {
      SimRegistry* registry = ProgramRegistry();
      // With no program registry object, there is no save to make fail.
      if (registry == nullptr) return "this host keeps the registry in Wine; no disk to fill";
      // DiskFull makes later registry saves stop as they would on a full disk; DiskOk clears that
      // fault.
      registry->SetSaveFault(change == EnvChange::DiskFull ? AtomicWriteStop::kDiskFull
                                                           : AtomicWriteStop::kNone);
      return {};
    }
  }
  // Reached only for a value outside the listed changes.
  return "unknown change";
}

}  // namespace pd::sim::frontend
