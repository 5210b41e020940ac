#include "host/probe_client.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace pd::sim::frontend {
namespace {

namespace fs = std::filesystem;

// A stand-in for probe.exe: it answers every request once `ready` exists when it starts, and
// reads without ever answering otherwise (a probe stuck on a program that does not respond).
ChildSpec FakeProbe(const fs::path& ready) {
  ChildSpec spec;
  spec.argv = {"sh", "-c",
               "if [ -e '" + ready.string() +
                   "' ]; then while read line; do echo '{\"ok\":true}'; done; "
                   "else cat >/dev/null; fi"};
  spec.pipeStdin = true;
  spec.pipeStdout = true;
  return spec;
}

TEST(ProbeClientTest, AProbeThatAnsweredTooLateIsReplacedAtTheNextRequest) {
  const fs::path dir = fs::temp_directory_path() / ("pd-probe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ready = dir / "ready";
  ProbeClient probe;
  std::string error;
  ASSERT_TRUE(probe.Start(FakeProbe(ready), &error)) << error;

  EXPECT_FALSE(probe.Request({{"op", "screen"}}, std::chrono::milliseconds(100)));
  std::ofstream(ready).put('\n');
  // The stuck probe is not asked again: a new one answers.
  const auto answer = probe.Request({{"op", "screen"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->value("ok", false));
  EXPECT_TRUE(probe.Request({{"op", "screen"}}));

  probe.Stop();
  EXPECT_FALSE(probe.Request({{"op", "screen"}})) << "a stopped probe is not started again";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pd::sim::frontend
