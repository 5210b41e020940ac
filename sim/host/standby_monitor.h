// Follows Parcel Dock's standby from the outside, on either host: from the terminal library's
// calls (the route opening, the link polls, the restore at the end), the transfer waits and
// their results, and the operator's Backspace. It tells the panel and the headless protocol
// what standby is doing now, how long the current wait has left, and why the last standby
// ended, in particular what a "Failed" box stands for. Times are the terminal's simulated
// millisecond ticks. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "terminal/transfer_service.h"

namespace pd::sim::frontend {

// How long Parcel Dock waits for a route's link, and the most a first transfer wait lasts:
// the link limit passes once more than 50 whole seconds have gone by.
inline constexpr std::uint32_t kLinkLimitMs = 51'000;
inline constexpr int kListenSeconds = 50;
// How long a push that arrives between two transfer waits waits for the next one.
inline constexpr int kPendingPushSeconds = 30;

enum class StandbyPhase {
  Idle,       // no standby has run since Parcel Dock started
  Opening,    // the route is being opened
  LinkWait,   // waiting for the route's link
  Listening,  // a transfer wait is in progress
  Checking,   // a transfer has completed; Parcel Dock looks for a package
  Ended,      // standby has ended (see the last end)
};
const char* StandbyPhaseName(StandbyPhase phase);

// One push a transfer wait took, and how it ended.
struct PushRecord {
  std::string fileName;         // the file the host sent (may be empty)
  std::int32_t listenResult = 0;  // what qxComm2ListenCB returned
  std::optional<int> httpStatus;  // what the host was answered (when one was)
  std::string reason;           // one line: "stored", "refused file name", "link lost (...)"
};

// How a transfer wait ended, as the terminal library returned it.
struct ListenOutcome {
  std::int32_t result = 0;
  bool tookPush = false;   // a host's push was taken during the wait
  std::string fileName;    // that push's file, as far as its name arrived
  std::string linkLoss;    // result -265: which link went down ("cradle undocked", ...)
};

// How the last standby ended.
struct StandbyEnd {
  bool failed = false;             // Parcel Dock shows its "Failed" box for it
  std::optional<int> failureCode;  // the code Parcel Dock reports with the box
  std::optional<std::int32_t> listenResult;
  std::optional<int> httpStatus;
  std::string reason;              // one line: why standby ended
};

struct StandbyView {
  StandbyPhase phase = StandbyPhase::Idle;
  int route = -1;                   // 0 USB, 1 LAN, 2 wireless LAN; -1 unknown
  std::optional<int> secondsLeft;   // of the link wait or the transfer wait
  std::string now;                  // "listen ends in 37 s", "waiting for the link ...", ...
  bool stopRequested = false;       // Backspace on the USB route: ends with this wait
  std::optional<PushRecord> lastPush;
  std::optional<StandbyEnd> lastEnd;
  std::uint64_t ends = 0;           // standby ends seen so far
};

// "host broke off mid-transfer", HTTP status and failure code of a transfer wait's result.
std::string ListenResultCause(std::int32_t result);
std::optional<int> HttpStatusOfResult(std::int32_t result);
// The code Parcel Dock reports for a non-zero transfer wait result (6 is never reported).
int FailureCodeOfResult(std::int32_t result);

nlohmann::json StandbyJson(const StandbyView& view);

class StandbyMonitor {
 public:
  // A terminal library call as the call trace records it ("qxUSBOpen(3, 1)").
  void OnCall(std::string_view call, std::uint32_t tick);
  // A transfer wait starts / has ended; `fileName` is the file of the transfer it took.
  void OnListenStart(int waitSeconds, std::uint32_t tick);
  void OnListenEnd(const ListenOutcome& outcome);
  // The operator pressed Backspace (Parcel Dock asks standby to stop).
  void OnBackspace();
  // Why the transfer service could not open route `route` ("port 50080 in use"); "" once it
  // opened.
  void OnRouteError(int route, std::string error);
  // Parcel Dock is no longer running (it ended, was killed, the terminal restarted): a run
  // still in progress has ended with it.
  void OnProgramGone();
  // The last push as the transfer log kept it, shown until a push of this run replaces it.
  void SeedLastPush(PushRecord push);

  // What standby does at `tick`. `transferArriving`: a host is sending (the wait's limit no
  // longer counts); `failureBoxOpen`: a box with only OK is open (the route's opening failed
  // when that happens while it is being opened).
  StandbyView View(std::uint32_t tick, bool transferArriving, bool failureBoxOpen);

 private:
  void EndRun(StandbyEnd end);

  mutable std::mutex mutex_;
  StandbyPhase phase_ = StandbyPhase::Idle;
  int route_ = -1;
  std::uint32_t linkStart_ = 0;
  std::uint32_t listenStart_ = 0;
  int listenSeconds_ = 0;
  bool stopRequested_ = false;
  bool cancelSeen_ = false;
  bool maintenanceCalled_ = false;
  bool requestWriteStarted_ = false;  // the update request file's first line was written
  // In the checking phase, qxUSBGetSetting begins either the device-only restore before the
  // update service or the whole restore at the end of standby; the next call tells which.
  bool restoreBegun_ = false;
  std::string lastFile_;  // of the transfer being checked
  std::string routeError_[3];
  std::string lastOpenCall_;  // the unit call made while opening ("qxUSBOpen", ...)
  std::optional<PushRecord> lastPush_;
  std::optional<StandbyEnd> lastEnd_;
  std::uint64_t ends_ = 0;
};

// Stands between the terminal library and its transfer service and tells a StandbyMonitor
// when each transfer wait starts and how it ended, and which routes could not open.
// The library turns the service's "route closed" into "link lost" where a link went down, so
// the monitor learns how a wait ended from the library (ListenEnded, which the library's
// listen-end observer calls); this object adds what only the service knows: whether the wait
// took a push, and which.
class MonitoredTransfer final : public ITransferService {
 public:
  using TickFn = std::function<std::uint32_t()>;
  // Pushes taken so far (TransferProgress::transfersStarted) and the current push's file.
  using PushCountFn = std::function<std::uint64_t()>;
  using FileNameFn = std::function<std::string()>;
  // Why a wanted route did not open ("" when it did); called after each route change.
  using RouteErrorFn = std::function<std::string(int route)>;
  // Told each route's error as it changes (the host reports it where a person sees it).
  using RouteErrorSink = std::function<void(int route, const std::string& error)>;
  MonitoredTransfer(ITransferService& inner, StandbyMonitor& monitor, TickFn tick,
                    PushCountFn pushes, FileNameFn currentFile, RouteErrorFn routeError,
                    RouteErrorSink routeErrorSink)
      : inner_(inner),
        monitor_(monitor),
        tick_(std::move(tick)),
        pushes_(std::move(pushes)),
        currentFile_(std::move(currentFile)),
        routeError_(std::move(routeError)),
        routeErrorSink_(std::move(routeErrorSink)) {}

  std::int32_t Listen(std::int32_t waitSeconds, Comm2ListenCallback callback) override;
  std::int32_t Cancel() override { return inner_.Cancel(); }
  void SetBoundRoutes(const BoundRoutes& routes) override;
  // The library's listen-end observer: the wait that just returned `result` has ended.
  void ListenEnded(std::int32_t result, const std::string& linkLoss);

 private:
  ITransferService& inner_;
  StandbyMonitor& monitor_;
  TickFn tick_;
  PushCountFn pushes_;
  FileNameFn currentFile_;
  RouteErrorFn routeError_;
  RouteErrorSink routeErrorSink_;
  std::mutex mutex_;
  ListenOutcome last_;            // of the wait that returned last (its result not yet known)
  std::string reported_[3];       // route errors as last reported
};

}  // namespace pd::sim::frontend
