/*
 * Brings a terminal-side Listen together with host pushes, with all state under one mutex and one
 * condition variable. A connection queues a ticket with Enqueue and asks Check where it stands:
 * admitted, still waiting, or refused. Listen claims the oldest ticket on a bound route, signals
 * that connection, runs the callback and blocks until Finish hands back a result, or until a
 * cancel, shutdown or route change aborts the ticket. SetRoutes and Shutdown wake queued
 * connections so that their next Check refuses them. Progress fields are kept under the mutex,
 * while the byte count is a separate atomic.
 */
#include "transfer/listen_hub.h"

#include <algorithm>

namespace pd::sim {
namespace {

// How long a cancelled Listen waits for the connection to remove its temporary files.
constexpr auto kCleanupGrace = std::chrono::milliseconds(50);

}  // namespace

ListenHub::ListenHub(SimClock& clock, std::uint32_t pendingPushMs)
    : clock_(clock), pendingPushMs_(pendingPushMs) {}

bool ListenHub::RouteBound(int route) const {
  switch (route) {
    case 0: return routes_.usb;
    case 1: return routes_.lan;
    case 2: return routes_.wlan;
    default: return false;
  }
}

// The compare-exchange from 0 keeps only the first cause, so a later abort never overwrites it;
// the signal wakes the connection so it notices.
void ListenHub::Abort(PushTicket& ticket, AbortCause cause) {
  int none = 0;
  ticket.connection.abortCause.compare_exchange_strong(none, static_cast<int>(cause));
  ticket.connection.wake.Signal();
}

// The caller holds mutex_. Tickets of unbound routes are skipped but stay queued, so a later
// ticket on a bound route can be claimed ahead of them; they leave the queue when their own Check
// refuses them.
std::shared_ptr<PushTicket> ListenHub::ClaimNext() {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (!RouteBound((*it)->route)) continue;
    auto ticket = *it;
    queue_.erase(it);
    ticket->state = PushTicket::State::kAdmitted;
    progress_.pendingPushes = static_cast<int>(queue_.size());
    progress_.inProgress = true;
    progress_.route = ticket->route;
    // The name of an earlier push is not this one's.
    progress_.fileName.clear();
    ++progress_.transfersStarted;
    return ticket;
  }
  return nullptr;
}

// The caller holds mutex_; the ticket is matched by address, not by route or arrival.
void ListenHub::Remove(PushTicket& ticket, PushTicket::State state) {
  ticket.state = state;
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [&](const auto& t) { return t.get() == &ticket; }),
               queue_.end());
  progress_.pendingPushes = static_cast<int>(queue_.size());
}

// On every wakeup the loop checks cancel, shutdown, routes, the queue and the time, in that order,
// so a cancel wins over a ticket that arrived at the same moment.
std::int32_t ListenHub::Listen(std::int32_t waitSeconds, Comm2ListenCallback callback) {
  std::unique_lock lock(mutex_);
  if (shutdown_ || listening_) return kTransferGeneralFailure;
  if (!AnyRouteBound()) return kTransferNoRoute;
  listening_ = true;
  waitingForHost_ = true;
  cancel_ = false;
  progress_.listening = true;

  const std::uint32_t start = clock_.GetTickCount();
  // A negative wait counts as 0, so the loop still tries one claim before returning
  // kTransferNoHost; 3 seconds gives 3000 ms.
  const std::uint64_t limitMs = static_cast<std::uint64_t>(std::max(waitSeconds, 0)) * 1000;
  std::int32_t result = kTransferNoHost;
  std::shared_ptr<PushTicket> claimed;
  for (;;) {
    if (cancel_) {
      result = kTransferCancelled;
      break;
    }
    if (shutdown_) {
      result = kTransferGeneralFailure;
      break;
    }
    if (!AnyRouteBound()) {
      result = kTransferNoRoute;
      break;
    }
    if ((claimed = ClaimNext())) break;
    // Unsigned 32-bit subtraction survives tick wraparound: a start of 0xFFFFFF00 and a current
    // tick of 0x100 give 512 ms.
    const std::uint64_t elapsed = static_cast<std::uint32_t>(clock_.GetTickCount() - start);
    if (elapsed >= limitMs) {
      result = kTransferNoHost;
      break;
    }
    // Capped to fit the uint32 the clock takes, since INT32_MAX seconds is about 2.1e12 ms.
    const auto remaining = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(limitMs - elapsed, 0xFFFFFFFFu));
    // Notifications and spurious wakeups loop straight back; only a timeout lets the clock account
    // for the wait, and the mutex is released around that call.
    if (cv_.wait_for(lock, clock_.RealDuration(remaining)) == std::cv_status::timeout) {
      lock.unlock();
      clock_.AfterTimedOutWait(remaining);
      lock.lock();
    }
  }
  waitingForHost_ = false;
  progress_.listening = false;

  if (claimed) {
    // Stored so that SetRoutes and Shutdown can abort the claimed ticket while this thread waits.
    active_ = claimed;
    claimed->connection.wake.Signal();
    // The callback runs without the mutex, so it may call Cancel or SetRoutes, which lock it,
    // without deadlocking.
    lock.unlock();
    if (callback != nullptr) callback(kListenEventHostConnected, claimed->route);
    lock.lock();
    for (;;) {
      if (claimed->state == PushTicket::State::kFinished) {
        result = claimed->result;
        break;
      }
      if (cancel_ || shutdown_) {
        Abort(*claimed, shutdown_ ? AbortCause::kShutdown : AbortCause::kCancelled);
        result = shutdown_ ? kTransferGeneralFailure : kTransferCancelled;
        // Gives the connection up to 50 real ms to Finish and remove its temporary files; the
        // result stays cancelled or failed either way.
        cv_.wait_for(lock, kCleanupGrace,
                     [&] { return claimed->state == PushTicket::State::kFinished; });
        break;
      }
      cv_.wait(lock);
    }
    active_.reset();
  }
  // Wakes Shutdown, which waits for listening_ to clear.
  listening_ = false;
  cv_.notify_all();
  return result;
}

// Does nothing without a running Listen; cancel_ is cleared when the next Listen starts, so a
// cancel never carries over.
void ListenHub::Cancel() {
  {
    std::lock_guard lock(mutex_);
    if (!listening_) return;
    cancel_ = true;
  }
  cv_.notify_all();
}

// Queued tickets of closed routes are only woken, and their next Check refuses them. An admitted
// ticket is aborted only before it finishes. The notify lets Listen see that no route may be left.
void ListenHub::SetRoutes(const BoundRoutes& routes) {
  {
    std::lock_guard lock(mutex_);
    routes_ = routes;
    for (auto& t : queue_) {
      if (!RouteBound(t->route)) t->connection.wake.Signal();
    }
    if (active_ && active_->state == PushTicket::State::kAdmitted &&
        !RouteBound(active_->route)) {
      Abort(*active_, AbortCause::kRouteClosed);
    }
  }
  cv_.notify_all();
}

// Blocks until a running Listen has returned; queued connections are woken so that Check finds
// shutdown_.
void ListenHub::Shutdown() {
  std::unique_lock lock(mutex_);
  shutdown_ = true;
  for (auto& t : queue_) t->connection.wake.Signal();
  if (active_ && active_->state == PushTicket::State::kAdmitted) {
    Abort(*active_, AbortCause::kShutdown);
  }
  cv_.notify_all();
  cv_.wait(lock, [&] { return !listening_; });
}

// Refused at once, with reason set, on shutdown or a closed route; otherwise the ticket's
// pendingPushMs wait starts from the current tick. With admitAtOnce_ the oldest bound ticket is
// claimed immediately, with no Listen involved.
std::shared_ptr<PushTicket> ListenHub::Enqueue(Connection& connection, std::string* reason) {
  std::shared_ptr<PushTicket> ticket;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) {
      *reason = "the terminal is shutting down";
      return nullptr;
    }
    if (!RouteBound(connection.route)) {
      *reason = "standby has ended on this route";
      return nullptr;
    }
    ticket = std::make_shared<PushTicket>(connection);
    ticket->arrivalTick = clock_.GetTickCount();
    queue_.push_back(ticket);
    progress_.pendingPushes = static_cast<int>(queue_.size());
    if (admitAtOnce_) ClaimNext();
  }
  cv_.notify_all();
  return ticket;
}

// Worked example: with pendingPushMs 2000, a ticket that arrived at tick 1000 and is checked at
// 1500 waits with remainingMs 1500; checked at 3000, it is refused and removed.
ListenHub::Admission ListenHub::Check(PushTicket& ticket) {
  std::lock_guard lock(mutex_);
  Admission a;
  if (ticket.state == PushTicket::State::kAdmitted) {
    a.kind = Admission::Kind::kAdmitted;
    return a;
  }
  // Withdrawn or finished tickets.
  if (ticket.state != PushTicket::State::kQueued) {
    a.kind = Admission::Kind::kRefused;
    a.reason = "the push was withdrawn";
    return a;
  }
  a.kind = Admission::Kind::kRefused;
  if (shutdown_) {
    a.reason = "the terminal is shutting down";
  } else if (!RouteBound(ticket.route)) {
    a.reason = "standby has ended on this route";
  } else {
    const std::uint32_t waited = clock_.GetTickCount() - ticket.arrivalTick;
    if (waited < pendingPushMs_) {
      a.kind = Admission::Kind::kWaiting;
      a.remainingMs = pendingPushMs_ - waited;
      return a;
    }
    a.reason = "the terminal is not listening for transfers";
  }
  Remove(ticket, PushTicket::State::kWithdrawn);
  return a;
}

bool ListenHub::Withdraw(PushTicket& ticket) {
  std::lock_guard lock(mutex_);
  if (ticket.state != PushTicket::State::kQueued) return false;
  Remove(ticket, PushTicket::State::kWithdrawn);
  return true;
}

// Ignored unless the ticket is admitted, so a second Finish, or one for a withdrawn ticket,
// changes nothing. lastResult carries the result in the admit-at-once case.
void ListenHub::Finish(PushTicket& ticket, std::int32_t result) {
  {
    std::lock_guard lock(mutex_);
    if (ticket.state != PushTicket::State::kAdmitted) return;
    ticket.state = PushTicket::State::kFinished;
    ticket.result = result;
    progress_.inProgress = false;
    progress_.lastResult = result;
  }
  cv_.notify_all();
}

// False with an empty refusal means the route is open but no Listen runs yet.
bool ListenHub::ListeningOn(int route, std::string* refusal) const {
  std::lock_guard lock(mutex_);
  refusal->clear();
  if (shutdown_) {
    *refusal = "the terminal is shutting down";
  } else if (!RouteBound(route)) {
    *refusal = "standby has ended on this route";
  }
  return refusal->empty() && (listening_ || admitAtOnce_);
}

// Resets the per-transfer counters, including the atomic byte count that AddBytes increments
// without the lock.
void ListenHub::BeginTransfer(int route, std::optional<std::uint64_t> expectedBytes) {
  std::lock_guard lock(mutex_);
  progress_.inProgress = true;
  progress_.route = route;
  progress_.fileName.clear();
  progress_.expectedBytes = expectedBytes;
  progress_.filesDone = 0;
  bytes_.store(0);
}

void ListenHub::SetCurrentFile(const std::u16string& name) {
  std::lock_guard lock(mutex_);
  progress_.fileName = name;
}

void ListenHub::FileDone() {
  std::lock_guard lock(mutex_);
  ++progress_.filesDone;
}

// AddBytes updates the byte count without the mutex, so in a snapshot it may run slightly ahead of
// the other fields.
TransferProgress ListenHub::Snapshot() const {
  std::lock_guard lock(mutex_);
  TransferProgress p = progress_;
  p.bytesReceived = bytes_.load(std::memory_order_relaxed);
  return p;
}

}  // namespace pd::sim
