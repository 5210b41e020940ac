#include "host/child_process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace pd::sim::frontend {
namespace {

// Writes a line to the child and reads what comes back; empty when the child is gone.
std::string Echo(ChildProcess& child, const std::string& line) {
  if (::write(child.stdinFd(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return {};
  }
  std::string back;
  char c = 0;
  while (back.size() < line.size() && ::read(child.stdoutFd(), &c, 1) == 1) back += c;
  return back;
}

ChildSpec Cat() {
  ChildSpec spec;
  spec.argv = {"cat"};
  spec.pipeStdin = true;
  spec.pipeStdout = true;
  return spec;
}

// The terminal's restart starts programs from a thread that ends right afterwards; they must
// outlive it.
TEST(ChildProcessTest, AChildOutlivesTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  pid_t starter = 0;
  std::thread([&] {
    starter = static_cast<pid_t>(::syscall(SYS_gettid));
    std::string error;
    child = ChildProcess::Start(Cat(), &error);
    ASSERT_TRUE(child) << error;
  }).join();
  ASSERT_TRUE(child);
  // Once the thread's task is gone, any signal its end sends has been sent.
  const auto task = std::filesystem::path("/proc/self/task") / std::to_string(starter);
  while (std::filesystem::exists(task)) std::this_thread::yield();

  EXPECT_EQ(Echo(*child, "still here\n"), "still here\n");
  child->CloseStdin();
  EXPECT_EQ(child->Wait(std::chrono::milliseconds(10000)), 0);
}

TEST(ChildProcessTest, AProgramThatCannotRunEndsWith127) {
  ChildSpec spec;
  spec.argv = {"/nonexistent/program"};
  std::string error;
  auto child = ChildProcess::Start(spec, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->Wait(std::chrono::milliseconds(10000)), 127);
}

}  // namespace
}  // namespace pd::sim::frontend
