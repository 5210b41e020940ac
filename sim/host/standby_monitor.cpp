/*
 * Follows Parcel Dock's standby from the terminal library calls it records and the transfer wait
 * results, and explains how each run ended. StandbyMonitor moves through Idle, Opening, LinkWait,
 * Listening, Checking and Ended. OnCall drives the opening, the link wait and the final restore;
 * OnListenStart and OnListenEnd bracket the transfer wait. View renders the phase as text, with
 * the time left where there is one. MonitoredTransfer wraps the inner transfer, notes whether a
 * push arrived during Listen and reports the outcome at ListenEnded. The last push, the last end
 * and the end count are kept from run to run.
 */
#include "host/standby_monitor.h"

#include <charconv>

namespace pd::sim::frontend {
namespace {

// Transfer wait results, as the terminal library returns them.
constexpr std::int32_t kResultCancelled = -261;
constexpr std::int32_t kResultNoHost = -262;
constexpr std::int32_t kResultNoRoute = -264;
constexpr std::int32_t kResultLinkLost = -265;
constexpr int kCodeOpenFailed = 1;
constexpr int kCodeTimeout = 7;
constexpr int kCodeOther = 14;

// Everything before the first '(', or the whole call when it has none.
std::string_view NameOf(std::string_view call) { return call.substr(0, call.find('(')); }

// The first argument of a recorded call, when it is a number.
std::optional<int> FirstArgument(std::string_view call) {
  const auto open = call.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = call.substr(open + 1);
  int value = 0;
  // Parses a leading integer after '(': "qxComm2SetDev(6, 0)" gives 6, while a quoted or empty
  // first argument gives nullopt.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc{} || end == rest.data()) return std::nullopt;
  return value;
}

// Rounds up to whole seconds: 1,800 ms left gives (1800 + 999) / 1000 = 2, and the result is 0
// once the limit is reached.
int SecondsUntil(std::uint32_t elapsed, std::uint32_t limit) {
  if (elapsed >= limit) return 0;
  return static_cast<int>((limit - elapsed + 999) / 1000);
}

// Route numbers used throughout: 0 is USB, 1 is LAN and 2 is wireless LAN. Any other value gives
// "the".
const char* RouteName(int route) {
  switch (route) {
    case 0: return "USB";
    case 1: return "LAN";
    case 2: return "wireless LAN";
  }
  return "the";
}

std::string LinkNeed(int route) {
  switch (route) {
    case 0: return "the cradle must be docked (F2)";
    case 1: return "the LAN cable must be plugged (F3)";
    case 2: return "the wireless LAN must be associated (F4)";
  }
  return "the route's link must be up";
}

}  // namespace

const char* StandbyPhaseName(StandbyPhase phase) {
  switch (phase) {
    case StandbyPhase::Idle: return "idle";
    case StandbyPhase::Opening: return "opening";
    case StandbyPhase::LinkWait: return "link";
    case StandbyPhase::Listening: return "listening";
    case StandbyPhase::Checking: return "checking";
    case StandbyPhase::Ended: return "ended";
  }
  return "?";
}

// A result not listed here falls back to "transfer wait result N".
std::string ListenResultCause(std::int32_t result) {
  switch (result) {
    case 0: return "transfer complete";
    case -257: return "the host broke off mid-transfer";
    case -258: return "malformed transfer request";
    case -259: return "refused file name";
    case -260: return "receive drive full";
    case kResultCancelled: return "the transfer wait was cancelled";
    case kResultNoHost: return "no host pushed within the wait";
    case -263: return "integrity check failed";
    case -264: return "the route closed during the wait";
    case -265: return "the route's link was lost";
    case -1: return "the terminal could not store the transfer";
  }
  return "transfer wait result " + std::to_string(result);
}

// Result 0, result -262 and any unlisted result have no HTTP status.
std::optional<int> HttpStatusOfResult(std::int32_t result) {
  switch (result) {
    case -257: return 400;  // 408 when the host was too slow
    case -258: return 400;  // 415 / 501 for an encoding or transfer coding refused
    case -259: return 403;
    case -260: return 507;
    case kResultCancelled: return 503;
    case -263: return 422;
    case -264: return 503;
    case -265: return 503;
    case -1: return 500;
  }
  return std::nullopt;
}

// -262 maps to the timeout code. The rest of -257..-268 map to -result - 255, so -257 gives 2 and
// -265 gives 10. Anything else gives kCodeOther (14).
int FailureCodeOfResult(std::int32_t result) {
  if (result == kResultNoHost) return kCodeTimeout;
  if (result <= -257 && result >= -268) return -result - 255;
  return kCodeOther;
}

// Optional members are left out when unset, and route is left out while it is unknown (below 0).
nlohmann::json StandbyJson(const StandbyView& v) {
  nlohmann::json j = {{"phase", StandbyPhaseName(v.phase)},
                      {"now", v.now},
                      {"stopRequested", v.stopRequested},
                      {"ends", v.ends}};
  if (v.route >= 0) j["route"] = v.route;
  if (v.secondsLeft) j["secondsLeft"] = *v.secondsLeft;
  if (v.lastPush) {
    nlohmann::json p = {{"file", v.lastPush->fileName},
                        {"result", v.lastPush->listenResult},
                        {"reason", v.lastPush->reason}};
    if (v.lastPush->httpStatus) p["http"] = *v.lastPush->httpStatus;
    j["lastPush"] = p;
  }
  if (v.lastEnd) {
    nlohmann::json e = {{"failed", v.lastEnd->failed}, {"reason", v.lastEnd->reason}};
    if (v.lastEnd->failureCode) e["code"] = *v.lastEnd->failureCode;
    if (v.lastEnd->listenResult) e["result"] = *v.lastEnd->listenResult;
    if (v.lastEnd->httpStatus) e["http"] = *v.lastEnd->httpStatus;
    j["lastEnd"] = e;
  }
  return j;
}

// Callers hold mutex_.
void StandbyMonitor::EndRun(StandbyEnd end) {
  lastEnd_ = std::move(end);
  ++ends_;
  phase_ = StandbyPhase::Ended;
}

void StandbyMonitor::OnCall(std::string_view call, std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  const std::string_view name = NameOf(call);
  // Only these four phases are an active run; Idle and Ended are not.
  const bool running = phase_ == StandbyPhase::Opening || phase_ == StandbyPhase::LinkWait ||
                       phase_ == StandbyPhase::Listening || phase_ == StandbyPhase::Checking;
  if (name == "qxComm2SetDev") {
    // A route is opened with device 6 (USB unit) or 4 (network); the restore at the end
    // selects the device found before standby, normally none.
    const auto device = FirstArgument(call);
    // Only a device selection outside a run starts a new run, so the selection the restore makes
    // during a run is ignored. Device 4 leaves the route unknown (-1) until an open or link call
    // names it. The per-run flags are cleared.
    if (!running && (device == 4 || device == 6)) {
      phase_ = StandbyPhase::Opening;
      route_ = device == 6 ? 0 : -1;
      stopRequested_ = cancelSeen_ = maintenanceCalled_ = requestWriteStarted_ = false;
      restoreBegun_ = false;
      lastFile_.clear();
      lastOpenCall_.clear();
    }
    return;
  }
  // The open call's name is kept for the failure text View writes. For qxUSBOpen, a first argument
  // of 3 gives route 0, 2 gives route 1, and anything else keeps the route.
  if (phase_ == StandbyPhase::Opening && (name == "qxUSBOpen" || name == "qxWLANOpen")) {
    lastOpenCall_ = std::string(name);
    if (name == "qxWLANOpen") {
      route_ = 2;
    } else if (const auto mode = FirstArgument(call)) {
      route_ = *mode == 3 ? 0 : *mode == 2 ? 1 : route_;
    }
    return;
  }
  // The first link-status call ends Opening and starts the link timer from this tick; later calls
  // change nothing. qxIsAdapterActive with 3 gives route 1, and with 1 gives route 2.
  if (name == "qxUSBGetConnectStatus" || name == "qxIsAdapterActive") {
    if (phase_ == StandbyPhase::Opening) {
      phase_ = StandbyPhase::LinkWait;
      linkStart_ = tick;
      if (name == "qxUSBGetConnectStatus") {
        route_ = 0;
      } else if (const auto kind = FirstArgument(call)) {
        route_ = *kind == 3 ? 1 : *kind == 1 ? 2 : route_;
      }
    }
    return;
  }
  if (!running) return;
  // restoreBegun_ counts only for the call right after the qxUSBGetSetting that set it. It is
  // cleared first, and any call other than a unit open or close leaves the run in Checking.
  if (phase_ == StandbyPhase::Checking && restoreBegun_) {
    restoreBegun_ = false;
    if (name == "qxUSBClose" || name == "qxUSBOpen" || name == "qxWLANOpen" ||
        name == "qxWLANClose") {
      // The units are put back: the whole restore, which only the end of standby makes. The
      // device-only one goes on with qxComm2GetDev.
      StandbyEnd end;
      // requestWriteStarted_ stays set when a "FileName" write was seen with no "PkxDelete" write
      // after it, and it wins over a stop request.
      if (requestWriteStarted_) {
        end.reason = "Yes, but the update request file could not be written (text 141, "
                     "\"Failed to write to FlashDisk\"); standby ended";
      } else if (stopRequested_) {
        end.reason = "stop requested: standby ended after the transfer" +
                     (lastFile_.empty() ? std::string{} : " of " + lastFile_);
      } else {
        end.reason = "standby ended after the transfer" +
                     (lastFile_.empty() ? std::string{} : " of " + lastFile_);
      }
      EndRun(std::move(end));
      return;
    }
  }
  if (name == "qxComm2Cancel") {
    cancelSeen_ = true;
  } else if (name == "qxMaintenance") {
    maintenanceCalled_ = true;
    requestWriteStarted_ = false;
  } else if (name == "qxIniWriteString") {
    if (call.find("\"FileName\"") != std::string_view::npos) requestWriteStarted_ = true;
    if (call.find("\"PkxDelete\"") != std::string_view::npos) requestWriteStarted_ = false;
  } else if (name == "qxUSBGetSetting") {
    // The restore of the communication units: standby is ending.
    if (phase_ == StandbyPhase::LinkWait) {
      StandbyEnd end;
      // Unsigned subtraction keeps the elapsed time right across a 32-bit tick wrap: a start of
      // 0xFFFFF000 and a tick of 0x1000 give 0x2000 ms.
      if (static_cast<std::uint32_t>(tick - linkStart_) >= kLinkLimitMs) {
        end.failed = true;
        end.failureCode = kCodeTimeout;
        end.reason = "the link did not come up within its 50 s limit: " + LinkNeed(route_);
      } else if (cancelSeen_ || stopRequested_) {
        end.reason = "stopped while waiting for the link";
      } else {
        end.reason = "the cradle reported an unknown connection status; standby ended";
      }
      EndRun(std::move(end));
    } else if (phase_ == StandbyPhase::Checking && maintenanceCalled_) {
      EndRun({false, std::nullopt, std::nullopt, std::nullopt,
              "Yes: the package went to the update service; standby ended"});
    } else if (phase_ == StandbyPhase::Checking) {
      restoreBegun_ = true;
    }
  }
}

// Enters Listening from any phase and stamps the tick that View counts down from.
void StandbyMonitor::OnListenStart(int waitSeconds, std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  phase_ = StandbyPhase::Listening;
  listenStart_ = tick;
  listenSeconds_ = waitSeconds;
}

// Result 0 is a stored push: the run moves to Checking instead of ending. Any other result ends
// the run. The cause is tested in this order: no host, cancelled, link lost, no push taken, push
// refused.
void StandbyMonitor::OnListenEnd(const ListenOutcome& o) {
  std::lock_guard lock(mutex_);
  const std::int32_t result = o.result;
  const std::string file = o.fileName.empty() ? "(its name had not arrived)" : o.fileName;
  if (result == 0) {
    lastPush_ = PushRecord{o.fileName, 0, std::nullopt, "stored"};
    lastFile_ = o.fileName;
    phase_ = StandbyPhase::Checking;
    restoreBegun_ = false;
    return;
  }
  StandbyEnd end;
  end.listenResult = result;
  // Example: a 30 s wait with result -260 gives the parts "the 30 s transfer wait" and ": result
  // -260, code 5".
  const std::string wait = "the " + std::to_string(listenSeconds_) + " s transfer wait";
  const std::string codeText = ": result " + std::to_string(result) + ", code ";
  if (result == kResultNoHost) {
    // A stop request turns the no-host end into a plain one with no failure code.
    if (stopRequested_) {
      end.reason = "stop requested: standby ended when " + wait + " ended";
    } else {
      end.failed = true;
      end.failureCode = kCodeTimeout;
      end.reason = "no host pushed within " + wait +
                   " (result -262): Parcel Dock ends standby with \"Failed\"";
    }
  } else if (result == kResultCancelled) {
    end.reason = wait + " was cancelled (result -261): standby stopped, no failure box";
    if (o.tookPush) {
      end.httpStatus = HttpStatusOfResult(result);
      lastPush_ = PushRecord{o.fileName, result, end.httpStatus, "cancelled while it arrived"};
    }
  } else if (result == kResultLinkLost) {
    // Nothing was refused: the link went down. A push in flight was dropped with it.
    end.failed = true;
    end.failureCode = FailureCodeOfResult(result);
    // Example: linkLoss "cable unplugged" during a push of a.pkx gives "link lost (cable
    // unplugged) while a.pkx was arriving: result -265, code 10".
    const std::string lost =
        "link lost (" + (o.linkLoss.empty() ? std::string("the route's link") : o.linkLoss) + ")";
    end.reason = lost;
    if (o.tookPush) {
      end.httpStatus = HttpStatusOfResult(result);
      end.reason += " while " + file + " was arriving";
      lastPush_ = PushRecord{o.fileName, result, end.httpStatus, lost + " while it arrived"};
    }
    end.reason += codeText + std::to_string(*end.failureCode);
  } else if (!o.tookPush) {
    // The wait ended before any host pushed: the route, not a push, failed.
    end.failed = true;
    end.failureCode = FailureCodeOfResult(result);
    // routeError_ is read only for a route from 0 to 2, and its text is used only with result
    // -264. For route 1 that gives "the LAN route could not open (...): result -264, code 9".
    const std::string routeError =
        route_ >= 0 && route_ < 3 ? routeError_[route_] : std::string{};
    if (result == kResultNoRoute && !routeError.empty()) {
      end.reason = std::string("the ") + RouteName(route_) + " route could not open (" +
                   routeError + ")";
    } else {
      end.reason = "the transfer wait failed (" + ListenResultCause(result) + ")";
    }
    end.reason += codeText + std::to_string(*end.failureCode);
  } else {
    // A push was taken and refused. Example: -260 gives "push refused (HTTP 507, receive drive
    // full): result -260, code 5". Result -1 gets HTTP 500 and, being outside -257..-268, code 14.
    end.failed = true;
    end.failureCode = FailureCodeOfResult(result);
    end.httpStatus = HttpStatusOfResult(result);
    std::string answer = end.httpStatus ? "HTTP " + std::to_string(*end.httpStatus) + ", " : "";
    lastPush_ = PushRecord{o.fileName, result, end.httpStatus, ListenResultCause(result)};
    end.reason = "push refused (" + answer + ListenResultCause(result) + ")" + codeText +
                 std::to_string(*end.failureCode);
  }
  EndRun(std::move(end));
}

// A route outside 0..2 is dropped before the lock is taken. An empty error clears that route's
// entry.
void StandbyMonitor::OnRouteError(int route, std::string error) {
  if (route < 0 || route >= 3) return;
  std::lock_guard lock(mutex_);
  routeError_[route] = std::move(error);
}

// Ends an active run with no failure code. When the run already called qxMaintenance, the reason
// says the package went to the update service.
void StandbyMonitor::OnProgramGone() {
  std::lock_guard lock(mutex_);
  const bool running = phase_ == StandbyPhase::Opening || phase_ == StandbyPhase::LinkWait ||
                       phase_ == StandbyPhase::Listening || phase_ == StandbyPhase::Checking;
  if (!running) return;
  StandbyEnd end;
  end.reason = maintenanceCalled_
                   ? "Yes: the package went to the update service; standby ended"
                   : "Parcel Dock ended during standby";
  EndRun(std::move(end));
}

// Only sets the flag; the reasons written when the link wait or the transfer wait ends read it.
void StandbyMonitor::OnBackspace() {
  std::lock_guard lock(mutex_);
  if (phase_ == StandbyPhase::Opening || phase_ == StandbyPhase::LinkWait ||
      phase_ == StandbyPhase::Listening || phase_ == StandbyPhase::Checking) {
    stopRequested_ = true;
  }
}

// Reading the view can itself end a run. A failure box open while the phase is still Opening ends
// the run with code 14 when no open call was seen, or with code 1 otherwise. That end is recorded
// only if View is called while the box is open.
StandbyView StandbyMonitor::View(std::uint32_t tick, bool transferArriving,
                                 bool failureBoxOpen) {
  std::lock_guard lock(mutex_);
  if (phase_ == StandbyPhase::Opening && failureBoxOpen) {
    StandbyEnd end;
    end.failed = true;
    if (lastOpenCall_.empty()) {
      end.failureCode = kCodeOther;
      end.reason = "the transfer device could not be selected (code 14)";
    } else {
      end.failureCode = kCodeOpenFailed;
      end.reason = "the route could not be opened: " + lastOpenCall_ + " failed (code 1)";
    }
    EndRun(std::move(end));
  }
  StandbyView v;
  v.phase = phase_;
  v.route = route_;
  // The stop flag is hidden once the run has ended.
  v.stopRequested = stopRequested_ && phase_ != StandbyPhase::Ended;
  v.lastPush = lastPush_;
  v.lastEnd = lastEnd_;
  v.ends = ends_;
  switch (phase_) {
    case StandbyPhase::Idle: v.now = "not started"; break;
    case StandbyPhase::Opening: v.now = "opening the route"; break;
    case StandbyPhase::LinkWait: {
      v.secondsLeft = SecondsUntil(tick - linkStart_, kLinkLimitMs);
      v.now = "waiting for the link: limit in " + std::to_string(*v.secondsLeft) + " s";
      break;
    }
    case StandbyPhase::Listening:
      // No countdown is shown while a host is sending. Example: a 30 s wait that is 12,500 ms in
      // has 17,500 ms left, shown as 18 s.
      if (transferArriving) {
        v.now = "a host is sending";
      } else {
        v.secondsLeft = SecondsUntil(tick - listenStart_,
                                     static_cast<std::uint32_t>(listenSeconds_) * 1000);
        v.now = "listen ends in " + std::to_string(*v.secondsLeft) + " s";
      }
      break;
    case StandbyPhase::Checking: v.now = "transfer done, looking for a package"; break;
    case StandbyPhase::Ended:
      v.now = lastEnd_ && lastEnd_->failed ? "standby ended with \"Failed\"" : "standby ended";
      break;
  }
  if (v.stopRequested && phase_ == StandbyPhase::Listening) {
    v.now += "; stop requested: standby ends when this wait ends";
  }
  return v;
}

}  // namespace pd::sim::frontend

namespace pd::sim::frontend {

// pushes_ is read before and after the inner Listen; a change means a push arrived, and only then
// is currentFile_ asked for the name. The monitor is not told here: the outcome waits in last_ for
// ListenEnded.
std::int32_t MonitoredTransfer::Listen(std::int32_t waitSeconds, Comm2ListenCallback callback) {
  monitor_.OnListenStart(waitSeconds, tick_());
  const std::uint64_t before = pushes_();
  const std::int32_t result = inner_.Listen(waitSeconds, callback);
  ListenOutcome outcome;
  outcome.result = result;
  outcome.tookPush = pushes_() != before;
  if (outcome.tookPush) outcome.fileName = currentFile_();
  std::lock_guard lock(mutex_);
  last_ = std::move(outcome);
  return result;
}

// Takes last_ and clears it, so a second ListenEnded sees no push. The result and link-loss text
// passed here replace those recorded by Listen.
void MonitoredTransfer::ListenEnded(std::int32_t result, const std::string& linkLoss) {
  ListenOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    outcome = std::move(last_);
    last_ = ListenOutcome{};
  }
  outcome.result = result;
  outcome.linkLoss = linkLoss;
  monitor_.OnListenEnd(outcome);
}

// After passing the routes on, asks each of routes 0..2 for its error text. Only changes from
// reported_ are sent, to both the monitor and routeErrorSink_, and the lock is released before
// those calls. Without routeError_, every route's error is treated as empty.
void MonitoredTransfer::SetBoundRoutes(const BoundRoutes& routes) {
  inner_.SetBoundRoutes(routes);
  for (int route = 0; route < 3; ++route) {
    std::string error = routeError_ ? routeError_(route) : std::string{};
    {
      std::lock_guard lock(mutex_);
      if (error == reported_[route]) continue;
      reported_[route] = error;
    }
    monitor_.OnRouteError(route, error);
    if (routeErrorSink_) routeErrorSink_(route, error);
  }
}

// Sets the last push only when none is recorded yet.
void StandbyMonitor::SeedLastPush(PushRecord push) {
  std::lock_guard lock(mutex_);
  if (!lastPush_) lastPush_ = std::move(push);
}

}  // namespace pd::sim::frontend
