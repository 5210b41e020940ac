// The named mutex: a second creation of a name reports "already exists" while any handle to
// it is open, in one kernel, across kernels on the same terminal root, and across host
// processes; names cannot leave the lock folder.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/text.h"
#include "window/named_mutex.h"
#include "window/sim_kernel.h"
#include "window_test_support.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

namespace fs = std::filesystem;

// Each call gives a new folder under the temp directory, named by process id and a counter, so
// tests and processes never share a root; the fixture destructor removes it.
fs::path NewRoot() {
  static std::atomic<int> counter{0};
  fs::path p = fs::temp_directory_path() /
               ("pd_window_mutex_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  fs::create_directories(p);
  return p;
}

// Unique names, as the host-process registry is shared by every test of this binary.
WString UniqueName(const char* base) {
  static std::atomic<int> counter{0};
  return FromUtf8(std::string(base) + "_" + std::to_string(::getpid()) + "_" +
                  std::to_string(counter++));
}

class MutexTest : public ::testing::Test {
 protected:
  // The error_code overload keeps a failed removal from throwing in the destructor.
  ~MutexTest() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  ManualClock clock;
  SimWindowSystem ws{clock};
  fs::path root = NewRoot();
};

// Whether the second creation uses another kernel, and whether the kernels get the test root or an
// empty path.
struct Layout {
  const char* name;
  bool secondKernel;
  bool withRoot;
};

class MutexLayoutTest : public MutexTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(MutexLayoutTest, ANameExistsWhileAnyHandleToItIsOpen) {
  const Layout& c = GetParam();
  const fs::path r = c.withRoot ? root : fs::path();
  SimKernel first(clock, ws, r);
  SimKernel secondKernel(clock, ws, r);
  // Without secondKernel, both handles come from the same kernel.
  SimKernel& second = c.secondKernel ? secondKernel : first;
  const WString name = UniqueName("VtouztUppw");

  // Trace: a succeeds; b reports already-exists; closing b does not free the name while a is open;
  // once a and c2 are closed, d succeeds again.
  Handle a = first.CreateMutex(nullptr, false, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(first.GetLastError(), kErrorSuccess);
  Handle b = second.CreateMutex(nullptr, false, name.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(second.GetLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(second.CloseHandle(b));
  Handle c2 = second.CreateMutex(nullptr, false, name.c_str());
  EXPECT_EQ(second.GetLastError(), kErrorAlreadyExists);  // the first handle is still open
  EXPECT_TRUE(first.CloseHandle(a));
  EXPECT_TRUE(second.CloseHandle(c2));
  Handle d = first.CreateMutex(nullptr, false, name.c_str());
  EXPECT_EQ(first.GetLastError(), kErrorSuccess);  // gone with its last handle
  first.CloseHandle(d);
  // Other names are not affected.
  Handle e = second.CreateMutex(nullptr, false, (name + u"x").c_str());
  EXPECT_EQ(second.GetLastError(), kErrorSuccess);
  second.CloseHandle(e);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MutexLayoutTest,
                         ::testing::Values(Layout{"OneKernel", false, true},
                                           Layout{"TwoKernelsSameRoot", true, true},
                                           Layout{"TwoKernelsNoRoot", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MutexTest, NamesStayInsideTheLockFolder) {
  SimKernel kernel(clock, ws, root);
  // A name made of dots and both separators; the lock file must still land directly in
  // root/.sim/mutex, with ".guard" files left out of the count.
  const WString name = u"..\\../evil/.x";
  Handle h = kernel.CreateMutex(nullptr, false, name.c_str());
  ASSERT_NE(h, nullptr);
  int locks = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().filename() == ".guard") continue;
    ++locks;
    EXPECT_EQ(entry.path().parent_path(), root / ".sim" / "mutex");
  }
  EXPECT_EQ(locks, 1);
  // Encoded names contain no dots or separators, stay within 200 characters even for 301-character
  // names while still telling them apart, and keep case.
  const std::string encoded = kdetail::NamedMutexTable::EncodeName(name);
  EXPECT_EQ(encoded.find_first_of("./\\"), std::string::npos);
  const std::string longA = kdetail::NamedMutexTable::EncodeName(WString(300, u'a') + u"1");
  const std::string longB = kdetail::NamedMutexTable::EncodeName(WString(300, u'a') + u"2");
  EXPECT_LE(longA.size(), 200u);
  EXPECT_NE(longA, longB);
  EXPECT_NE(kdetail::NamedMutexTable::EncodeName(u"Name"),
            kdetail::NamedMutexTable::EncodeName(u"name"));
  kernel.CloseHandle(h);
}

TEST_F(MutexTest, OwnershipIsTakenByWaitingAndGivenBackByRelease) {
  SimKernel kernel(clock, ws, root);
  // Created owned; another thread's 50 ms wait times out, the owner's second wait succeeds and
  // counts twice, so two releases succeed and a third fails, after which another thread acquires
  // it.
  Handle m = kernel.CreateMutex(nullptr, true, UniqueName("owned").c_str());
  std::uint32_t other = 0;
  std::thread([&] { other = kernel.WaitForSingleObject(m, 50); }).join();
  EXPECT_EQ(other, kWaitTimeout);
  EXPECT_EQ(kernel.WaitForSingleObject(m, 0), kWaitObject0);  // recursive for its owner
  EXPECT_TRUE(kernel.ReleaseMutex(m));
  EXPECT_TRUE(kernel.ReleaseMutex(m));
  EXPECT_FALSE(kernel.ReleaseMutex(m));
  std::thread([&] { other = kernel.WaitForSingleObject(m, 50); }).join();
  EXPECT_EQ(other, kWaitObject0);
  kernel.CloseHandle(m);
}

// Runs the probe through the shell with single-quoted arguments and returns its first output line,
// the last error, with line ends stripped; with keep, the pipe stays open so the probe holds the
// mutex until the hold file appears, and the caller must pclose it.
std::string RunProbe(const fs::path& root, const std::string& name, const std::string& hold,
                     FILE** keep = nullptr) {
  std::string cmd = std::string(PD_MUTEX_PROBE) + " '" + root.string() + "' '" + name + "'";
  if (!hold.empty()) cmd += " '" + hold + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char line[32] = {};
  if (!std::fgets(line, sizeof line, p)) line[0] = '\0';
  if (keep) {
    *keep = p;
  } else {
    ::pclose(p);
  }
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The probe prints 183 while this kernel holds the name and 0 once it is closed; then the probe
// holds it and this kernel sees already-exists.
TEST_F(MutexTest, AnotherHostProcessOnTheSameRootSeesTheName) {
  SimKernel kernel(clock, ws, root);
  const std::string name = "VtouztUppw_2717076267";
  Handle h = kernel.CreateMutex(nullptr, false, FromUtf8(name).c_str());
  ASSERT_EQ(kernel.GetLastError(), kErrorSuccess);
  EXPECT_EQ(RunProbe(root, name, ""), "183");
  kernel.CloseHandle(h);
  EXPECT_EQ(RunProbe(root, name, ""), "0");
  // And the other way round: held by the other process.
  FILE* holder = nullptr;
  const fs::path release = root / "release";
  ASSERT_EQ(RunProbe(root, name, release.string(), &holder), "0");
  h = kernel.CreateMutex(nullptr, false, FromUtf8(name).c_str());
  EXPECT_EQ(kernel.GetLastError(), kErrorAlreadyExists);
  kernel.CloseHandle(h);
  { std::FILE* f = std::fopen(release.c_str(), "w"); if (f) std::fclose(f); }
  ::pclose(holder);
  h = kernel.CreateMutex(nullptr, false, FromUtf8(name).c_str());
  EXPECT_EQ(kernel.GetLastError(), kErrorSuccess);
  kernel.CloseHandle(h);
}

}  // namespace
}  // namespace pd::testing
