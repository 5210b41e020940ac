// The kernel port: threads and their handles, the last error per thread, the named mutex,
// the process list and process handles.
#include <algorithm>
#include <string>

#include "port_conformance.h"

namespace pd::testing {
namespace {

// Fixture over PortTest for the kernel cases; it adds only a helper for naming the mutexes, and
// the `kernel` it uses comes from PortTest.
class PortKernelTest : public PortTest {
 protected:
  // A mutex name of this run only (two runs may share a machine).
  WString UniqueName(const char* what) {
    // The process id keeps the name to this run. For example, "mutex" in process 1234 gives
    // "PdConformance.mutex.1234". The widening below copies each char into a WChar, which holds
    // for the ASCII parts used here.
    const std::string s = std::string("PdConformance.") + what + "." +
                          std::to_string(kernel.GetCurrentProcessId());
    return WString(s.begin(), s.end());
  }
};

// State shared between the test thread and GatedWorker. The fields are atomics because the worker
// writes them while the test reads them.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> ran{0};
  std::atomic<std::uint32_t> tid{0};
  std::atomic<std::uint32_t> pid{0};
  IKernel* kernel = nullptr;
};

// Records its own thread and process ids before waiting, so they can be read even while it is
// held. It then polls `open` every 200 microseconds, counts one run and returns 5, an exit code no
// case checks.
std::uint32_t GatedWorker(void* p) {
  auto* g = static_cast<Gate*>(p);
  g->tid = g->kernel->GetCurrentThreadId();
  g->pid = g->kernel->GetCurrentProcessId();
  while (!g->open.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  ++g->ran;
  return 5;
}

// The gate is opened before the thread is created, so the only thing holding the worker back is
// the suspended start.
TEST_F(PortKernelTest, SuspendedThreadRunsAfterResumeAndItsHandleIsSignaledAtItsEnd) {
  Gate g;
  g.kernel = &kernel;
  g.open = true;
  std::uint32_t tid = 0;
  // The true third argument asks for a suspended start, and `tid` receives the new thread's id.
  Handle h = kernel.CreateThread(GatedWorker, &g, true, &tid);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(tid, 0u);
  // A zero timeout only polls: the suspended thread has not finished, so its handle is not yet
  // signaled.
  EXPECT_EQ(kernel.WaitForSingleObject(h, 0), kWaitTimeout);
  EXPECT_EQ(g.ran.load(), 0);
  // A result of 1 shows the thread was suspended exactly once, and resuming it lets it run.
  EXPECT_EQ(kernel.ResumeThread(h), 1u);  // the previous suspend count
  EXPECT_EQ(kernel.WaitForSingleObject(h, kInfinite), kWaitObject0);
  EXPECT_EQ(g.ran.load(), 1);
  EXPECT_EQ(g.tid.load(), tid);
  EXPECT_NE(tid, kernel.GetCurrentThreadId());
  EXPECT_EQ(g.pid.load(), kernel.GetCurrentProcessId());
  EXPECT_EQ(kernel.WaitForSingleObject(h, 0), kWaitObject0);  // stays signaled
  EXPECT_TRUE(kernel.CloseHandle(h));
}

// The gate stays shut until after CloseHandle, so the handle is closed while the worker is still
// in its wait loop. Closing it must not stop the thread.
TEST_F(PortKernelTest, AThreadHandleMayBeClosedWhileTheThreadRuns) {
  Gate g;
  g.kernel = &kernel;
  Handle h = kernel.CreateThread(GatedWorker, &g, false, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(kernel.CloseHandle(h));
  g.open = true;
  ASSERT_TRUE(Eventually([&] { return g.ran.load() == 1; }));
}

// A new thread starts with kErrorSuccess, whatever its creator set, and the error it sets does not
// reach back to the creator.
TEST_F(PortKernelTest, TheLastErrorBelongsToEachThread) {
  kernel.SetLastError(kErrorAccessDenied);
  std::atomic<std::uint32_t> seen{1};
  PortThread t(kernel, [&] {
    seen = kernel.GetLastError();
    kernel.SetLastError(kErrorFileNotFound);
  });
  // Joining before reading `seen` makes sure the worker's write has happened.
  t.Join();
  EXPECT_EQ(seen.load(), kErrorSuccess);
  EXPECT_EQ(kernel.GetLastError(), kErrorAccessDenied);
}

TEST_F(PortKernelTest, ANamedMutexExistsWhileAnyHandleToItIsOpen) {
  const WString name = UniqueName("mutex");
  // Setting a different error first lets the next success check show that CreateMutex set
  // kErrorSuccess itself.
  kernel.SetLastError(kErrorAccessDenied);
  Handle first = kernel.CreateMutex(nullptr, false, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(kernel.GetLastError(), kErrorSuccess);
  // A second create of the same name still returns a handle, to the existing mutex, and reports
  // kErrorAlreadyExists.
  Handle second = kernel.CreateMutex(nullptr, false, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(kernel.GetLastError(), kErrorAlreadyExists);
  // Another thread of the process sees the name too.
  std::atomic<std::uint32_t> error{0};
  PortThread t(kernel, [&] {
    Handle h = kernel.CreateMutex(nullptr, false, name.c_str());
    error = kernel.GetLastError();
    kernel.CloseHandle(h);
  });
  t.Join();
  EXPECT_EQ(error.load(), kErrorAlreadyExists);
  EXPECT_TRUE(kernel.CloseHandle(first));
  // After `first` is closed, `second` keeps the object alive; `third` itself is not checked for
  // null.
  Handle third = kernel.CreateMutex(nullptr, false, name.c_str());
  EXPECT_EQ(kernel.GetLastError(), kErrorAlreadyExists);  // `second` still holds the name
  kernel.CloseHandle(third);
  kernel.CloseHandle(second);
  // All earlier handles, including the worker thread's, are closed, so the name is free and this
  // create makes a new mutex.
  Handle fresh = kernel.CreateMutex(nullptr, false, name.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(kernel.GetLastError(), kErrorSuccess);
  kernel.CloseHandle(fresh);
}

// Creating the mutex owned makes this thread its owner. The owner's zero-timeout wait succeeds
// again, while another thread's times out.
TEST_F(PortKernelTest, AMutexCreatedOwnedIsWaitableByItsOwnerOnly) {
  const WString name = UniqueName("owned");
  Handle m = kernel.CreateMutex(nullptr, true, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kernel.WaitForSingleObject(m, 0), kWaitObject0);  // recursive for the owner
  std::atomic<std::uint32_t> other{0};
  PortThread t(kernel, [&] { other = kernel.WaitForSingleObject(m, 0); });
  t.Join();
  EXPECT_EQ(other.load(), kWaitTimeout);
  kernel.CloseHandle(m);
}

// Returns an empty list if the snapshot fails, checking both the invalid handle and null.
// Otherwise it walks First and then Next until one returns false. The last error must then be
// kErrorNoMoreFiles, which marks the normal end of the list rather than a failure.
std::vector<ProcessEntry32> Processes(IKernel& k) {
  std::vector<ProcessEntry32> out;
  Handle s = k.CreateToolhelp32Snapshot(kTh32csSnapProcess, 0);
  if (s == InvalidHandle() || s == nullptr) return out;
  ProcessEntry32 e;
  for (bool ok = k.Process32First(s, &e); ok; ok = k.Process32Next(s, &e)) out.push_back(e);
  EXPECT_EQ(k.GetLastError(), kErrorNoMoreFiles);
  k.CloseToolhelp32Snapshot(s);
  return out;
}

TEST_F(PortKernelTest, TheProcessListShowsThisProcessByItsExecutableName) {
  const auto list = Processes(kernel);
  // At least two entries: this process and at least one other.
  ASSERT_GE(list.size(), 2u);
  const auto me = std::find_if(list.begin(), list.end(), [&](const ProcessEntry32& e) {
    return e.processId == kernel.GetCurrentProcessId();
  });
  ASSERT_NE(me, list.end());
  // The entry's name must equal the port pair's program name; the simulated pair registers that
  // name for the test process.
  EXPECT_EQ(WString(me->exeFile), ports->ProgramName());
  EXPECT_GE(me->threadCount, 1u);
  // The size field must be set.
  Handle s = kernel.CreateToolhelp32Snapshot(kTh32csSnapProcess, 0);
  ProcessEntry32 e;
  // A zero size field must make Process32First fail.
  e.size = 0;
  EXPECT_FALSE(kernel.Process32First(s, &e));
  EXPECT_TRUE(kernel.CloseToolhelp32Snapshot(s));
}

TEST_F(PortKernelTest, AProcessHandleIsWaitableWhileTheProcessRuns) {
  // The own process is still running, so its handle is not signaled and the zero-timeout wait
  // times out.
  Handle self = kernel.OpenProcess(kSynchronize, false, kernel.GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(kernel.WaitForSingleObject(self, 0), kWaitTimeout);
  EXPECT_TRUE(kernel.CloseHandle(self));
  // A process id that no process has.
  std::uint32_t unused = 0x7FFFFFF0u;
  EXPECT_EQ(kernel.OpenProcess(kSynchronize, false, unused), nullptr);
}

}  // namespace
}  // namespace pd::testing
