// SimKernel: construction, the handle table, threads, waits, the named mutex and the
// last-error value.
#include <thread>

#include "window/kernel_state.h"

namespace pd::sim {

using kdetail::KernelObject;
using kdetail::NamedMutex;
using kdetail::ThreadShared;

namespace {
// Reported by ReleaseMutex when the calling thread is not the mutex's owner.
constexpr std::uint32_t kErrorNotOwner = 288;
}  // namespace

// Named mutexes live under terminalRoot/.sim/mutex, or the table gets an empty path when no
// terminal root is given. The process table is seeded under mu_ before the top-level query hook is
// installed, so the hook never sees an empty table.
SimKernel::SimKernel(SimClock& clock, SimWindowSystem& windows, std::filesystem::path terminalRoot)
    : clock_(clock),
      windows_(windows),
      mutexes_(std::make_unique<kdetail::NamedMutexTable>(
          terminalRoot.empty() ? std::filesystem::path() : terminalRoot / ".sim" / "mutex")) {
  {
    std::lock_guard lk(mu_);
    for (const WChar* exe : {u"NK.EXE", u"udevice.exe", u"servicesd.exe", u"explorer.exe"}) {
      auto p = std::make_unique<kdetail::Process>();
      // Each seeded process takes the next pid from NewPidLocked, which is called with mu_ held.
      p->pid = NewPidLocked();
      p->exe = exe;
      if (WString(exe) == u"explorer.exe") explorerPid_ = p->pid;
      processes_[p->pid] = std::move(p);
    }
  }
  // From here on, every top-level window query first reaps exited applications; the destructor
  // removes the hook before tearing down threads.
  windows_.SetTopLevelQueryHook([this] { ReapExitedApplications(); });
}

SimKernel::~SimKernel() {
  std::vector<std::thread> openers;
  {
    std::lock_guard lk(mu_);
    // closing_ is set and cv_ is notified under mu_ so the opener threads see the flag and return;
    // they are joined outside the lock so they can still take mu_ while finishing.
    closing_ = true;
    openers.swap(openers_);
    cv_.notify_all();
  }
  for (auto& t : openers) t.join();
  windows_.SetTopLevelQueryHook(nullptr);
  std::vector<std::shared_ptr<ThreadShared>> threads;
  {
    std::lock_guard lk(mu_);
    // The thread list is copied under mu_ and waited on without it, so mu_ is never held while
    // blocking on a thread's own mutex.
    threads = threads_;
  }
  for (auto& t : threads) {
    std::unique_lock l(t->m);
    // A thread still suspended is cancelled, so it finishes without running its proc. A running
    // thread is not interrupted, so the destructor blocks until its proc returns.
    if (t->suspendCount > 0) t->cancelled = true;
    t->cv.notify_all();
    t->cv.wait(l, [&] { return t->finished; });
  }
  std::vector<std::uint32_t> pids;
  {
    std::lock_guard lk(mu_);
    for (const auto& [pid, p] : processes_) {
      if (!p->program) pids.push_back(pid);
    }
  }
  // Windows are destroyed outside mu_. Only processes without the program flag are handled here.
  for (std::uint32_t pid : pids) windows_.DestroyWindowsOfProcess(pid);
}

Handle SimKernel::AddHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard lk(mu_);
  // Ids grow by 4 and are never reused, so handles made one after another get ids such as 4, 8,
  // 12.
  const std::uintptr_t id = nextHandle_;
  nextHandle_ += 4;
  handles_[id] = std::move(object);
  return HandleFromId<Handle>(id);
}

std::shared_ptr<KernelObject> SimKernel::FindHandle(Handle handle) {
  std::lock_guard lk(mu_);
  auto it = handles_.find(IdFromHandle(handle));
  // A shared reference is returned, so the object stays alive for the caller even if CloseHandle
  // runs at the same time. Unknown ids give null.
  return it == handles_.end() ? nullptr : it->second;
}

std::size_t SimKernel::OpenHandleCount() {
  std::lock_guard lk(mu_);
  return handles_.size();
}

Handle SimKernel::CreateThread(ThreadProc proc, void* param, bool suspended,
                               std::uint32_t* threadId) {
  if (!proc) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  ThreadTable& table = windows_.Threads();
  auto shared = std::make_shared<ThreadShared>();
  shared->pid = table.CurrentProcessId();
  // The tid is reserved before the host thread exists and claimed by it on start, so *threadId can
  // be filled in before the thread runs.
  shared->tid = table.Reserve(shared->pid);
  shared->suspendCount = suspended ? 1 : 0;
  SimWindowSystem* windows = &windows_;
  try {
    // The lambda holds ThreadShared by value and the window system by pointer, not the kernel, so
    // it needs nothing from SimKernel while it runs.
    std::thread([shared, proc, param, windows] {
      windows->Threads().Claim(shared->tid);
      bool run;
      {
        std::unique_lock l(shared->m);
        // A suspended thread waits here until ResumeThread brings the count to 0 or the destructor
        // cancels it; a cancelled thread exits with code 0 without calling proc.
        shared->cv.wait(l, [&] { return shared->suspendCount == 0 || shared->cancelled; });
        run = !shared->cancelled;
      }
      const std::uint32_t code = run ? proc(param) : 0;
      // A thread's windows go with it, before its handle is signaled.
      windows->ReleaseCurrentThread();
      std::lock_guard l(shared->m);
      shared->exitCode = code;
      shared->finished = true;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  {
    std::lock_guard lk(mu_);
    // Kept so the destructor can wait for every thread to finish.
    threads_.push_back(shared);
  }
  if (threadId) *threadId = shared->tid;
  auto object = std::make_shared<KernelObject>();
  object->kind = KernelObject::Kind::Thread;
  object->thread = shared;
  return AddHandle(std::move(object));
}

std::uint32_t SimKernel::ResumeThread(Handle thread) {
  auto object = FindHandle(thread);
  if (!object || object->kind != KernelObject::Kind::Thread) {
    SetLastError(kErrorInvalidHandle);
    return 0xFFFFFFFFu;
  }
  std::lock_guard l(object->thread->m);
  // Returns the count before the decrement: a count of 1 returns 1 and lets the thread start; a
  // count of 0 returns 0 and changes nothing.
  const std::uint32_t previous = object->thread->suspendCount;
  if (previous > 0) --object->thread->suspendCount;
  object->thread->cv.notify_all();
  return previous;
}

std::uint32_t SimKernel::GetCurrentThreadId() { return windows_.Threads().CurrentThreadId(); }

std::uint32_t SimKernel::GetCurrentProcessId() { return windows_.Threads().CurrentProcessId(); }

std::uint32_t SimKernel::GetLastError() { return windows_.Threads().LastError(); }

void SimKernel::SetLastError(std::uint32_t error) { windows_.Threads().SetLastError(error); }

std::uint32_t SimKernel::WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
  auto object = FindHandle(handle);
  if (!object) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  // Snapshot handles cannot be waited on and fail like an unknown handle.
  switch (object->kind) {
    case KernelObject::Kind::Thread:
      return WaitThread(*object->thread, milliseconds);
    case KernelObject::Kind::Process:
      return WaitProcess(object->pid, milliseconds);
    case KernelObject::Kind::Mutex:
      return WaitMutex(object, milliseconds);
    case KernelObject::Kind::Snapshot:
      break;
  }
  SetLastError(kErrorInvalidHandle);
  return kWaitFailed;
}

std::uint32_t SimKernel::WaitThread(ThreadShared& t, std::uint32_t ms) {
  std::unique_lock l(t.m);
  auto done = [&] { return t.finished; };
  if (done()) return kWaitObject0;
  if (ms == kInfinite) {
    t.cv.wait(l, done);
    return kWaitObject0;
  }
  // A timeout of 0 only polls. On a timeout the thread's mutex is released before the clock is
  // told about the expired wait.
  if (ms > 0 && t.cv.wait_for(l, clock_.RealDuration(ms), done)) return kWaitObject0;
  l.unlock();
  clock_.AfterTimedOutWait(ms);
  return kWaitTimeout;
}

std::uint32_t SimKernel::WaitMutex(const std::shared_ptr<KernelObject>& object, std::uint32_t ms) {
  const std::uint32_t me = GetCurrentThreadId();
  NamedMutex& m = *object->mutex;
  std::unique_lock l(m.m);
  // Ownership is recursive: the owner may take the mutex again, and each success adds 1 to count,
  // so two waits by the owner need two ReleaseMutex calls.
  auto free = [&] { return m.owner == 0 || m.owner == me; };
  if (!free()) {
    if (ms == kInfinite) {
      m.cv.wait(l, free);
    } else if (ms == 0 || !m.cv.wait_for(l, clock_.RealDuration(ms), free)) {
      l.unlock();
      clock_.AfterTimedOutWait(ms);
      return kWaitTimeout;
    }
  }
  m.owner = me;
  ++m.count;
  return kWaitObject0;
}

bool SimKernel::ReleaseMutex(Handle mutex) {
  auto object = FindHandle(mutex);
  if (!object || object->kind != KernelObject::Kind::Mutex) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const std::uint32_t me = GetCurrentThreadId();
  NamedMutex& m = *object->mutex;
  std::lock_guard l(m.m);
  if (m.owner != me) {
    SetLastError(kErrorNotOwner);
    return false;
  }
  // Only when the last recursive hold is released is the owner cleared and are waiters woken.
  if (--m.count == 0) {
    m.owner = 0;
    m.cv.notify_all();
  }
  return true;
}

bool SimKernel::CloseHandle(Handle handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lk(mu_);
    auto it = handles_.find(IdFromHandle(handle));
    if (it != handles_.end()) {
      // The object is moved out under mu_ and destroyed after the lock is released; closing the
      // same handle a second time fails with kErrorInvalidHandle.
      object = std::move(it->second);
      handles_.erase(it);
    }
  }
  if (!object) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;  // the object goes when its last reference does (outside the lock)
}

Handle SimKernel::CreateMutex(const void* security, bool initialOwner, const WChar* name) {
  std::shared_ptr<NamedMutex> m;
  bool existed = false;
  // A null or empty name makes a private mutex; a named one is shared through the table.
  if (!name || !*name) {
    m = std::make_shared<NamedMutex>();
  } else {
    std::uint32_t error = 0;
    m = mutexes_->Open(name, &existed, &error);
    if (!m) {
      SetLastError(error);
      return nullptr;
    }
  }
  // initialOwner takes effect only for a newly created mutex; opening an existing name never takes
  // ownership.
  if (initialOwner && !existed) {
    std::lock_guard l(m->m);
    m->owner = GetCurrentThreadId();
    m->count = 1;
  }
  auto object = std::make_shared<KernelObject>();
  object->kind = KernelObject::Kind::Mutex;
  object->mutex = std::move(m);
  Handle h = AddHandle(std::move(object));
  // The last error is set on success as well, so the caller can tell from kErrorAlreadyExists that
  // the name was already in use.
  SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return h;
}

}  // namespace pd::sim
