// The simulated terminal's kernel: threads (real host threads), waitable handles, the named
// mutex, a process table with simulated applications, toolhelp snapshots and the shell.
//
// Construct the SimWindowSystem first and destroy it last: the kernel shares its thread
// table and puts the windows of simulated applications into it. The destructor waits for
// every thread created with CreateThread to end (suspended ones end without running).
//
// Time. Waits with a time-out block in real time for at most clock.RealDuration(ms); when
// they time out, clock.AfterTimedOutWait(ms) is called (a ManualClock then advances, so
// time-outs cost no real time). Simulated applications exit at a simulated time: a wait on
// such a process returns signaled when its exit time falls within the time-out (a manual
// clock is advanced to that time) and times out otherwise.
//
// Named mutexes. With a terminal root folder, a name is a lock file
// <root>/.sim/mutex/<encoded name>.lock held (flock) while a handle to it exists, so
// CreateMutex sees names created by other kernels on the same root, in this host process
// or in others. Without a root, names are shared by the kernels of this host process only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "window/sim_window_system.h"

namespace pd::sim {

namespace kdetail {
struct KernelObject;
struct ThreadShared;
struct Process;
class NamedMutexTable;
}  // namespace kdetail

struct ShellExecuteRecord {
  std::uint32_t mask = 0;
  Hwnd hwnd = nullptr;
  WString verb;
  WString file;
  WString parameters;
  WString directory;
  int show = 0;
};

// A message a simulated application's window received.
struct ApplicationMessage {
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

struct ApplicationOptions {
  WString className = u"SimApplication";
  bool visible = true;
  bool activate = false;       // take the foreground when started
  std::optional<Rect> rect;    // default: the whole screen
  bool caption = false;        // a title bar showing the window's title
  std::vector<WString> entries;  // lines of text shown in the window, top to bottom
};

class SimKernel final : public IKernel {
 public:
  // `terminalRoot`: the simulated terminal's root folder (may be empty, see above).
  SimKernel(SimClock& clock, SimWindowSystem& windows, std::filesystem::path terminalRoot = {});
  ~SimKernel() override;
  SimKernel(const SimKernel&) = delete;
  SimKernel& operator=(const SimKernel&) = delete;

  // -- IKernel --
  Handle CreateThread(ThreadProc proc, void* param, bool suspended,
                      std::uint32_t* threadId) override;
  std::uint32_t ResumeThread(Handle thread) override;
  std::uint32_t GetCurrentThreadId() override;
  std::uint32_t GetCurrentProcessId() override;
  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
  bool CloseHandle(Handle handle) override;
  Handle CreateMutex(const void* security, bool initialOwner, const WChar* name) override;
  std::uint32_t GetLastError() override;
  void SetLastError(std::uint32_t error) override;
  Handle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) override;
  bool Process32First(Handle snapshot, ProcessEntry32* entry) override;
  bool Process32Next(Handle snapshot, ProcessEntry32* entry) override;
  bool CloseToolhelp32Snapshot(Handle snapshot) override;
  Handle OpenProcess(std::uint32_t access, bool inherit, std::uint32_t processId) override;
  bool ShellExecuteEx(ShellExecuteInfo* info) override;

  // -- Simulator API --
  // Releases a mutex the calling thread owns (the platform's ReleaseMutex).
  bool ReleaseMutex(Handle mutex);

  // Registers the program as a process ("ParcelDock.exe"); `pid` 0 picks one. The first
  // registered program becomes the process of threads that were never bound to another.
  std::uint32_t RegisterProgramProcess(const WString& exeName, std::uint32_t pid = 0);
  // Makes the calling thread (and the threads it creates) belong to process `pid`.
  void BindCurrentThread(std::uint32_t pid);

  // Starts a simulated application: a process with one top-level window titled
  // `windowTitle`. Asked to close (WM_CLOSE), it exits `exitDelayMs` of simulated time
  // later; with no delay it never exits. Returns its process id.
  std::uint32_t StartApplication(const WString& exeName, const WString& windowTitle,
                                 std::optional<std::uint32_t> exitDelayMs,
                                 const ApplicationOptions& options = {});
  // Ends a process at once (its windows disappear, waits on it are signaled).
  bool TerminateApplication(std::uint32_t processId);
  bool IsProcessRunning(std::uint32_t processId);
  Hwnd ApplicationWindow(std::uint32_t processId);
  // Every message the process's window has received, in order.
  std::vector<ApplicationMessage> ApplicationMessages(std::uint32_t processId);
  // Retires applications whose exit time has passed (also done before every process query).
  void ReapExitedApplications();

  // The terminal's system-menu program: a process "SysMenu.exe" whose window has `title`
  // (the title of the terminal's language) in its title bar, lists `entries` and takes the
  // foreground.
  std::uint32_t OpenSystemMenu(const WString& title, const std::vector<WString>& entries = {});
  void CloseSystemMenu();

  // Every ShellExecuteEx call, in order. The verb "explore" opens a top-level window of
  // class "Explorer" (process explorer.exe) titled with the path a little later, from a
  // thread of its own as another process would (not inside ShellExecuteEx): after
  // clock.RealDuration(kExploreDelayMs) of real time.
  static constexpr std::uint32_t kExploreDelayMs = 300;
  std::vector<ShellExecuteRecord> ShellExecuteCalls();
  // The next ShellExecuteEx fails with `error` (last error) and instApp 2.
  void FailNextShellExecute(std::uint32_t error);
  std::uint32_t ExplorerProcessId() const { return explorerPid_; }

  // Handles currently open (threads, processes, mutexes, snapshots).
  std::size_t OpenHandleCount();

 private:
  Handle AddHandle(std::shared_ptr<kdetail::KernelObject> object);
  std::shared_ptr<kdetail::KernelObject> FindHandle(Handle handle);
  std::uint32_t NewPidLocked();
  std::uint32_t WaitThread(kdetail::ThreadShared& thread, std::uint32_t ms);
  std::uint32_t WaitProcess(std::uint32_t pid, std::uint32_t ms);
  std::uint32_t WaitMutex(const std::shared_ptr<kdetail::KernelObject>& object, std::uint32_t ms);
  void OnApplicationClose(std::uint32_t pid);
  void ExitProcess(std::uint32_t pid);
  std::uint64_t NowMs();

  SimClock& clock_;
  SimWindowSystem& windows_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uintptr_t, std::shared_ptr<kdetail::KernelObject>> handles_;
  std::uintptr_t nextHandle_ = 0x104;
  std::map<std::uint32_t, std::unique_ptr<kdetail::Process>> processes_;
  std::uint32_t nextPid_ = 0x1000;
  std::uint32_t explorerPid_ = 0;
  std::uint32_t systemMenuPid_ = 0;
  std::vector<std::shared_ptr<kdetail::ThreadShared>> threads_;
  std::unique_ptr<kdetail::NamedMutexTable> mutexes_;
  std::vector<ShellExecuteRecord> shellCalls_;
  // Threads that open explorer windows; `closing_` tells them to give up.
  std::vector<std::thread> openers_;
  bool closing_ = false;
  std::optional<std::uint32_t> shellFailure_;
};

}  // namespace pd::sim
