// Where a Listen meets the hosts' pushes. A push queues a ticket; a Listen claims the oldest
// ticket of a bound route, calls the callback on its own thread and waits until the
// connection finishes the ticket with a result. A ticket nobody claims within the pending
// bound, or whose route closes, is refused. The hub also keeps the progress the simulator's
// screen shows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/sim_clock.h"
#include "terminal/transfer_service.h"
#include "transfer/socket_io.h"
#include "transfer/transfer_config.h"

namespace pd::sim {

// The connection may be gone once its ticket is finished or withdrawn: the hub touches it
// only under its lock while the ticket is queued or admitted.
struct PushTicket {
  explicit PushTicket(Connection& c) : connection(c), route(c.route) {}
  Connection& connection;
  const int route;
  // Guarded by the hub's mutex.
  enum class State { kQueued, kAdmitted, kWithdrawn, kFinished } state = State::kQueued;
  std::uint32_t arrivalTick = 0;
  std::int32_t result = kTransferGeneralFailure;
};

class ListenHub {
 public:
  ListenHub(SimClock& clock, std::uint32_t pendingPushMs);

  // ---- Terminal library side ----
  std::int32_t Listen(std::int32_t waitSeconds, Comm2ListenCallback callback);
  void Cancel();
  void SetRoutes(const BoundRoutes& routes);
  // Ends a running Listen (it returns -1) and refuses every ticket; returns once no Listen
  // runs. Later Listens return -1 at once.
  void Shutdown();

  // For a caller that runs a push session on its own thread with no Listen (the in-memory
  // fuzz target): every push is admitted as it is queued, as if a Listen had claimed it, with
  // no callback; its result is the progress's lastResult. Requests that take no Listen
  // (ListeningOn) find one running. Set before any push.
  void SetAdmitAtOnce(bool on) { admitAtOnce_ = on; }

  // ---- Connection side ----
  struct Admission {
    enum class Kind { kAdmitted, kWaiting, kRefused } kind = Kind::kWaiting;
    std::uint32_t remainingMs = 0;  // simulated, while waiting
    std::string reason;             // when refused
  };
  // Queues a push; nullptr with `reason` when it cannot even wait (route closed, shutdown).
  std::shared_ptr<PushTicket> Enqueue(Connection& connection, std::string* reason);
  // Where the ticket stands; a refused ticket leaves the queue.
  Admission Check(PushTicket& ticket);
  // Takes a queued ticket back (its host left). False when a Listen claimed it already.
  bool Withdraw(PushTicket& ticket);
  // Hands the result of an admitted ticket to its Listen.
  void Finish(PushTicket& ticket, std::int32_t result);
  // For requests that take no Listen (a resumable upload's offset, a part, a cancel): true
  // while a Listen runs and `route` is bound. Else false, with `refusal` set when waiting
  // cannot help (the route is closed, shutdown) and empty when a Listen may still come.
  bool ListeningOn(int route, std::string* refusal) const;

  // ---- Progress ----
  void BeginTransfer(int route, std::optional<std::uint64_t> expectedBytes);
  void SetCurrentFile(const std::u16string& name);
  void FileDone();
  void AddBytes(std::uint64_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); }
  TransferProgress Snapshot() const;

 private:
  bool RouteBound(int route) const;
  bool AnyRouteBound() const { return routes_.usb || routes_.lan || routes_.wlan; }
  std::shared_ptr<PushTicket> ClaimNext();
  void Remove(PushTicket& ticket, PushTicket::State state);
  static void Abort(PushTicket& ticket, AbortCause cause);

  SimClock& clock_;
  const std::uint32_t pendingPushMs_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  BoundRoutes routes_;
  bool shutdown_ = false;
  bool listening_ = false;       // a Listen runs (waiting or with a claimed ticket)
  bool waitingForHost_ = false;  // ...and has not claimed one yet
  bool cancel_ = false;
  bool admitAtOnce_ = false;
  std::deque<std::shared_ptr<PushTicket>> queue_;
  std::shared_ptr<PushTicket> active_;

  // Progress (under mutex_, bytes atomic).
  TransferProgress progress_;
  std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace pd::sim
