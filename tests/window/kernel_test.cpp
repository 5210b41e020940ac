// Kernel: threads and their handles, waits in simulated time, processes and simulated
// applications, the system menu, the shell.
#include <atomic>
#include <future>

#include "base/text.h"
#include "window/sim_kernel.h"
#include "window_test_support.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

// Shared by the test and one worker thread. The fields the worker writes and the test reads are
// atomic.
struct ThreadData {
  // When valid, the worker blocks on it after recording its ids, so a test can keep the thread
  // running until it sets the promise.
  std::shared_future<void> gate;
  std::atomic<int> ran{0};
  std::atomic<std::uint32_t> tid{0};
  std::atomic<std::uint32_t> pid{0};
  SimKernel* kernel = nullptr;
  SimWindowSystem* ws = nullptr;
  std::atomic<Hwnd> window{nullptr};
};

// Records the thread and process ids the kernel reports from inside the new thread. It then waits
// on the gate if one is set, counts its run and returns exit code 5.
std::uint32_t Worker(void* p) {
  auto* d = static_cast<ThreadData*>(p);
  d->tid = d->kernel->GetCurrentThreadId();
  d->pid = d->kernel->GetCurrentProcessId();
  if (d->gate.valid()) d->gate.wait();
  ++d->ran;
  return 5;
}

// Creates a hidden popup on the new thread and returns at once, so the test can see what becomes
// of a window whose thread has ended.
std::uint32_t WindowMaker(void* p) {
  auto* d = static_cast<ThreadData*>(p);
  d->window = d->ws->CreateWindowEx(0, kClassButton, u"", kWsPopup, 0, 0, 1, 1, nullptr, 0,
                                    nullptr);
  return 0;
}

class KernelTest : public ::testing::Test {
 protected:
  // The test's own thread belongs to this process, and threads it creates report the same id.
  KernelTest() { program = kernel.RegisterProgramProcess(u"ParcelDock.exe"); }

  ManualClock clock;
  SimWindowSystem ws{clock};
  // ws and kernel take clock, and kernel also takes ws. This declaration order builds each object
  // before its users and destroys the users first.
  SimKernel kernel{clock, ws};
  std::uint32_t program = 0;
};

TEST_F(KernelTest, SuspendedThreadRunsAfterResumeAndItsHandleIsSignaledAtItsEnd) {
  ThreadData d;
  d.kernel = &kernel;
  std::uint32_t tid = 0;
  Handle h = kernel.CreateThread(Worker, &d, true, &tid);
  ASSERT_NE(h, nullptr);
  // The thread was created suspended: a zero wait times out at once and the worker has not run.
  EXPECT_EQ(kernel.WaitForSingleObject(h, 0), kWaitTimeout);
  EXPECT_EQ(d.ran.load(), 0);
  // ResumeThread returns the suspend count from before the call, which is 1 for a thread created
  // suspended.
  EXPECT_EQ(kernel.ResumeThread(h), 1u);
  EXPECT_EQ(kernel.WaitForSingleObject(h, kInfinite), kWaitObject0);
  EXPECT_EQ(d.ran.load(), 1);
  EXPECT_EQ(d.tid.load(), tid);
  EXPECT_NE(tid, kernel.GetCurrentThreadId());
  EXPECT_EQ(d.pid.load(), program);  // threads belong to their creator's process
  // An ended thread's handle stays signaled for any later wait.
  EXPECT_EQ(kernel.WaitForSingleObject(h, 10), kWaitObject0);
  EXPECT_TRUE(kernel.CloseHandle(h));
  // A closed handle is invalid: a wait on it fails with an invalid-handle error, and closing it
  // again fails.
  EXPECT_EQ(kernel.WaitForSingleObject(h, 0), kWaitFailed);
  EXPECT_EQ(kernel.GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(kernel.CloseHandle(h));
}

TEST_F(KernelTest, TimedOutWaitsCostSimulatedTime) {
  std::promise<void> gate;
  ThreadData d;
  d.kernel = &kernel;
  d.gate = gate.get_future().share();
  Handle h = kernel.CreateThread(Worker, &d, false, nullptr);
  const auto before = clock.ElapsedMs();
  // The worker is held at the gate, so the wait runs its full 2000 ms of simulated time and the
  // clock advances by exactly that.
  EXPECT_EQ(kernel.WaitForSingleObject(h, 2000), kWaitTimeout);
  EXPECT_EQ(clock.ElapsedMs() - before, 2000u);
  gate.set_value();
  EXPECT_EQ(kernel.WaitForSingleObject(h, kInfinite), kWaitObject0);
  kernel.CloseHandle(h);
}

TEST_F(KernelTest, AThreadHandleMayBeClosedWhileTheThreadRuns) {
  std::promise<void> gate;
  ThreadData d;
  d.kernel = &kernel;
  d.gate = gate.get_future().share();
  const std::size_t open = kernel.OpenHandleCount();
  Handle h = kernel.CreateThread(Worker, &d, false, nullptr);
  // Closing the handle returns the open count to its earlier value. The thread keeps running and
  // finishes once the gate opens.
  EXPECT_TRUE(kernel.CloseHandle(h));
  EXPECT_EQ(kernel.OpenHandleCount(), open);
  gate.set_value();
  ASSERT_TRUE(Eventually([&] { return d.ran.load() == 1; }));
}

TEST_F(KernelTest, AThreadsWindowsEndWithIt) {
  ThreadData d;
  d.ws = &ws;
  Handle h = kernel.CreateThread(WindowMaker, &d, false, nullptr);
  ASSERT_EQ(kernel.WaitForSingleObject(h, kInfinite), kWaitObject0);
  ASSERT_NE(d.window.load(), nullptr);
  // The thread has ended, so its window no longer exists, although its handle is still open.
  EXPECT_FALSE(ws.IsWindow(d.window));
  kernel.CloseHandle(h);
}

std::vector<WString> SnapshotNames(SimKernel& k) {
  std::vector<WString> names;
  Handle s = k.CreateToolhelp32Snapshot(kTh32csSnapProcess, 0);
  ProcessEntry32 e;
  // Ends when Process32Next fails, which must leave no-more-files as the last error.
  for (bool ok = k.Process32First(s, &e); ok; ok = k.Process32Next(s, &e)) names.push_back(e.exeFile);
  EXPECT_EQ(k.GetLastError(), kErrorNoMoreFiles);
  k.CloseToolhelp32Snapshot(s);
  return names;
}

TEST_F(KernelTest, SnapshotListsSystemProgramAndApplications) {
  EXPECT_EQ(kernel.GetCurrentProcessId(), program);
  kernel.StartApplication(u"BootApp.exe", u"Boot", 500);
  const auto names = SnapshotNames(kernel);
  for (const WChar* n : {u"NK.EXE", u"explorer.exe", u"ParcelDock.exe", u"BootApp.exe"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), WString(n)), names.end()) << ToUtf8(n);
  }
  Handle s = kernel.CreateToolhelp32Snapshot(kTh32csSnapProcess, 0);
  ProcessEntry32 e;
  e.size = 0;
  EXPECT_FALSE(kernel.Process32First(s, &e));  // the size field must be set
  EXPECT_TRUE(kernel.CloseToolhelp32Snapshot(s));
  // Once the snapshot is closed, its handle no longer works.
  EXPECT_FALSE(kernel.Process32First(s, &e));
}

struct ExitCase {
  const char* name;
  // nullopt means the application never exits on WM_CLOSE.
  std::optional<std::uint32_t> delay;
  int timeouts;          // 100 ms waits that time out before the process is seen ending
  std::uint64_t elapsed; // simulated milliseconds spent waiting
};

class ApplicationExitTest : public KernelTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ApplicationExitTest, AskedToCloseItExitsAfterItsDelay) {
  const ExitCase& c = GetParam();
  // Returns the new process id and shows a window, owned by that process, titled by the second
  // argument.
  const std::uint32_t pid = kernel.StartApplication(u"Scanner.exe", u"Scanner", c.delay);
  Hwnd w = ws.FindWindow(nullptr, u"Scanner");
  ASSERT_NE(w, nullptr);
  std::uint32_t owner = 0;
  ws.GetWindowThreadProcessId(w, &owner);
  EXPECT_EQ(owner, pid);
  EXPECT_TRUE(ws.IsWindowVisible(w));
  Handle h = kernel.OpenProcess(kSynchronize, false, pid);
  ASSERT_NE(h, nullptr);
  ws.PostMessage(w, kWmClose, 0, 9876);
  const auto messages = kernel.ApplicationMessages(pid);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().message, kWmClose);
  // The lParam 9876 shows the posted message reached the application unchanged.
  EXPECT_EQ(messages.back().lParam, 9876);
  const auto start = clock.ElapsedMs();
  int timeouts = 0;
  std::uint32_t r = kWaitTimeout;
  // At most 10 waits of 100 ms. With a 450 ms delay, the waits ending at 100, 200, 300 and 400
  // time out and the fifth returns at the exit at 450: 4 timeouts, 450 ms. With no exit, all 10
  // time out, for 1000 ms.
  for (int i = 0; i < 10 && r == kWaitTimeout; ++i) {
    r = kernel.WaitForSingleObject(h, 100);
    if (r == kWaitTimeout) ++timeouts;
  }
  EXPECT_EQ(timeouts, c.timeouts);
  EXPECT_EQ(clock.ElapsedMs() - start, c.elapsed);
  const bool exits = c.delay.has_value();
  EXPECT_EQ(r, exits ? kWaitObject0 : kWaitTimeout);
  // An exited application loses its window, its running state and its snapshot entry; one that
  // never exits keeps all three.
  EXPECT_EQ(ws.FindWindow(nullptr, u"Scanner") == nullptr, exits);
  EXPECT_EQ(kernel.IsProcessRunning(pid), !exits);
  const auto names = SnapshotNames(kernel);
  EXPECT_EQ(std::find(names.begin(), names.end(), WString(u"Scanner.exe")) == names.end(), exits);
  kernel.CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Delays, ApplicationExitTest,
                         ::testing::Values(ExitCase{"Immediately", 0, 0, 0},
                                           ExitCase{"After450ms", 450, 4, 450},
                                           ExitCase{"Never", std::nullopt, 10, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, ApplicationWindowsAreFoundInTheZOrderWalk) {
  const std::uint32_t pid = kernel.StartApplication(u"A.exe", u"A", std::nullopt);
  ApplicationOptions hidden;
  hidden.visible = false;
  kernel.StartApplication(u"B.exe", u"B", std::nullopt, hidden);
  int visibleOfA = 0;
  int total = 0;
  // Walks top-level windows in z order: the desktop's first child, then each next sibling.
  for (Hwnd w = ws.GetWindow(ws.GetDesktopWindow(), kGwChild); w; w = ws.GetWindow(w, kGwHwndNext)) {
    std::uint32_t p = 0;
    ws.GetWindowThreadProcessId(w, &p);
    ++total;
    if (p == pid && ws.IsWindowVisible(w)) ++visibleOfA;
  }
  // Only the two applications' windows exist here; B's hidden window counts toward total but not
  // as visible.
  EXPECT_EQ(total, 2);
  EXPECT_EQ(visibleOfA, 1);
  EXPECT_TRUE(kernel.TerminateApplication(pid));
  EXPECT_EQ(ws.FindWindow(nullptr, u"A"), nullptr);
  // A terminated process can no longer be opened.
  EXPECT_EQ(kernel.OpenProcess(kSynchronize, false, pid), nullptr);
}

TEST_F(KernelTest, SystemMenuComesToTheFrontAndCanBeClosed) {
  Hwnd mine = ws.CreateWindowEx(0, kClassButton, u"", kWsPopup | kWsVisible, 0, 0, 10, 10,
                                nullptr, 0, nullptr);
  ASSERT_EQ(ws.GetForegroundWindow(), mine);
  // The menu takes the foreground from the test's window, and closing it gives the foreground
  // back.
  kernel.OpenSystemMenu(u"QX System Menu");
  Hwnd menu = ws.FindWindow(nullptr, u"QX System Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ws.GetForegroundWindow(), menu);
  kernel.CloseSystemMenu();
  EXPECT_EQ(ws.FindWindow(nullptr, u"QX System Menu"), nullptr);
  EXPECT_EQ(ws.GetForegroundWindow(), mine);
}

TEST_F(KernelTest, AThreadLearnsOfActivationAfterAnApplicationEndsOnlyWhenItRetrievesMessages) {
  MessageLog log;
  log.Attach(ws);
  // Declared after log, so it is destroyed first. The window system stops recording into log
  // before log goes away, even when an ASSERT ends the test early.
  struct Detach {
    SimWindowSystem& ws;
    ~Detach() { ws.SetMessageRecorder(nullptr); }
  } detach{ws};
  Hwnd mine = ws.CreateWindowEx(0, kClassButton, u"", kWsPopup | kWsVisible, 0, 0, 10, 10,
                                nullptr, 0, nullptr);
  kernel.OpenSystemMenu(u"QX System Menu");
  ASSERT_NE(ws.GetForegroundWindow(), mine);
  log.Clear();
  kernel.CloseSystemMenu();
  // The foreground changes at once, but the thread gets no activation message until it pumps.
  EXPECT_EQ(ws.GetForegroundWindow(), mine);
  EXPECT_TRUE(log.TakeFor({mine}).empty());
  Pump(ws);
  const auto got = log.TakeFor({mine});
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].message, kWmActivate);
  // wParam 1 marks the window as activated.
  EXPECT_EQ(got[0].wParam, 1u);
}

TEST_F(KernelTest, ShellCallsAreRecordedAndExploreOpensAWindow) {
  // The explorer's delay in real time: long enough that a busy machine (sanitizer runs) still
  // finds no window the moment the call returns.
  clock.SetRealWaitCap(std::chrono::milliseconds(500));
  ShellExecuteInfo info;
  info.mask = kSeeMaskFlagNoUi;
  info.verb = u"explore";
  info.file = u"\\FlashDisk\\QX_FILES\\drv1";
  info.show = kSwShowNormal;
  ASSERT_TRUE(kernel.ShellExecuteEx(&info));
  // By ShellExecuteEx convention, an instApp above 32 means success.
  EXPECT_GT(info.instApp, 32);
  const auto calls = kernel.ShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, u"explore");
  EXPECT_EQ(calls[0].file, u"\\FlashDisk\\QX_FILES\\drv1");
  EXPECT_EQ(calls[0].mask, kSeeMaskFlagNoUi);
  EXPECT_EQ(calls[0].show, kSwShowNormal);
  // The window opens a little later, as another process's window does: not yet when the
  // call returns.
  EXPECT_EQ(ws.FindWindow(kClassExplorer, nullptr), nullptr);
  Hwnd w = nullptr;
  ASSERT_TRUE(Eventually([&] {
    w = ws.FindWindow(kClassExplorer, u"\\FlashDisk\\QX_FILES\\drv1");
    return w != nullptr;
  }));
  EXPECT_EQ(ws.GetForegroundWindow(), w);
  std::uint32_t pid = 0;
  ws.GetWindowThreadProcessId(w, &pid);
  EXPECT_EQ(pid, kernel.ExplorerProcessId());

  // Only the next call fails. It is still recorded, making two calls, and it leaves instApp at 32
  // or below with the given error.
  kernel.FailNextShellExecute(kErrorFileNotFound);
  info.verb = u"open";
  EXPECT_FALSE(kernel.ShellExecuteEx(&info));
  EXPECT_LE(info.instApp, 32);
  EXPECT_EQ(kernel.GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(kernel.ShellExecuteCalls().size(), 2u);
}

}  // namespace
}  // namespace pd::testing
