// Identity of the threads that use the simulated terminal: every host thread gets a small
// integer thread id on first contact and belongs to one simulated process. Threads that
// exist only inside the simulator (the "threads" of simulated applications) get ids too.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace pd::sim {

// A number unique to the calling host thread for the life of the host process (never
// reused, unlike std::thread::id).
std::uint64_t CurrentThreadSerial();

// Told when a host thread that has called CurrentThreadSerial() ends.
class ThreadExitListener {
 public:
  virtual ~ThreadExitListener() = default;
  virtual void OnHostThreadExit(std::uint64_t serial) = 0;
};
void AddThreadExitListener(ThreadExitListener* listener);
// After this returns no call to the listener is running or will start.
void RemoveThreadExitListener(ThreadExitListener* listener);

class ThreadTable {
 public:
  // The id of the calling thread; allocated on first use. The thread belongs to the
  // default process unless bound otherwise.
  std::uint32_t CurrentThreadId();
  std::uint32_t CurrentProcessId();
  // Makes the calling thread belong to process `pid` (windows it creates belong to it).
  void BindCurrentThread(std::uint32_t pid);
  // The process of threads that were never bound (0 until set).
  void SetDefaultProcessId(std::uint32_t pid);
  std::uint32_t DefaultProcessId();

  // Reserves an id for a host thread about to start; the thread takes it with Claim().
  std::uint32_t Reserve(std::uint32_t pid);
  void Claim(std::uint32_t tid);
  // An id for a thread that exists only inside the simulator.
  std::uint32_t NewVirtualThread(std::uint32_t pid);
  bool IsVirtual(std::uint32_t tid);
  // Process of a thread id (0 when unknown).
  std::uint32_t ProcessOf(std::uint32_t tid);

  // The id a host thread has (without allocating one).
  std::optional<std::uint32_t> FindBySerial(std::uint64_t serial);
  // Forgets a host thread; returns its id if it had one.
  std::optional<std::uint32_t> Forget(std::uint64_t serial);

  // Last-error value of the calling thread.
  std::uint32_t LastError();
  void SetLastError(std::uint32_t error);

 private:
  struct Info {
    std::uint32_t pid = 0;
    std::uint32_t lastError = 0;
    bool bound = false;  // pid set explicitly (else follows the default process)
    bool isVirtual = false;
  };
  std::uint32_t CurrentLocked();
  std::uint32_t NewIdLocked();
  // A new thread id bound to process `pid`.
  std::uint32_t AddBoundLocked(std::uint32_t pid, bool isVirtual);

  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::uint32_t> bySerial_;
  std::unordered_map<std::uint32_t, Info> info_;
  std::uint32_t nextId_ = 0x100;
  std::uint32_t defaultPid_ = 0;
};

}  // namespace pd::sim
