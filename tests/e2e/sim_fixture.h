// Shared set-up of the end-to-end tests: a temporary terminal root, the real parceldock-sim
// started headless on it, the texts each language shows, and small look-ups in the answers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"

namespace pd::testing {

// Simulated milliseconds per real millisecond. A listen waits at most 50 s of simulated time
// for a host, so pushes must come within 50 s / kPushScale of real time.
inline constexpr int kPushScale = 20;
// For runs that only wait for limits to pass (the 50 s link limit takes half a second).
inline constexpr int kFastScale = 100;

// The texts of the string table the tests look for, in one language.
struct LanguageTexts {
  int language;
  const char* routeLabel;    // 130
  const char* statusLabel;   // 131
  const char* stop;          // 132
  const char* startStandby;  // 133
  const char* frame;         // 134
  const char* routes[3];     // 135 to 137
  const char* stopStandby;   // 138
  const char* onStandby;     // 139
  const char* question;      // 140
  const char* failed;        // 142
  const char* quit;          // 144
};

const LanguageTexts& Japanese();
const LanguageTexts& English();
const LanguageTexts& Chinese();
const LanguageTexts& TextsOf(int language);

// Quotes a text as one word of the headless protocol.
std::string Quote(const std::string& text);

// The window with control id `id` in a "screen" answer (null json when none).
json FindControl(const json& screenAnswer, int id);

// Polls the simulator until a transfer is arriving with more than `moreThan` bytes of its
// body in; false when none got that far within 3000 polls.
bool AwaitArriving(SimProcess& sim, std::uint64_t moreThan);

// Registry file text that selects `route` as the route chosen last.
std::string RegistryWithRoute(int route);

// The host the end-to-end tests run Parcel Dock on: "sim" (the default) or "wine", chosen by
// the environment variable PD_E2E_HOST, so that the same tests run on both.
std::string E2eHost();

// The shell's window showing the receive folder, as each host's shell draws it: the
// simulated terminal titles it with the whole path; Wine's shell uses its own class and only
// the folder's name.
struct ExplorerLook {
  std::string windowClass;
  std::string title;
};
ExplorerLook ShellExplorer();
// Wine's shell opens the folder about two real seconds after the request; tests that watch it
// through a following listen run at this time scale there, so the listen outlasts it.
int ExplorerTimeScale();
// The arguments that select that host for parceldock-sim (none for the simulated terminal).
std::vector<std::string> HostArguments();
// What the Wine host lacks on this machine ("" when it can run).
std::string WineHostMissing();

class SimTest : public ::testing::Test {
 protected:
  // Skips the test when its host cannot run here (Wine, Xvfb or the Windows build missing).
  void SetUp() override;
  // Starts parceldock-sim headless on the test's root with `args` added; waits for "ready".
  std::unique_ptr<SimProcess> Start(const std::vector<std::string>& args,
                                    int timeScale = kPushScale);
  // Where curl sends a file on `route`, as the running simulator reports it.
  std::vector<std::string> Target(SimProcess& sim, int route);
  // The control's text in the current screen.
  std::string Text(SimProcess& sim, int id);
  // Powers the terminal off and expects a clean exit.
  void Quit(SimProcess& sim);

  std::filesystem::path root() const { return root_.path() / "terminal"; }
  std::filesystem::path receive() const { return root() / "FlashDisk" / "QX_FILES" / "drv1"; }
  std::filesystem::path requestFile() const {
    return root() / "FlashDisk" / "Windows" / "__mainteapi.tmp";
  }
  // A package file ready to push.
  std::filesystem::path Package(const std::string& name, std::size_t size = 2048);

  TempFolder root_;
};

}  // namespace pd::testing
