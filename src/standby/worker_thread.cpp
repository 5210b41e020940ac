/*
 * Wraps thread creation so the thread's handle is closed once, when the WorkerThread is destroyed.
 */
#include "standby/worker_thread.h"

namespace pd {

WorkerThread::~WorkerThread() {
  if (handle_ != nullptr) kernel_.CloseHandle(handle_);
}

bool WorkerThread::CreateSuspended(ThreadProc proc, void* param) {
  handle_ = kernel_.CreateThread(proc, param, true, &threadId_);
  return handle_ != nullptr;
}

void WorkerThread::Resume() { kernel_.ResumeThread(handle_); }

}  // namespace pd
