// The terminal library DLLs under Wine against the bridge server and the simulated terminal
// library: qxcheck.exe (win32/qxlib) calls every export through the import libraries. Skips
// when Wine or the Windows build is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "bridge/bridge_server.h"
#include "terminal/sim_terminal_library.h"

// The child is spawned with this process's environment, which comes from this POSIX global.
extern char** environ;

namespace pd::bridge {
namespace {

namespace fs = std::filesystem;

// Checks each ':'-separated PATH entry for an executable `program`. An unset PATH finds nothing,
// and an empty entry checks the working directory.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Trailing '\r' is stripped, so output written with CRLF line ends compares equal to the expected
// lines.
std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Prints the name followed by each value after a blank. For example, Format("x", {0, -5}) gives "x
// 0 -5".
std::string Format(const char* name, std::initializer_list<std::int32_t> values) {
  std::string s = name;
  for (auto v : values) s += " " + std::to_string(v);
  return s;
}

// The plain calls qxcheck.exe makes, made here directly, printed the way it prints them.
std::vector<std::string> DirectRun(ITerminalLibrary& l) {
  std::vector<std::string> out;
  std::int32_t a = -5, b = -5, c = -5;
  std::int32_t r = l.qxUSBGetSetting(&a, &b, &c);
  out.push_back(Format("qxUSBGetSetting", {r, a, b, c}));
  out.push_back(Format("qxUSBOpen", {l.qxUSBOpen(3, 1)}));
  a = -5;
  r = l.qxUSBGetConnectStatus(&a);
  out.push_back(Format("qxUSBGetConnectStatus", {r, a}));
  out.push_back(Format("qxWLANOpen", {l.qxWLANOpen()}));
  a = -5;
  r = l.qxWLANGetStatus(&a);
  out.push_back(Format("qxWLANGetStatus", {r, a}));
  out.push_back(Format("qxIsAdapterActive", {l.qxIsAdapterActive(1)}));
  out.push_back(Format("qxWLANClose", {l.qxWLANClose()}));
  out.push_back(Format("qxUSBClose", {l.qxUSBClose()}));
  out.push_back(Format("qxComm2SetDev", {l.qxComm2SetDev(6)}));
  a = -5;
  r = l.qxComm2GetDev(&a);
  out.push_back(Format("qxComm2GetDev", {r, a}));
  // Preset to "old" so the output shows whether the library wrote the buffer at all.
  WChar folder[kMaxPath] = u"old";
  r = l.qxGetDrivePath(1, folder);
  out.push_back(Format("qxGetDrivePath", {r}) + " " + sim::ToUtf8(folder));
  a = b = -5;
  r = l.qxGetStatusBarDisplay(&a, &b);
  out.push_back(Format("qxGetStatusBarDisplay", {r, a, b}));
  a = b = -5;
  r = l.qxGetStatusBarSize(&a, &b);
  out.push_back(Format("qxGetStatusBarSize", {r, a, b}));
  // The non-ASCII file name checks that UTF-16 text crosses the bridge intact. It must reach
  // MaintenanceRequests unchanged.
  r = l.qxIniWriteString(u"Maintenance", u"FileName", u"TA_Package更新.pkx",
                         u"\\FlashDisk\\Windows\\__mainteapi.tmp");
  out.push_back(Format("qxIniWriteString", {r}));
  out.push_back(Format("qxMaintenance", {l.qxMaintenance()}));
  return out;
}

// Each Terminal has its own clock, its own simulated library and its own root directory, so the
// direct run and the served run share no files or state.
class Terminal {
 public:
  explicit Terminal(const fs::path& root) : root_(root) {
    // The directory that qxIniWriteString writes into must exist under the root before the run.
    fs::create_directories(root / "FlashDisk" / "Windows");
  }
  sim::ManualClock clock;
  // Maps a terminal path to the host. Backslashes become slashes and the first character is
  // dropped, so "\\FlashDisk\\Windows\\__mainteapi.tmp" lands in
  // root/FlashDisk/Windows/__mainteapi.tmp.
  sim::SimTerminalLibrary library{clock, [this](std::u16string_view path) {
                                    std::string p = sim::ToUtf8(path);
                                    for (auto& ch : p) ch = ch == '\\' ? '/' : ch;
                                    return std::optional<fs::path>(root_ / p.substr(1));
                                  }};

 private:
  fs::path root_;
};

TEST(WineBridgeTest, EveryExportReachesTheSimulatedLibrary) {
  const fs::path bin = PD_WIN32_DIR;
  if (!OnPath("wine")) GTEST_SKIP() << "wine is not installed";
  if (!fs::exists(bin / "qxcheck.exe") || !fs::exists(bin / "qxUnifyLib.dll")) {
    GTEST_SKIP() << "no Windows build in " << bin << " (scripts/build-win32.sh makes it)";
  }
  // The directory is named after this process id, so concurrent runs do not collide, and it is
  // emptied of anything a previous run left.
  const fs::path work = fs::temp_directory_path() / ("pd-bridge-wine-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const char* sharedPrefix = std::getenv("PD_WINEPREFIX");
  // With PD_WINEPREFIX set, runs reuse one Wine prefix; otherwise each run creates a fresh prefix
  // inside the work directory.
  const fs::path prefix = sharedPrefix ? fs::path(sharedPrefix) : work / "prefix";

  // The same calls are made directly on a separate simulated library, which gives the output lines
  // and the call log that the bridged run must reproduce.
  Terminal expected(work / "expected");
  const std::vector<std::string> directLines = DirectRun(expected.library);

  Terminal terminal(work / "served");
  // The listen qxcheck.exe makes calls its callback and returns 0. Listens are held so the second
  // one is still waiting when the test sends "cancel".
  terminal.library.ScriptListen({.result = 0, .callCallback = true, .during = {}});
  terminal.library.HoldListensForScripts(true);
  BridgeServer server(terminal.library);
  ASSERT_TRUE(server.Start());

  // qxcheck.exe: standard input from a pipe, output to files.
  int input[2];
  // O_CLOEXEC keeps both pipe ends out of the child. dup2 onto descriptor 0 gives the child a read
  // end without that flag, and the parent closes its own copy after the spawn.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  const fs::path out = work / "out.txt", err = work / "err.txt";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // cd puts qxcheck.exe next to its DLLs, PD_QX_BRIDGE gives it the server's address, and exec
  // makes `pid` the Wine process itself rather than the shell.
  const std::string script = "cd '" + bin.string() + "' && WINEPREFIX='" + prefix.string() +
                             "' WINEDEBUG=-all PD_QX_BRIDGE=" + server.Address() +
                             " exec wine qxcheck.exe";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  // Waits for `done` while qxcheck.exe runs; false when it ended first or never got there.
  int status = 0;
  bool exited = false;
  // Polls `done` every 10 ms for up to 120 s and reaps the child without blocking. Once the child
  // is reaped, `status` holds its exit status and later waits return false without calling waitpid
  // again.
  const auto awaitWhileRunning = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (exited || ::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  const auto send = [&](const std::string& line) {
    EXPECT_EQ(::write(input[1], line.data(), line.size()), ssize_t(line.size()));
  };
  // Once the second listen waits in the library, the program may cancel it.
  EXPECT_TRUE(awaitWhileRunning([&] { return terminal.library.ListenersWaiting() == 1; }));
  // The program is told to cancel only once its listen is waiting in the library; sent earlier,
  // the cancel would find nothing to end.
  send("cancel\n");
  // The listening thread has ended: its connection closes, the main thread's four (one per
  // library) stay.
  EXPECT_TRUE(awaitWhileRunning([&] { return server.Connections() == 4; }))
      << server.Connections() << " connections";
  // "end" lets qxcheck.exe finish, and closing the write end gives it end of input as well.
  send("end\n");
  ::close(input[1]);
  // Blocks for the exit only if polling has not already reaped the child, since a second waitpid
  // on a reaped pid would fail.
  if (!exited) {
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  // The server is stopped only after the child is gone, so no call from qxcheck.exe is cut off.
  server.Stop();

  std::vector<std::string> expectedLines = directLines;
  expectedLines.push_back("qxComm2ListenCB 0 callbacks 1 on caller 0");
  expectedLines.push_back("qxComm2Cancel 0 listen -261");
  EXPECT_EQ(Lines(out), expectedLines) << "standard error:\n"
                                       << [&] {
                                            std::ifstream e(err);
                                            return std::string(std::istreambuf_iterator<char>(e), {});
                                          }();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The served log must equal the direct calls followed by two listens and the cancel; listens are
  // logged without their callback argument.
  std::vector<std::string> expectedCalls = expected.library.Calls();
  expectedCalls.insert(expectedCalls.end(),
                       {"qxComm2ListenCB(50, 0)", "qxComm2ListenCB(50, 0)", "qxComm2Cancel()"});
  EXPECT_EQ(terminal.library.Calls(), expectedCalls);
  const auto requests = terminal.library.MaintenanceRequests();
  // Exactly one maintenance request must arrive, carrying the file name from the ini write.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].fileName, u"TA_Package更新.pkx");

  // The error_code overload keeps a failed cleanup from throwing after the checks have run.
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

}  // namespace
}  // namespace pd::bridge
