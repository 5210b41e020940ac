// SimKernel: the process table, simulated applications and their exit in simulated time,
// toolhelp snapshots, process handles and the system-menu program.
#include <algorithm>

#include "window/kernel_state.h"

namespace pd::sim {

using kdetail::KernelObject;
using kdetail::Process;

// Process ids are handed out in steps of 8: with nextPid_ at 1000, this returns 1000 and the next
// call returns 1008. The caller must hold mu_.
std::uint32_t SimKernel::NewPidLocked() {
  const std::uint32_t pid = nextPid_;
  nextPid_ += 8;
  return pid;
}

// Dividing NowUtc by 10,000 gives the milliseconds in which exitAtMs deadlines are kept.
std::uint64_t SimKernel::NowMs() { return clock_.NowUtc() / 10'000; }

// A requested pid of 0, or one already in the table, is replaced by a fresh id, so the returned
// pid can differ from the argument. The first program registered becomes the thread registry's
// default process.
std::uint32_t SimKernel::RegisterProgramProcess(const WString& exeName, std::uint32_t pid) {
  {
    std::lock_guard lk(mu_);
    if (pid == 0 || processes_.count(pid)) pid = NewPidLocked();
    auto p = std::make_unique<Process>();
    p->pid = pid;
    p->exe = exeName;
    p->parent = explorerPid_;
    p->program = true;
    processes_[pid] = std::move(p);
  }
  if (windows_.Threads().DefaultProcessId() == 0) windows_.Threads().SetDefaultProcessId(pid);
  return pid;
}

void SimKernel::BindCurrentThread(std::uint32_t pid) { windows_.Threads().BindCurrentThread(pid); }

// Records the process first, then creates its hosted window once mu_ is released, and stores the
// window afterwards under the lock again. The handler records every message in the process's list.
// On WM_CLOSE it starts the exit instead of calling DefWindowProc.
std::uint32_t SimKernel::StartApplication(const WString& exeName, const WString& windowTitle,
                                          std::optional<std::uint32_t> exitDelayMs,
                                          const ApplicationOptions& options) {
  std::uint32_t pid;
  {
    std::lock_guard lk(mu_);
    pid = NewPidLocked();
    auto p = std::make_unique<Process>();
    p->pid = pid;
    p->exe = exeName;
    p->parent = explorerPid_;
    p->application = true;
    p->exitDelayMs = exitDelayMs;
    processes_[pid] = std::move(p);
  }
  HostedWindowParams params;
  params.processId = pid;
  params.className = options.className;
  params.title = windowTitle;
  params.style = kWsPopup | (options.visible ? kWsVisible : 0) | (options.caption ? kWsCaption : 0);
  params.entries = options.entries;
  // Without a rectangle in the options, the window covers the whole screen.
  params.rect = options.rect ? *options.rect
                           : Rect{0, 0, windows_.GetSystemMetrics(kSmCxScreen),
                                  windows_.GetSystemMetrics(kSmCyScreen)};
  params.activate = options.activate;
  // The handler captures the pid, not the Process, and looks it up on each message; a pid missing
  // from the table only skips the recording.
  params.handler = [this, pid](Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                             std::intptr_t lParam) -> std::intptr_t {
    {
      std::lock_guard lk(mu_);
      auto it = processes_.find(pid);
      if (it != processes_.end()) it->second->messages.push_back({msg, wParam, lParam});
    }
    if (msg == kWmClose) {
      OnApplicationClose(pid);
      return 0;
    }
    return windows_.DefWindowProc(hwnd, msg, wParam, lParam);
  };
  Hwnd window = windows_.CreateHostedWindow(params);
  std::lock_guard lk(mu_);
  processes_[pid]->window = window;
  return pid;
}

// How a close ends the process depends on exitDelayMs. No value means the process never exits. A
// positive delay sets a deadline, and only once, so repeated closes keep the first one: a delay of
// 500 at NowMs 10,000 gives exitAtMs 10,500. Zero exits at once.
void SimKernel::OnApplicationClose(std::uint32_t pid) {
  {
    std::lock_guard lk(mu_);
    auto it = processes_.find(pid);
    if (it == processes_.end() || it->second->exited) return;
    Process& p = *it->second;
    if (!p.exitDelayMs) return;  // never exits
    if (*p.exitDelayMs > 0) {
      if (!p.exitAtMs) p.exitAtMs = NowMs() + *p.exitDelayMs;
      // Wakes WaitProcess callers that are waiting for a deadline to appear.
      cv_.notify_all();
      return;
    }
  }
  ExitProcess(pid);
}

// The exited flag turns a second call into a no-op, so the windows are destroyed once; that is
// done after mu_ is released.
void SimKernel::ExitProcess(std::uint32_t pid) {
  {
    std::lock_guard lk(mu_);
    auto it = processes_.find(pid);
    if (it == processes_.end() || it->second->exited) return;
    it->second->exited = true;
    cv_.notify_all();
  }
  windows_.DestroyWindowsOfProcess(pid);
}

// Deadlines are checked only when this runs, which happens from IsProcessRunning, the snapshot,
// OpenProcess and WaitProcess. The pids are collected under the lock and their windows destroyed
// after it.
void SimKernel::ReapExitedApplications() {
  std::vector<std::uint32_t> gone;
  {
    std::lock_guard lk(mu_);
    const std::uint64_t now = NowMs();
    for (auto& [pid, p] : processes_) {
      if (!p->exited && p->exitAtMs && now >= *p->exitAtMs) {
        p->exited = true;
        gone.push_back(pid);
      }
    }
    if (!gone.empty()) cv_.notify_all();
  }
  for (std::uint32_t pid : gone) windows_.DestroyWindowsOfProcess(pid);
}

// Only simulated applications can be terminated; the program's own processes and unknown or exited
// pids give false.
bool SimKernel::TerminateApplication(std::uint32_t processId) {
  {
    std::lock_guard lk(mu_);
    auto it = processes_.find(processId);
    if (it == processes_.end() || it->second->exited || it->second->program) return false;
  }
  ExitProcess(processId);
  return true;
}

bool SimKernel::IsProcessRunning(std::uint32_t processId) {
  ReapExitedApplications();
  std::lock_guard lk(mu_);
  auto it = processes_.find(processId);
  return it != processes_.end() && !it->second->exited;
}

Hwnd SimKernel::ApplicationWindow(std::uint32_t processId) {
  std::lock_guard lk(mu_);
  auto it = processes_.find(processId);
  return it == processes_.end() ? nullptr : it->second->window;
}

std::vector<ApplicationMessage> SimKernel::ApplicationMessages(std::uint32_t processId) {
  std::lock_guard lk(mu_);
  auto it = processes_.find(processId);
  return it == processes_.end() ? std::vector<ApplicationMessage>{} : it->second->messages;
}

// The menu is an application with exit delay 0, so a close on it exits at once. Any earlier menu
// is closed first, so systemMenuPid_ holds a single pid.
std::uint32_t SimKernel::OpenSystemMenu(const WString& title,
                                       const std::vector<WString>& entries) {
  CloseSystemMenu();
  ApplicationOptions options;
  options.className = u"SysMenu";
  options.activate = true;
  options.caption = true;
  options.entries = entries;
  const std::uint32_t pid = StartApplication(u"SysMenu.exe", title, 0, options);
  std::lock_guard lk(mu_);
  systemMenuPid_ = pid;
  return pid;
}

// The id is cleared under the lock and the exit runs outside it.
void SimKernel::CloseSystemMenu() {
  std::uint32_t pid;
  {
    std::lock_guard lk(mu_);
    pid = systemMenuPid_;
    systemMenuPid_ = 0;
  }
  if (pid) ExitProcess(pid);
}

// Only process snapshots are accepted, and processId is not used. The copy of threads_ is taken
// under mu_; each thread's own mutex is then taken with mu_ released, and every unfinished thread
// adds one to its process's threadCount, which starts at 1.
Handle SimKernel::CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) {
  if (!(flags & kTh32csSnapProcess)) {
    SetLastError(kErrorInvalidParameter);
    return InvalidHandle();
  }
  ReapExitedApplications();
  auto object = std::make_shared<KernelObject>();
  object->kind = KernelObject::Kind::Snapshot;
  std::vector<std::shared_ptr<kdetail::ThreadShared>> threads;
  {
    std::lock_guard lk(mu_);
    threads = threads_;
    for (const auto& [pid, p] : processes_) {
      if (p->exited) continue;
      ProcessEntry32 e;
      e.processId = pid;
      e.parentProcessId = p->parent;
      e.threadCount = 1;
      // The name is cut to kMaxPath-1 characters, leaving room for the terminator.
      const std::size_t n = std::min(p->exe.size(), kMaxPath - 1);
      std::copy_n(p->exe.data(), n, e.exeFile);
      e.exeFile[n] = u'\0';
      object->entries.push_back(e);
    }
  }
  for (auto& t : threads) {
    std::lock_guard l(t->m);
    if (t->finished) continue;
    for (auto& e : object->entries) {
      if (e.processId == t->pid) ++e.threadCount;
    }
  }
  return AddHandle(std::move(object));
}

// Each call resets the cursor to the first entry.
bool SimKernel::Process32First(Handle snapshot, ProcessEntry32* entry) {
  auto object = FindHandle(snapshot);
  if (!object || object->kind != KernelObject::Kind::Snapshot) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (!entry || entry->size < sizeof(ProcessEntry32)) {
    SetLastError(24);  // the structure's size field was not set
    return false;
  }
  std::lock_guard lk(mu_);
  object->next = 0;
  if (object->entries.empty()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  // The whole entry is copied over, so the caller's size field is saved and put back.
  const std::uint32_t size = entry->size;
  *entry = object->entries[object->next++];
  entry->size = size;
  return true;
}

bool SimKernel::Process32Next(Handle snapshot, ProcessEntry32* entry) {
  auto object = FindHandle(snapshot);
  if (!object || object->kind != KernelObject::Kind::Snapshot) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (!entry || entry->size < sizeof(ProcessEntry32)) {
    SetLastError(24);
    return false;
  }
  std::unique_lock lk(mu_);
  // Once the cursor has passed the last entry, the call reports no more files.
  if (object->next >= object->entries.size()) {
    lk.unlock();
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  const std::uint32_t size = entry->size;
  *entry = object->entries[object->next++];
  entry->size = size;
  return true;
}

// The kind check limits this to snapshot handles; other handles fail with kErrorInvalidHandle.
bool SimKernel::CloseToolhelp32Snapshot(Handle snapshot) {
  auto object = FindHandle(snapshot);
  if (!object || object->kind != KernelObject::Kind::Snapshot) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return CloseHandle(snapshot);
}

// The access and inherit arguments are ignored; the handle only records the pid. Failure returns
// nullptr here, not InvalidHandle.
Handle SimKernel::OpenProcess(std::uint32_t access, bool inherit, std::uint32_t processId) {
  ReapExitedApplications();
  {
    std::lock_guard lk(mu_);
    auto it = processes_.find(processId);
    if (it == processes_.end() || it->second->exited) {
      // No running process has that id.
      processId = 0;
    }
  }
  if (!processId) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  auto object = std::make_shared<KernelObject>();
  object->kind = KernelObject::Kind::Process;
  object->pid = processId;
  return AddHandle(std::move(object));
}

// An unknown or exited pid returns kWaitObject0 at once. Without a deadline, an infinite wait
// sleeps until the process exits or gets a deadline, then loops; a finite wait times out. When the
// deadline is further away than ms, the wait times out too. Otherwise the loop waits out the
// remainder and comes round again. Example: exitAt 10,500, now 10,200, ms 1000: remaining 300 is
// at most 1000, so it waits 300, the clock makes up any shortfall, and the next pass reaps the
// process and returns kWaitObject0.
std::uint32_t SimKernel::WaitProcess(std::uint32_t pid, std::uint32_t ms) {
  for (;;) {
    ReapExitedApplications();
    std::unique_lock lk(mu_);
    auto it = processes_.find(pid);
    if (it == processes_.end() || it->second->exited) return kWaitObject0;
    Process& p = *it->second;
    auto exited = [&] { return p.exited; };
    if (!p.exitAtMs) {
      // Ends only when terminated (or asked to close while we wait).
      if (ms == kInfinite) {
        cv_.wait(lk, [&] { return p.exited || p.exitAtMs.has_value(); });
        continue;
      }
      // ms 0 only polls: the wait is skipped and the timeout reported.
      if (ms > 0 && cv_.wait_for(lk, clock_.RealDuration(ms), exited)) return kWaitObject0;
      lk.unlock();
      clock_.AfterTimedOutWait(ms);
      return kWaitTimeout;
    }
    const std::uint64_t exitAt = *p.exitAtMs;
    const std::uint64_t now = NowMs();
    const std::uint64_t remaining = exitAt > now ? exitAt - now : 0;
    if (ms != kInfinite && remaining > ms) {
      if (ms > 0 && cv_.wait_for(lk, clock_.RealDuration(ms), exited)) return kWaitObject0;
      lk.unlock();
      clock_.AfterTimedOutWait(ms);
      return kWaitTimeout;
    }
    // The process exits within the wait: let its exit time come.
    if (remaining > 0) {
      const auto r = static_cast<std::uint32_t>(remaining);
      if (cv_.wait_for(lk, clock_.RealDuration(r), exited)) return kWaitObject0;
      lk.unlock();
      const std::uint64_t later = NowMs();
      // Only the part still short of exitAt is passed to the clock, so the next pass finds the
      // deadline reached.
      if (later < exitAt) clock_.AfterTimedOutWait(static_cast<std::uint32_t>(exitAt - later));
    }
  }
}

}  // namespace pd::sim
