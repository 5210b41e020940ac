/*
 * Gives each host thread a serial through a thread-local token and maps serials to simulated
 * thread ids, which advance in steps of 4. Each id carries a process binding, a virtual flag and a
 * last-error value. A host thread gets its id lazily on its first query. Reserve followed by Claim
 * gives a thread a preassigned id instead, and virtual threads get ids with no host thread at all.
 * When a host thread that ever took a serial ends, its token tells every registered listener that
 * serial.
 */
#include "window/thread_table.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace pd::sim {
namespace {

// Listeners live in a registry that is never destroyed, so a host thread ending during
// process exit still finds it.
struct ListenerRegistry {
  std::mutex mu;
  std::vector<ThreadExitListener*> listeners;
};

ListenerRegistry& Registry() {
  static auto* registry = new ListenerRegistry;
  return *registry;
}

std::atomic<std::uint64_t> g_nextSerial{1};

struct ThreadToken {
  // Serials start at 1 and are unique for the run; fetch_add keeps them unique when many threads
  // start at once.
  std::uint64_t serial = g_nextSerial.fetch_add(1);
  ~ThreadToken() {
    auto& r = Registry();
    std::lock_guard lock(r.mu);
    // Listeners run with the registry mutex held, so a listener must not call
    // AddThreadExitListener or RemoveThreadExitListener from inside.
    for (auto* l : r.listeners) l->OnHostThreadExit(serial);
  }
};

}  // namespace

std::uint64_t CurrentThreadSerial() {
  // Constructed on the first call in each thread, so only threads that asked for a serial notify
  // listeners when they end.
  thread_local ThreadToken token;
  return token.serial;
}

void AddThreadExitListener(ThreadExitListener* listener) {
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  r.listeners.push_back(listener);
}

void RemoveThreadExitListener(ThreadExitListener* listener) {
  auto& r = Registry();
  std::lock_guard lock(r.mu);
  // Removes every copy of `listener`; an unregistered one is ignored.
  r.listeners.erase(std::remove(r.listeners.begin(), r.listeners.end(), listener),
                    r.listeners.end());
}

std::uint32_t ThreadTable::NewIdLocked() {
  const std::uint32_t id = nextId_;
  nextId_ += 4;
  return id;
}

// Precondition: mu_ held. The first call from a host thread creates an unbound entry, which
// reports the default process.
std::uint32_t ThreadTable::CurrentLocked() {
  const std::uint64_t serial = CurrentThreadSerial();
  auto it = bySerial_.find(serial);
  if (it != bySerial_.end()) return it->second;
  const std::uint32_t id = NewIdLocked();
  bySerial_[serial] = id;
  info_[id] = Info{};
  return id;
}

std::uint32_t ThreadTable::CurrentThreadId() {
  std::lock_guard lock(mu_);
  return CurrentLocked();
}

std::uint32_t ThreadTable::CurrentProcessId() {
  std::lock_guard lock(mu_);
  const Info& i = info_[CurrentLocked()];
  // The default is read at call time, so a later SetDefaultProcessId also moves unbound threads to
  // the new process.
  return i.bound ? i.pid : defaultPid_;
}

void ThreadTable::BindCurrentThread(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  Info& i = info_[CurrentLocked()];
  i.pid = pid;
  i.bound = true;
}

void ThreadTable::SetDefaultProcessId(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  defaultPid_ = pid;
}

std::uint32_t ThreadTable::DefaultProcessId() {
  std::lock_guard lock(mu_);
  return defaultPid_;
}

std::uint32_t ThreadTable::AddBoundLocked(std::uint32_t pid, bool isVirtual) {
  const std::uint32_t id = NewIdLocked();
  info_[id] = Info{.pid = pid, .bound = true, .isVirtual = isVirtual};
  return id;
}

// The id is bound to `pid` but belongs to no host thread until that thread calls Claim.
std::uint32_t ThreadTable::Reserve(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  return AddBoundLocked(pid, false);
}

void ThreadTable::Claim(std::uint32_t tid) {
  std::lock_guard lock(mu_);
  const std::uint64_t serial = CurrentThreadSerial();
  auto it = bySerial_.find(serial);
  // The id this thread had taken lazily is discarded along with its binding and last error.
  // Claiming the same tid again changes nothing.
  if (it != bySerial_.end() && it->second != tid) info_.erase(it->second);
  bySerial_[serial] = tid;
}

std::uint32_t ThreadTable::NewVirtualThread(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  return AddBoundLocked(pid, true);
}

bool ThreadTable::IsVirtual(std::uint32_t tid) {
  std::lock_guard lock(mu_);
  auto it = info_.find(tid);
  return it != info_.end() && it->second.isVirtual;
}

std::uint32_t ThreadTable::ProcessOf(std::uint32_t tid) {
  std::lock_guard lock(mu_);
  auto it = info_.find(tid);
  // An unknown tid gives process 0.
  if (it == info_.end()) return 0;
  return it->second.bound ? it->second.pid : defaultPid_;
}

std::optional<std::uint32_t> ThreadTable::FindBySerial(std::uint64_t serial) {
  std::lock_guard lock(mu_);
  auto it = bySerial_.find(serial);
  if (it == bySerial_.end()) return std::nullopt;
  return it->second;
}

// Drops both mappings and returns the id so the caller can release that thread's state; nullopt
// when the thread never took an id.
std::optional<std::uint32_t> ThreadTable::Forget(std::uint64_t serial) {
  std::lock_guard lock(mu_);
  auto it = bySerial_.find(serial);
  if (it == bySerial_.end()) return std::nullopt;
  const std::uint32_t id = it->second;
  bySerial_.erase(it);
  info_.erase(id);
  return id;
}

std::uint32_t ThreadTable::LastError() {
  std::lock_guard lock(mu_);
  // CurrentLocked has just ensured an entry exists, so operator[] finds it rather than creating
  // one.
  return info_[CurrentLocked()].lastError;
}

void ThreadTable::SetLastError(std::uint32_t error) {
  std::lock_guard lock(mu_);
  info_[CurrentLocked()].lastError = error;
}

}  // namespace pd::sim
