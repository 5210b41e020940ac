/*
 * Runs parceldock.exe under Wine with the simulated terminal's library behind it: Build starts the
 * simulated terminal, a bridge server that the program reaches through PD_QX_BRIDGE, an X display,
 * a Wine prefix seeded from the registry file, and a probe.exe that answers JSON requests. Every
 * screen read, key, tap and box answer goes through that probe. A watcher thread looks at the
 * screen every 40 ms, bumps counter_ and wakes changed_ waiters when the screen changes, and
 * notices when the program's process has exited. Boot applications and the system menu are copies
 * of probe.exe run under their own names. A TerminalRestart replays shutdown and boot after an
 * update that found its package.
 */
#include "host/wine_host.h"

#include <cstdio>
#include <sstream>

#include "base/sim_registry.h"
#include "base/text.h"
#include "bridge/bridge_server.h"
#include "host/boot_apps.h"
#include "terminal/sim_terminal.h"

namespace pd::sim::frontend {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How often the screen is looked at for changes nobody announces.
constexpr milliseconds kWatchInterval{40};
// Real time that Build waits for probe.exe's first answer before it fails.
constexpr milliseconds kProbeStartLimit{60000};
// Keys the operator may have left down; let go at power-off.
constexpr std::uint8_t kReleasedAtPowerOff[] = {kVkReturn, kVkEscape, kVkBack, kVkShift,
                                                kVkSpace};

// parceldock.exe's name, as the boot-application entries name it.
constexpr const char* kProgramExecutable = "parceldock.exe";

// Compared as wide text with case ignored, so "ParcelDock.EXE" counts as the program.
bool IsProgram(const std::string& executable) {
  return EqualsIgnoreCase(FromUtf8(executable), FromUtf8(kProgramExecutable));
}

// Wine takes its system language from the locale.
std::string LocaleOf(std::uint16_t language) {
  // Any language not listed here falls back to en_US.UTF-8.
  switch (language) {
    case 1041: return "ja_JP.UTF-8";
    case 2052: return "zh_CN.UTF-8";
    case 3082: return "es_ES.UTF-8";
    default: return "en_US.UTF-8";
  }
}

// The probe names windows by the numeric id of the handle, sent as an unsigned 64-bit JSON number.
json Hw(Hwnd hwnd) { return static_cast<std::uint64_t>(IdFromHandle(hwnd)); }

// Text as UTF-16 code units in hex, four digits each, as probe.exe reads its texts from the
// command line: it reaches the program intact whatever code page the locale gives Wine.
std::string HexUtf16(const std::u16string& text) {
  // For example, "A" gives "0041"; a character outside the BMP gives two groups of four digits.
  // `digits` holds four digits plus the terminator.
  std::string hex;
  for (char16_t unit : text) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(unit));
    hex += digits;
  }
  return hex;
}

std::string TimeScaleText(double scale) {
  std::ostringstream s;
  // The classic locale keeps '.' as the decimal point, so 0.5 is passed as "0.5" whatever the
  // global locale says.
  s.imbue(std::locale::classic());
  s << scale;
  return s.str();
}

}  // namespace

WineHost::WineHost(const SimOptions& options, const fs::path& root)
    : TerminalHost(options, root) {}

// Returns nullptr with *error set when any step of Build fails; the partly built host is then
// destroyed, and its destructor undoes the steps that did run.
std::unique_ptr<TerminalHost> WineHost::Create(const SimOptions& options, const fs::path& root,
                                               std::string* error) {
  std::unique_ptr<WineHost> host(new WineHost(options, root));
  if (!host->Build(error)) return nullptr;
  return host;
}

bool WineHost::Build(std::string* error) {
  const SimOptions& o = options();
  // Wine starts the programs in the terminal's drive, so a relative folder would name the
  // wrong place there.
  std::error_code absoluteError;
  wineDir_ = fs::absolute(o.wineDir, absoluteError);
  // If the path cannot be made absolute, the option is used as given.
  if (absoluteError) wineDir_ = o.wineDir;
  if (const std::string missing = MissingForWine(wineDir_); !missing.empty()) {
    if (error) *error = "the Wine host needs " + missing;
    return false;
  }
  std::error_code ec;
  // A failure to create the folder is ignored; the log path is set either way.
  fs::create_directories(Root() / ".sim", ec);
  log_ = Root() / ".sim" / "wine.log";

  terminal_ = SimTerminal::Create(TerminalOptions(), error);
  if (!terminal_) return false;
  if (!AttachLibrary(terminal_->clock(), terminal_->files(), terminal_->library(), error)) {
    return false;
  }
  // Boot applications are configured in the registry file before Wine's registry is seeded.
  BootApps config(*terminal_, o.language);
  if (!config.Configure(o.bootApps, error)) return false;

  // Port 0 leaves the choice of port to the system; the bridge's address then reaches the program
  // through ProgramEnvironment.
  bridge_ = std::make_unique<bridge::BridgeServer>(terminal_->library());
  if (!bridge_->Start(0)) {
    if (error) *error = "the terminal library bridge cannot listen on 127.0.0.1";
    return false;
  }
  // The display comes before the prefix, because the prefix is prepared with the display's name.
  display_ = XDisplay::Start(o.screenWidth, o.screenHeight, log_, error);
  if (!display_) return false;
  prefix_ = WinePrefix::Prepare(Root(), o.winePrefixTemplate, display_->name(), log_, error);
  if (!prefix_) return false;
  if (!prefix_->ImportRegistry(Root() / SimTerminal::kRegistryFileName, o.language, error)) return false;

  ChildSpec probe;
  probe.argv = {"wine", (wineDir_ / "probe.exe").string()};
  probe.env = prefix_->Environment();
  probe.env["LC_ALL"] = LocaleOf(o.language);
  // Piped stdin and stdout carry the requests and answers between the host and the probe.
  probe.pipeStdin = true;
  probe.pipeStdout = true;
  probe.logFile = log_;
  if (!probe_.Start(probe, error)) return false;
  // The first answer comes once Wine's desktop is up.
  if (!probe_.Request({{"op", "screen"}}, kProbeStartLimit)) {
    if (error) *error = "probe.exe did not answer under Wine (see " + log_.string() + ")";
    return false;
  }
  // Any error from starting the boot applications is dropped here; Build still succeeds.
  StartBootApps();
  watcher_ = std::thread([this] { Watch(); });

  // After an update the terminal restarts: parceldock.exe's process ends, the boot
  // applications start again, and parceldock.exe with them when it is one.
  TerminalRestart::Steps steps;
  steps.closeProgram = [this] { return CloseProgram(std::chrono::seconds(30)); };
  steps.endOtherPrograms = [this] { EndOtherPrograms(); };
  steps.startBootApps = [this] { return StartBootApps(); };
  steps.programIsBootApp = [this] { return ProgramIsBootApp(); };
  steps.startProgram = [this] { return StartProgram(); };
  steps.emit = [this](const json& event) { Emit(event); };
  // The restart's steps capture `this`, so the destructor stops it before anything they use is
  // torn down.
  restart_ = std::make_unique<TerminalRestart>(terminal_->clock(), std::move(steps));
  maintenanceObserver_ =
      terminal_->library().AddMaintenanceObserver([this](const MaintenanceRequest& request) {
        // Only an update that found its package restarts the terminal; Schedule ignores a call
        // while a restart is pending or running.
        if (request.packageFound) restart_->Schedule();
      });
  return true;
}

// Teardown order: the restart is stopped so it cannot start programs again; PowerOff runs while
// the probe still works, since closing needs it; the watcher is joined before the probe stops;
// wineserver -k then ends what is left of the prefix's processes, waiting up to 10 s; the bridge
// and the library are released only after that; the display goes last.
WineHost::~WineHost() {
  if (restart_) restart_->Stop();
  if (State() == ProgramState::Running) PowerOff(std::chrono::seconds(30));
  if (maintenanceObserver_ >= 0) terminal_->library().RemoveMaintenanceObserver(maintenanceObserver_);
  stop_.store(true);
  if (watcher_.joinable()) watcher_.join();
  probe_.Stop();
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, app] : bootApps_) app.Kill();
    systemMenu_.Kill();
    program_.Kill();
  }
  if (prefix_) {
    ChildSpec kill;
    kill.argv = {"wineserver", "-k"};
    kill.env = prefix_->Environment();
    RunToEnd(kill, milliseconds(10000), nullptr);
  }
  if (bridge_) bridge_->Stop();
  DetachLibrary();
  display_.reset();
}

std::map<std::string, std::string> WineHost::ProgramEnvironment() const {
  auto env = prefix_->Environment();
  env["LC_ALL"] = LocaleOf(options().language);
  env["PD_QX_BRIDGE"] = bridge_->Address();
  env["PD_TIME_SCALE"] = TimeScaleText(options().timeScale);
  return env;
}

// ---- Program ----

bool WineHost::StartProgram() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == ProgramState::Running) return false;
  }
  // The registry file is the terminal's registry: what a person changed in it counts.
  std::string error;
  // A failed import is only a warning: the program still starts, with whatever registry Wine
  // holds.
  if (!prefix_->ImportRegistry(Root() / SimTerminal::kRegistryFileName, options().language, &error)) {
    Emit({{"event", "warning"}, {"message", error}});
  }
  ChildSpec spec;
  spec.argv = {"wine", (wineDir_ / "parceldock.exe").string()};
  spec.env = ProgramEnvironment();
  // Started in the terminal root: its drive's root is the program's current folder, so
  // root-relative paths (\FlashDisk\..., the markers) resolve inside the terminal.
  spec.cwd = Root();
  spec.logFile = log_;
  auto child = ChildProcess::Start(spec, &error);
  std::lock_guard lock(mutex_);
  if (!child) return false;
  program_ = std::move(*child);
  state_ = ProgramState::Running;
  // Cleared for each run, so whether this run ends as Ended or Refused depends only on what Look
  // sees during it.
  windowSeen_ = false;
  ++counter_;
  changed_.notify_all();
  return true;
}

ProgramState WineHost::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool WineHost::WaitProgramEnd(milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return state_ != ProgramState::Running; });
}

void WineHost::OnProgramEnded() {
  // Wine's registry goes back into the registry file before anyone is told the program ended.
  std::string error;
  // The export comes before the state change, so anyone woken by WaitProgramEnd finds the registry
  // file up to date.
  if (!prefix_->ExportRegistryInto(Root() / SimTerminal::kRegistryFileName, &error)) {
    Emit({{"event", "warning"}, {"message", "registry not read back from Wine: " + error}});
  }
  std::lock_guard lock(mutex_);
  // Refused when no look during this run found Parcel Dock's window.
  state_ = windowSeen_ ? ProgramState::Ended : ProgramState::Refused;
  ++counter_;
  changed_.notify_all();
}

bool WineHost::PowerOff(milliseconds timeout) {
  // Stopping the restart first keeps a pending restart from starting the program again after the
  // power-off.
  if (restart_) restart_->Stop();
  return CloseProgram(timeout);
}

bool WineHost::CloseProgram(milliseconds timeout) {
  // F1 and any keys still held are let go first, so no key stays down while the program closes.
  ReleaseF1();
  for (std::uint8_t vk : kReleasedAtPowerOff) {
    if (KeyHeld(vk)) SendKey(vk, true);
  }
  // Returns true at once when the program is not running. Otherwise each round answers every open
  // box, sends the close request once, and waits 50 ms for the end.
  const auto deadline = Clock::now() + timeout;
  bool closeSent = false;
  while (State() == ProgramState::Running) {
    if (auto s = Look()) {
      // Boxes are closed with their safest button; the shutdown then closes the dialog.
      for (const MessageBoxInfo& box : s->messageBoxes) {
        // The last Cancel or No in the box's own order wins; failing that, the last button; with
        // no buttons, OK. For example, Yes/No gives No, and OK alone gives OK.
        int button = box.buttons.empty() ? kIdOk : box.buttons.back();
        for (int b : box.buttons) {
          if (b == kIdCancel || b == kIdNo) button = b;
        }
        AnswerBox(box.box, button);
      }
      // The close request waits for a round with no boxes open and the dialog on screen, and is
      // sent only once.
      if (!closeSent && s->messageBoxes.empty()) {
        if (const WindowSnapshot* w = ParcelDockWindow(*s)) {
          probe_.Request({{"op", "close"}, {"hwnd", Hw(w->hwnd)}});
          closeSent = true;
        }
      }
    }
    if (WaitProgramEnd(milliseconds(50))) break;
    if (Clock::now() >= deadline) return false;
  }
  return true;
}

// ---- Observation ----

std::optional<ScreenSnapshot> WineHost::Look() {
  // A probe that does not answer, or answers without ok, gives nullopt and leaves the counter as
  // it is.
  const auto answer = probe_.Request({{"op", "screen"}});
  if (!answer || !answer->value("ok", false)) return std::nullopt;
  ScreenSnapshot s = SnapshotFromProbe(*answer);
  const std::string dump = answer->dump();
  bool boxClosed = false;
  {
    std::lock_guard lock(mutex_);
    // Any difference in the probe's JSON counts as a change, so the counter moves only when the
    // screen has really changed.
    if (dump != lastScreen_) {
      lastScreen_ = dump;
      ++counter_;
      changed_.notify_all();
    }
    // Fewer boxes than at the last look means one has closed; OnBoxClosed runs after mutex_ is
    // released.
    boxClosed = s.messageBoxes.size() < lastBoxes_;
    lastBoxes_ = s.messageBoxes.size();
    if (state_ == ProgramState::Running && ParcelDockWindow(s) != nullptr) windowSeen_ = true;
    s.version = counter_;
  }
  if (boxClosed) OnBoxClosed();
  return s;
}

void WineHost::Watch() {
  // Exit is checked only while state_ is Running; OnProgramEnded runs outside the lock because it
  // exports the registry and emits events.
  while (!stop_.load()) {
    Look();
    bool ended = false;
    {
      std::lock_guard lock(mutex_);
      ended = state_ == ProgramState::Running && !program_.Running();
    }
    if (ended) OnProgramEnded();
    std::this_thread::sleep_for(kWatchInterval);
  }
}

ScreenSnapshot WineHost::Snapshot() {
  if (auto s = Look()) return *s;
  // A probe that failed is started again by the next request: a second look tells a probe
  // that failed once from a screen that cannot be read.
  if (auto s = Look()) return *s;
  Emit({{"event", "warning"}, {"message", "the screen could not be read through probe.exe"}});
  ScreenSnapshot empty;
  // When both looks fail, a warning goes out and an empty screen of the configured size is
  // returned.
  empty.width = options().screenWidth;
  empty.height = options().screenHeight;
  return empty;
}

std::uint64_t WineHost::ChangeCounter() {
  std::lock_guard lock(mutex_);
  return counter_;
}

bool WineHost::WaitForChange(std::uint64_t seen, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return counter_ != seen; });
}

std::optional<WindowSnapshot> WineHost::SnapshotWindow(Hwnd hwnd) {
  const auto answer = probe_.Request({{"op", "window"}, {"hwnd", Hw(hwnd)}});
  // Nullopt when the probe does not answer, or when it answers with no window or a null one.
  if (!answer || !answer->contains("window") || (*answer)["window"].is_null()) {
    return std::nullopt;
  }
  return WindowFromProbe((*answer)["window"], nullptr);
}

json WineHost::Describe() {
  json d = TerminalHost::Describe();
  d["host"] = "wine";
  d["display"] = display_->name();
  d["winePrefix"] = prefix_->path().string();
  return d;
}

// ---- Input ----

void WineHost::SendKey(std::uint8_t vk, bool up) {
  probe_.Request({{"op", "key"}, {"vk", vk}, {"up", up}});
}

void WineHost::PressKey(std::uint8_t vk) {
  // Down and then up with no pause between them.
  SendKey(vk, false);
  SendKey(vk, true);
}

void WineHost::TapControlWindow(Hwnd control) {
  probe_.Request({{"op", "tapwindow"}, {"hwnd", Hw(control)}});
}

bool WineHost::TapAt(Point screen) {
  const auto answer = probe_.Request({{"op", "tap"}, {"x", screen.x}, {"y", screen.y}});
  return answer && answer->value("ok", false);
}

void WineHost::TapListItem(Hwnd combo, int index) {
  probe_.Request({{"op", "tapitem"}, {"hwnd", Hw(combo)}, {"index", index}});
}

std::string WineHost::AnswerBox(Hwnd box, int button) {
  const auto answer = probe_.Request({{"op", "answer"}, {"hwnd", Hw(box)}, {"button", button}});
  if (!answer) return "the probe did not answer";
  // The probe's own error text when it gives one, otherwise a default message.
  if (!answer->value("ok", false)) return answer->value("error", "the message box is not open");
  return {};
}

bool WineHost::KeyHeld(std::uint8_t vk) {
  const auto answer = probe_.Request({{"op", "keyheld"}, {"vk", vk}});
  // False also when the probe does not answer.
  return answer && answer->value("held", false);
}

// ---- Other programs of the terminal ----

std::string WineHost::StartStandIn(const std::string& exeName, const std::u16string& title,
                                   const std::vector<std::u16string>& entries,
                                   std::optional<std::uint32_t> exitDelayMs, bool foreground,
                                   ChildProcess* child) {
  // The stand-in runs under the application's own file name, so a process list shows it so.
  const fs::path exe = Root() / "Windows" / exeName;
  std::error_code ec;
  // Each start copies probe.exe again, replacing an earlier copy of the same name.
  fs::copy_file(wineDir_ / "probe.exe", exe, fs::copy_options::overwrite_existing, ec);
  if (ec) return "cannot place " + exe.string() + ": " + ec.message();
  ChildSpec spec;
  // The program is given a path on the terminal's drive; texts go as hex so the locale's code page
  // cannot change them.
  spec.argv = {"wine", std::string(1, kTerminalDrive) + ":\\Windows\\" + exeName, "--app-hex",
               HexUtf16(title)};
  for (const std::u16string& entry : entries) {
    spec.argv.push_back("--entry-hex");
    spec.argv.push_back(HexUtf16(entry));
  }
  spec.argv.push_back("--exit-after");
  // The delay is in simulated time and is divided by the time scale, which is never taken as less
  // than 0.001: 20000 ms at scale 4 gives 5000. No delay gives "never".
  spec.argv.push_back(exitDelayMs ? std::to_string(static_cast<std::uint64_t>(
                                        *exitDelayMs / std::max(options().timeScale, 0.001)))
                                  : "never");
  if (foreground) spec.argv.push_back("--foreground");
  spec.env = ProgramEnvironment();
  spec.cwd = Root();
  spec.logFile = log_;
  std::string error;
  auto started = ChildProcess::Start(spec, &error);
  if (!started) return error;
  *child = std::move(*started);
  return {};
}

std::string WineHost::StartBootApps() {
  // Returns "" when at least one application started or nothing failed; returns an error only when
  // every attempt to start one failed.
  if (options().bootApps.empty()) return "no boot applications configured";
  std::string error;
  int started = 0;
  for (const BootAppOption& app : options().bootApps) {
    // A running slot is skipped, so a restart does not start an application twice.
    if (IsProgram(app.name)) continue;  // the program itself, not a stand-in
    std::lock_guard lock(mutex_);
    ChildProcess& slot = bootApps_[app.name];
    if (slot.Running()) continue;
    // The title is the name up to its last dot: "Scanner.exe" gives "Scanner". A name with no dot
    // stays whole.
    const std::string title = app.name.substr(0, app.name.rfind('.'));
    const std::string e = StartStandIn(app.name, FromUtf8(title), {}, app.exitDelayMs, false,
                                       &slot);
    if (!e.empty()) {
      // Only the last error is kept, and the remaining applications are still tried.
      error = e;
      continue;
    }
    ++started;
  }
  if (started == 0 && !options().bootApps.empty() && !error.empty()) return error;
  return {};
}

bool WineHost::ProgramIsBootApp() const {
  for (const BootAppOption& app : options().bootApps) {
    if (IsProgram(app.name)) return true;
  }
  return false;
}

// parceldock.exe is not ended here; the restart closes it in the step before this one.
void WineHost::EndOtherPrograms() {
  std::lock_guard lock(mutex_);
  for (auto& [name, app] : bootApps_) app.Kill();
  systemMenu_.Kill();
}

bool WineHost::SystemMenuOpen() {
  std::lock_guard lock(mutex_);
  return systemMenu_.Running();
}

std::string WineHost::OpenSystemMenu() {
  if (SystemMenuOpen()) return "the system menu is open";
  ChildProcess child;
  // The same title and entries as the simulated terminal's system menu.
  const std::string error =
      StartStandIn("SysMenu.exe", SystemMenuTitle(options().language),
                   SystemMenuEntries(options().language), 0, true, &child);
  if (!error.empty()) return error;
  {
    std::lock_guard lock(mutex_);
    systemMenu_ = std::move(child);
  }
  // Open means shown: wait for its window.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const std::u16string title = SystemMenuTitle(options().language);
  while (Clock::now() < deadline) {
    if (auto s = Look()) {
      for (const auto& w : s->windows) {
        if (w.text == title) return {};
      }
    }
    std::this_thread::sleep_for(kWatchInterval);
  }
  return "the system menu did not open";
}

std::string WineHost::CloseSystemMenu() {
  std::lock_guard lock(mutex_);
  if (!systemMenu_.Running()) return "the system menu is not open";
  systemMenu_.Kill();
  return {};
}

}  // namespace pd::sim::frontend
