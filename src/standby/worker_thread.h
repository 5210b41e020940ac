// The framework's thread object for the listen worker: owns the thread's handle.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pd {

class WorkerThread {
 public:
  explicit WorkerThread(IKernel& kernel) : kernel_(kernel) {}
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Creates the thread suspended; false when it could not be created.
  bool CreateSuspended(ThreadProc proc, void* param);
  void Resume();
  Handle handle() const { return handle_; }
  // The thread's identifier: the message boxes it shows belong to it.
  std::uint32_t threadId() const { return threadId_; }

 private:
  IKernel& kernel_;
  Handle handle_ = nullptr;
  std::uint32_t threadId_ = 0;
};

}  // namespace pd
