// One standby dialog's standby runs: what the dialog, its listen worker and the package
// hand-off share. The dialog owns the session and sets it up when it opens, before any
// worker exists; the worker, the package check and the boot-application shutdown receive
// the session and never the dialog, so they reach only what is here.
//
// Threads: `window`, `commState` and `context` are written before the first worker starts
// and only read afterwards. The flags that both threads touch are atomic. The worker's
// thread object is the dialog thread's alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "standby/comm_state.h"
#include "standby/worker_thread.h"

namespace pd {

class ProgramContext;

class StandbySession {
 public:
  explicit StandbySession(ProgramContext& ctx) : ctx_(ctx) {}
  StandbySession(const StandbySession&) = delete;
  StandbySession& operator=(const StandbySession&) = delete;

  ProgramContext& context() const { return ctx_; }

  // The running worker's thread object, owned here from its start until the dialog has
  // handled the worker's finished message; null while idle.
  WorkerThread* workerThread() const { return workerThread_.get(); }
  void KeepWorkerThread(std::unique_ptr<WorkerThread> thread) { workerThread_ = std::move(thread); }
  // Destroys the thread object, which closes its handle.
  void ReleaseWorkerThread() { workerThread_.reset(); }

  // The dialog's window, which the worker posts to and owns its message boxes by. Never
  // changed once set, so a worker that outlives the window reads nothing the dialog thread
  // writes afterwards.
  Hwnd window = nullptr;
  // The communication state found when the dialog opened (savedUsbOpen ... savedCommDevice).
  CommState commState;
  // The stop request: cleared by the worker at its start, set by the dialog.
  std::atomic<std::int32_t> cancelRequested{0};
  // Set when the close sequence has begun; no standby starts after that.
  std::atomic<std::int32_t> closing{0};
  // How many times force mode has opened the receive folder in the explorer (the worker
  // counts up; the dialog keeps how far the explorer windows it saw have closed).
  std::atomic<std::int32_t> explorerOpened{0};
  // Set by the boot-application shutdown: the first application found is preceded by the
  // prepare-to-close broadcast, the others are not.
  std::int32_t closeBroadcastPending = 0;

 private:
  ProgramContext& ctx_;
  std::unique_ptr<WorkerThread> workerThread_;
};

}  // namespace pd
