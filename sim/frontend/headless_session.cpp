/*
 * Runs the headless protocol over a TerminalHost. Run reads lines, parses them and writes one JSON
 * answer per command. A watcher thread started in the constructor polls the host every 10 ms and
 * writes event lines for standby ends, registry problems, route changes and program state. Host
 * events go out through the same LineWriter, whose mutex keeps lines from different threads whole.
 * Wait commands test a condition on host snapshots, waking on the host's change counter or every
 * 10 ms, until it holds or the timeout passes.
 */
#include "frontend/headless_session.h"

#include <chrono>
#include <istream>
#include <ostream>

#include "base/text.h"
#include "frontend/json_dump.h"
#include "frontend/options.h"
#include "frontend/screen_render.h"
#include "frontend/tui_frame.h"
#include "resources/resources.h"
#include "window/snapshot_query.h"

namespace pd::sim::frontend {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Looks up a control id in Parcel Dock's window; the window's own id matches the window itself.
// With no window or no such control, the result is null.
const WindowSnapshot* ParcelDockControl(const ScreenSnapshot& s, int id) {
  const WindowSnapshot* w = ParcelDockWindow(s);
  if (w == nullptr) return nullptr;
  if (w->id == id) return w;
  return FindControl(*w, id);
}

// Optional parts appear in the JSON only when this standby end has them.
json StandbyEndJson(const StandbyEnd& end) {
  json j = {{"failed", end.failed}, {"reason", end.reason}};
  if (end.failureCode) j["code"] = *end.failureCode;
  if (end.listenResult) j["result"] = *end.listenResult;
  if (end.httpStatus) j["http"] = *end.httpStatus;
  return j;
}

// Whether a condition holds now; `detail` says what was seen.
struct Check {
  bool met = false;
  // Merged into the answer on success and on timeout alike, so its keys sit beside ok, cmd and
  // waited.
  json detail = json::object();
};

// Error and Ok give every answer the same shape; cmd carries the lower-cased first word the parser
// stored.
json Error(const Command& c, const std::string& message) {
  return {{"ok", false}, {"cmd", c.verb}, {"error", message}};
}

json Ok(const Command& c) { return {{"ok", true}, {"cmd", c.verb}}; }

// The ports and socket of a "ready" or "device" terminal description.
json PortsJson(const json& describe) {
  json j = json::object();
  // Keys missing from the description are left out rather than written as null.
  for (const char* key : {"usbSocket", "lanPort", "wlanPort"}) {
    if (describe.contains(key)) j[key] = describe[key];
  }
  return j;
}

// A box with only an OK button: Parcel Dock's "Failed" (or a force-mode notice).
bool IsFailureBox(const MessageBoxInfo& box) {
  // Decided by the buttons alone: exactly one button, and it is OK.
  return box.buttons.size() == 1 && box.buttons.front() == kIdOk;
}

bool AnyFailureBox(const ScreenSnapshot& s) {
  for (const auto& b : s.messageBoxes) {
    if (IsFailureBox(b)) return true;
  }
  return false;
}

}  // namespace

// The line is built before the lock is taken, so the lock covers only the write. The replace
// handler turns invalid UTF-8 in strings into U+FFFD instead of throwing, and the flush makes each
// line visible to a reader at once.
void LineWriter::Write(const json& object) {
  const std::string line = object.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  out_ << line << '\n' << std::flush;
}

HeadlessSession::HeadlessSession(TerminalHost& host, std::istream& in, LineWriter& out,
                                 CellScale scale, json ready)
    : host_(host), in_(in), out_(out), scale_(scale) {
  // The route open at the start comes as the first "route" event, whenever it opens. Every
  // end of standby since the host started is reported, also one that came before this
  // session: a route that cannot open ends the first run at once, and on a loaded machine
  // that can happen before the session is made.
  if (!ready.is_null()) out_.Write(ready);
  // Installed after the ready line, so no host event can come before it.
  host_.SetEventSink([this](const json& event) { out_.Write(event); });
  // The watcher starts last, once every member it reads has been set.
  watcher_ = std::thread([this] { WatchProgram(); });
}

HeadlessSession::~HeadlessSession() {
  // Stopping and joining come before clearing the sink, so the watcher's writes finish first;
  // after that the host no longer calls into this session.
  stop_.store(true);
  if (watcher_.joinable()) watcher_.join();
  host_.SetEventSink(nullptr);
}

// Reports every change of the program's state (it may end by itself, through Quit), of the
// route that takes pushes, and every end of standby with its reason.
void HeadlessSession::ReportStandbyEnd() {
  const StandbyView standby = host_.Standby();
  // Only a change in the count of ends is reported, and only with the latest end: two ends between
  // polls give one event.
  if (standby.ends != standbyEnds_ && standby.lastEnd) {
    standbyEnds_ = standby.ends;
    json event = StandbyEndJson(*standby.lastEnd);
    event["event"] = "standby";
    event["state"] = "ended";
    out_.Write(event);
  }
}

void HeadlessSession::ReportRegistry() {
  const std::string problem = host_.RegistryProblem();
  // Writes only on a change. A problem that clears is recorded silently, so the same problem
  // coming back is reported again.
  if (problem == registryProblem_) return;
  registryProblem_ = problem;
  if (!problem.empty()) out_.Write({{"event", "warning"}, {"message", problem}, {"registry", true}});
}

void HeadlessSession::WatchProgram() {
  // The first state is taken as already seen, so only later changes are reported; the loop polls
  // every 10 ms until stop_ is set.
  ProgramState last = host_.State();
  while (!stop_.load()) {
    std::this_thread::sleep_for(milliseconds(10));
    ReportStandbyEnd();
    ReportRegistry();
    const std::string curl = host_.CurlCommand();
    // Each new curl command becomes a route event, with the ports and socket of the terminal
    // description added.
    if (curl != lastCurl_) {
      lastCurl_ = curl;
      json event = {{"event", "route"}, {"curl", curl}};
      event.update(PortsJson(host_.Describe()));
      out_.Write(event);
    }
    const ProgramState now = host_.State();
    if (now != last) {
      last = now;
      out_.Write({{"event", "program"}, {"state", ProgramStateName(now)}});
    }
  }
}

int HeadlessSession::Run() {
  std::string line;
  // Blank and comment lines get no answer; a bad line answers with its verb, the error and the raw
  // line.
  while (std::getline(in_, line)) {
    const ParsedLine parsed = ParseCommandLine(line);
    if (parsed.empty) continue;
    if (!parsed.command) {
      out_.Write({{"ok", false}, {"cmd", parsed.verb}, {"error", parsed.error}, {"line", line}});
      continue;
    }
    const Command& c = *parsed.command;
    if (c.kind == CommandKind::Quit) {
      // Power-off gets up to 30 s; its result only adds a warning, and the answer is ok either
      // way.
      const bool ended = host_.PowerOff(std::chrono::seconds(30));
      // The watcher is joined before the last reports, so they never run on two threads at once.
      stop_.store(true);
      if (watcher_.joinable()) watcher_.join();
      // The end of standby that the power-off made, if the watcher had no look at it, and a
      // registry the program's last save could not write.
      ReportStandbyEnd();
      ReportRegistry();
      json answer = Ok(c);
      answer["program"] = ProgramStateName(host_.State());
      if (!ended) answer["warning"] = "Parcel Dock did not end within 30 s";
      out_.Write(answer);
      return kExitOk;
    }
    out_.Write(Execute(c));
  }
  // End of input powers off the same way but writes no answer and no final events.
  host_.PowerOff(std::chrono::seconds(30));
  return kExitOk;
}

// Maps each command to a host call and builds its answer; host calls that return a non-empty
// string have it reported as the error.
json HeadlessSession::Execute(const Command& c) {
  switch (c.kind) {
    case CommandKind::Press: {
      host_.OperatorPress(c.virtualKey);
      json a = Ok(c);
      a["key"] = c.keyName;
      return a;
    }
    case CommandKind::KeyDown:
    case CommandKind::KeyUp: {
      if (c.kind == CommandKind::KeyDown) {
        host_.KeyDown(c.virtualKey);
      } else {
        host_.KeyUp(c.virtualKey);
      }
      json a = Ok(c);
      a["key"] = c.keyName;
      return a;
    }
    case CommandKind::Tap: {
      const std::string error = host_.TapControl(c.controlId, c.item);
      if (!error.empty()) return Error(c, error);
      return Ok(c);
    }
    case CommandKind::TapAt: {
      if (!host_.TapAt(Point{c.x, c.y})) return Error(c, "nothing is at that point");
      return Ok(c);
    }
    case CommandKind::Answer: {
      const std::string error = host_.Answer(ButtonIdFromName(c.button));
      if (!error.empty()) return Error(c, error);
      return Ok(c);
    }
    case CommandKind::Env: {
      const std::string error = host_.ApplyEnv(c.env);
      if (!error.empty()) return Error(c, error);
      json a = Ok(c);
      a["device"] = DeviceJson(host_.Panel());
      return a;
    }
    case CommandKind::Screen: {
      json a = Ok(c);
      a["screen"] = ScreenJson(host_.Snapshot());
      return a;
    }
    case CommandKind::Device: {
      json a = Ok(c);
      // Whether a failure box is open is looked up once and given to both Panel and Standby.
      const bool failureBox = AnyFailureBox(host_.Snapshot());
      a["device"] = DeviceJson(host_.Panel(failureBox));
      a["standby"] = StandbyJson(host_.Standby(failureBox));
      a["terminal"] = host_.Describe();
      return a;
    }
    case CommandKind::Files: {
      json files = json::array();
      for (const auto& f : host_.ReceivedFiles()) {
        files.push_back({{"name", f.name}, {"size", f.size}});
      }
      json a = Ok(c);
      a["files"] = files;
      return a;
    }
    case CommandKind::Calls: {
      json a = Ok(c);
      a["calls"] = host_.Calls(c.count);
      return a;
    }
    case CommandKind::Render: {
      json a = Ok(c);
      const ScreenSnapshot snapshot = host_.Snapshot();
      const CellGrid screen = RenderScreen(snapshot, host_.StatusBar(), scale_);
      if (!c.size) {
        a["lines"] = screen.Lines();
        return a;
      }
      // The frame title comes from the snapshot size, e.g. a 480 by 272 screen gives "QX 480x272".
      const std::string title =
          "QX " + std::to_string(snapshot.width) + "x" + std::to_string(snapshot.height);
      a["lines"] = RenderFrame(screen, title, host_.Panel(AnyFailureBox(snapshot)),
                               WindowSize{c.size->first, c.size->second})
                       .Lines();
      return a;
    }
    case CommandKind::Start: {
      if (!host_.StartProgram()) return Error(c, "Parcel Dock is running");
      // It either shows its window or ends at once (another copy runs).
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < deadline) {
        // The counter is read before looking, so WaitForChange is compared against the state these
        // checks saw.
        const std::uint64_t seen = host_.ChangeCounter();
        if (host_.State() == ProgramState::Refused) {
          return Error(c, "Parcel Dock is already running on this terminal");
        }
        // Any state other than Running, such as Ended, stops the wait at once.
        if (host_.State() != ProgramState::Running) break;
        const ScreenSnapshot snapshot = host_.Snapshot();
        const WindowSnapshot* dialog = ParcelDockWindow(snapshot);
        if (dialog != nullptr && DialogInitialised(*dialog)) break;
        host_.WaitForChange(seen, milliseconds(10));
      }
      json a = Ok(c);
      a["program"] = ProgramStateName(host_.State());
      return a;
    }
    case CommandKind::Wait: return Wait(c);
    // Run answers quit itself and never passes it here, so it would fall to "not available".
    case CommandKind::Quit: break;
  }
  return Error(c, "not available");
}

json HeadlessSession::Wait(const Command& c) {
  const std::string name = c.text;
  // One look at the condition: returns met and the detail to show, and never waits itself.
  auto check = [&]() -> Check {
    Check r;
    switch (c.wait) {
      case WaitKind::Text:
      case WaitKind::Checked:
      case WaitKind::Enabled: {
        const ScreenSnapshot s = host_.Snapshot();
        const WindowSnapshot* w = ParcelDockControl(s, c.controlId);
        if (w == nullptr) {
          r.detail["found"] = false;
          return r;
        }
        r.detail["text"] = ToUtf8(w->text);
        // checked is present only for controls that have one; Checked waits treat a missing value
        // as 0.
        if (w->checked) r.detail["checked"] = *w->checked != 0;
        r.detail["enabled"] = w->enabled;
        if (c.wait == WaitKind::Text) r.met = ToUtf8(w->text) == c.text;
        if (c.wait == WaitKind::Checked) r.met = (w->checked.value_or(0) != 0) == c.flag;
        if (c.wait == WaitKind::Enabled) r.met = w->enabled == c.flag;
        return r;
      }
      case WaitKind::Box:
      case WaitKind::NoBox: {
        const ScreenSnapshot s = host_.Snapshot();
        json boxes = json::array();
        for (const auto& b : s.messageBoxes) boxes.push_back(MessageBoxJson(b));
        // Box wants at least one open box, NoBox wants none.
        r.met = (c.wait == WaitKind::Box) == !s.messageBoxes.empty();
        if (c.wait == WaitKind::Box && !s.messageBoxes.empty()) {
          r.detail["box"] = MessageBoxJson(s.messageBoxes.front());
          // A "Failed" box says why standby failed.
          if (IsFailureBox(s.messageBoxes.front())) {
            const StandbyView standby = host_.Standby(true);
            if (standby.lastEnd && standby.lastEnd->failed) {
              r.detail["failure"] = StandbyEndJson(*standby.lastEnd);
            }
          }
        } else {
          r.detail["boxes"] = boxes;
        }
        return r;
      }
      case WaitKind::Idle: {
        const ScreenSnapshot s = host_.Snapshot();
        const WindowSnapshot* toggle = ParcelDockControl(s, kIdcStandbyToggle);
        const WindowSnapshot* list = ParcelDockControl(s, kIdcRouteList);
        const WindowSnapshot* status = ParcelDockControl(s, kIdcStatusText);
        if (toggle == nullptr || list == nullptr) {
          r.detail["found"] = false;
          return r;
        }
        // Idle as the operator meets it: the dialog set up, standby off, the list usable and
        // the focus back on the toggle (standby's end gives it back last).
        const bool initialised = DialogInitialised(*ParcelDockWindow(s));
        r.met = initialised && toggle->checked.value_or(0) == 0 && toggle->enabled &&
                list->enabled && toggle->focused && s.messageBoxes.empty();
        r.detail["focus"] = toggle->focused ? "toggle" : "elsewhere";
        r.detail["toggle"] = {{"text", ToUtf8(toggle->text)},
                              {"checked", toggle->checked.value_or(0) != 0},
                              {"enabled", toggle->enabled}};
        r.detail["routeListEnabled"] = list->enabled;
        if (status != nullptr) r.detail["status"] = ToUtf8(status->text);
        r.detail["boxes"] = s.messageBoxes.size();
        return r;
      }
      case WaitKind::Listening: {
        const int n = host_.ListenersWaiting();
        r.met = n > 0;
        r.detail["listeners"] = n;
        if (r.met) r.detail["curl"] = host_.CurlCommand();
        return r;
      }
      case WaitKind::Maintenance: {
        const std::size_t n = host_.MaintenanceCount();
        // Consumes the calls it sees: with 3 calls and 2 seen, the wait succeeds and records 3, so
        // the next one needs a fourth.
        r.met = n > maintenanceSeen_;
        if (r.met) maintenanceSeen_ = n;
        r.detail["maintenanceCalls"] = n;
        return r;
      }
      case WaitKind::Window: {
        const ScreenSnapshot s = host_.Snapshot();
        for (const auto& w : s.windows) {
          // The loop does not stop at a match, so with several windows of that title the detail
          // shows the last one.
          if (ToUtf8(w.text) == name) {
            r.met = true;
            r.detail["window"] = WindowJson(w);
          }
        }
        return r;
      }
      case WaitKind::Exit: {
        const ProgramState state = host_.State();
        // NotStarted also counts, so a program that never started satisfies the wait at once.
        r.met = state == ProgramState::Ended || state == ProgramState::Refused ||
                state == ProgramState::NotStarted;
        r.detail["program"] = ProgramStateName(state);
        return r;
      }
      case WaitKind::File:
      case WaitKind::NoFile: {
        bool present = false;
        for (const auto& f : host_.ReceivedFiles()) {
          // Names are compared without regard to case.
          if (EqualsIgnoreCase(FromUtf8(f.name), FromUtf8(name))) present = true;
        }
        r.met = present == (c.wait == WaitKind::File);
        r.detail["present"] = present;
        return r;
      }
      case WaitKind::Sleep: break;
    }
    return r;
  };

  const auto start = Clock::now();
  const auto deadline = start + milliseconds(c.timeoutMs);
  // Sleep never polls: it sleeps the full timeout and then answers ok.
  if (c.wait == WaitKind::Sleep) {
    std::this_thread::sleep_until(deadline);
    json a = Ok(c);
    a["waited"] = c.timeoutMs;
    return a;
  }
  while (true) {
    // Read before the check, so a change during the check makes the next WaitForChange return
    // instead of sleeping through it.
    const std::uint64_t seen = host_.ChangeCounter();
    Check r = check();
    const auto waited =
        std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    if (r.met) {
      json a = Ok(c);
      a["waited"] = waited;
      a.update(r.detail);
      return a;
    }
    const auto now = Clock::now();
    // A timeout of 0 still checks once before failing, because deadline equals start.
    if (now >= deadline) {
      json a = Error(c, "timeout");
      a["waited"] = waited;
      a.update(r.detail);
      return a;
    }
    // Window changes wake the wait at once; the other conditions are looked at every 10 ms.
    host_.WaitForChange(seen, std::min(milliseconds(10),
                                       std::chrono::duration_cast<milliseconds>(deadline - now)));
  }
}

}  // namespace pd::sim::frontend
