// Internal objects of SimKernel, shared by its implementation files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "window/named_mutex.h"
#include "window/sim_kernel.h"

namespace pd::sim::kdetail {

// State of one host thread started by CreateThread; kept alive by the thread itself and
// by the handles to it, so closing a handle never races with the thread.
struct ThreadShared {
  std::mutex m;
  std::condition_variable cv;
  std::uint32_t suspendCount = 0;
  bool cancelled = false;
  bool finished = false;
  std::uint32_t exitCode = 0;
  std::uint32_t tid = 0;
  std::uint32_t pid = 0;
};

struct Process {
  std::uint32_t pid = 0;
  WString exe;
  std::uint32_t parent = 0;
  bool exited = false;
  bool program = false;
  bool application = false;
  std::optional<std::uint32_t> exitDelayMs;  // applications; none = never exits
  std::optional<std::uint64_t> exitAtMs;     // simulated time of a scheduled exit
  Hwnd window = nullptr;
  std::vector<ApplicationMessage> messages;
};

struct KernelObject {
  enum class Kind { Thread, Process, Mutex, Snapshot };
  Kind kind = Kind::Thread;
  std::shared_ptr<ThreadShared> thread;
  std::uint32_t pid = 0;
  std::shared_ptr<NamedMutex> mutex;
  std::vector<ProcessEntry32> entries;
  std::size_t next = 0;
};

}  // namespace pd::sim::kdetail
