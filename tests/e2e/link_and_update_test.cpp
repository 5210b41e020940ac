// The terminal around Parcel Dock on the real simulator: a link lost while standby runs (the
// cradle taken out during a push), and the update service that installs the package the
// operator accepted and restarts the terminal.
#include <future>
#include <thread>

#include "sim_fixture.h"

namespace pd::testing {
namespace {

// Waits until the simulator has reported the event `name` with `state`; null json when not
// within about `limit`.
json AwaitEventState(SimProcess& sim, const std::string& name, const std::string& state,
                     milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    for (const json& e : sim.Events()) {
      if (e.value("event", "") == name && e.value("state", "") == state) return e;
    }
    if (std::chrono::steady_clock::now() >= deadline) return json();
    sim.Must("wait sleep 20");  // brings the events that arrived meanwhile
  }
}

// Starts curl pushing `file` slowly, so the push is still arriving when the test acts.
std::future<ProcessResult> SlowPush(const std::vector<std::string>& target,
                                    const std::filesystem::path& file) {
  std::vector<std::string> argv{"curl", "-sS", "--max-time", "30", "--limit-rate", "256K",
                                "-o", "/dev/null", "-w", "%{http_code}", "-T", file.string()};
  argv.insert(argv.end(), target.begin(), target.end());
  return std::async(std::launch::async, [argv] { return RunProcess(argv, milliseconds(40000)); });
}

using SimLinkLoss = SimTest;

TEST_F(SimLinkLoss, UndockingDuringAPushFailsItAndEndsStandbyWithFailed) {
  const LanguageTexts& t = English();
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const std::vector<std::string> usb = Target(*sim, 0);
  const auto big = Package("big.bin", 8 << 20);
  auto push = SlowPush(usb, big);

  // The push is arriving.
  ASSERT_TRUE(AwaitArriving(*sim, 0)) << sim->Transcript();
  sim->Must("env undock");

  const ProcessResult pushed = push.get();
  ASSERT_TRUE(pushed.finished);
  EXPECT_NE(pushed.out, "201") << "the push in flight fails: " << pushed.out << pushed.err;
  EXPECT_FALSE(std::filesystem::exists(receive() / "big.bin")) << "nothing half-received";

  // Standby reports the lost link.
  const json box = sim->Must("wait box 10000");
  EXPECT_EQ(box["box"].value("text", ""), t.failed);
  const json device = sim->Must("device")["device"];
  EXPECT_FALSE(device["bound"].value("usb", true));
  EXPECT_EQ(device.value("curl", "?"), "");

  // No new push can connect while the cradle is out.
  EXPECT_EQ(CurlPush(usb, Package("later.txt")), 0);
  sim->Must("answer ok");
  sim->Must("wait idle 10000");

  // Back in the cradle, standby takes pushes again.
  sim->Must("env dock");
  sim->Must("tap 1005");
  sim->Must("wait listening 10000");
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("later.txt")), 201);
  sim->Must("wait file later.txt 10000");
  Quit(*sim);
}

TEST_F(SimLinkLoss, LostLinkWhileWaitingEndsTheWaitWithFailedOnEveryRoute) {
  struct Case {
    int route;
    const char* loseLink;
  };
  const Case cases[] = {{0, "env undock"}, {1, "env unplug"}, {2, "env dissociate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loseLink);
    WriteFile(root() / "registry.reg", RegistryWithRoute(c.route));
    auto sim = Start({"--language", "1033"});
    sim->Must("wait listening 10000");
    const std::vector<std::string> target = Target(*sim, c.route);
    sim->Must(c.loseLink);
    const json box = sim->Must("wait box 10000");
    EXPECT_EQ(box["box"].value("text", ""), English().failed);
    EXPECT_EQ(CurlPush(target, Package("late.txt")), 0) << "the route is closed";
    sim->Must("answer ok");
    sim->Must("wait idle 10000");
    Quit(*sim);
  }
}

using SimUpdateService = SimTest;

// The words of the panel in a "render COLS ROWS" answer, in reading order (the screen, framed,
// takes the first 32 columns and one blank follows), lines joined by one blank.
std::string PanelWords(const json& render) {
  constexpr std::size_t kPanelColumn = 33;
  std::string words;
  for (const auto& item : render["lines"]) {
    const std::string line = item.get<std::string>();
    std::size_t at = 0;
    for (std::size_t column = 0; at < line.size() && column < kPanelColumn; ++column) {
      ++at;
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    }
    std::string text = line.substr(at);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    words += (words.empty() ? "" : " ") + text.substr(first);
  }
  return words;
}

TEST_F(SimUpdateService, YesInstallsDeletesThePackageAndRestartsWithoutParcelDock) {
  auto sim = Start({"--language", "1033", "--boot-app", "Scanner.exe:300"});
  sim->Must("wait listening 10000");
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package1.pkx")), 201);
  sim->Must("wait box 10000");
  sim->Must("answer yes");

  const json maintenance = sim->AwaitEvent("maintenance", milliseconds(20000));
  ASSERT_FALSE(maintenance.is_null()) << sim->Transcript();
  EXPECT_TRUE(maintenance.value("packageFound", false));
  EXPECT_TRUE(maintenance.value("packageDeleted", false));
  EXPECT_FALSE(std::filesystem::exists(receive() / "TA_Package1.pkx"));

  const json restarted = AwaitEventState(*sim, "terminal", "restarted", milliseconds(20000));
  ASSERT_FALSE(restarted.is_null()) << sim->Transcript();
  EXPECT_EQ(restarted.value("program", ""), "not started") << "Parcel Dock is no boot app";
  EXPECT_NE(sim->Must("device")["device"].value("program", ""), "running");
  // The panel says why it is not running, and no longer that the terminal restarts.
  const std::string drawn = PanelWords(sim->Must("render 80 24"));
  EXPECT_NE(drawn.find("Parcel Dock is not running: the terminal restarted after the update"),
            std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("not one of its boot"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("restarts"), std::string::npos) << drawn;
  // The boot applications run again (under Wine a stand-in process takes seconds to start).
  sim->Must("wait window \"Scanner\" 60000", milliseconds(70000));
  Quit(*sim);
}

TEST_F(SimUpdateService, ParcelDockAsABootAppStartsAgainAndTheNextTransferAsksNothing) {
  auto sim = Start({"--language", "1033", "--boot-app", "ParcelDock.exe"});
  sim->Must("wait listening 10000");
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package1.pkx")), 201);
  sim->Must("wait box 10000");
  sim->Must("answer yes");

  const json restarted = AwaitEventState(*sim, "terminal", "restarted", milliseconds(30000));
  ASSERT_FALSE(restarted.is_null()) << sim->Transcript();
  EXPECT_EQ(restarted.value("program", ""), "running");
  const std::string drawn = PanelWords(sim->Must("render 100 30"));
  EXPECT_NE(drawn.find("Parcel Dock started again as a boot application"), std::string::npos)
      << drawn;
  EXPECT_EQ(drawn.find("restarts"), std::string::npos) << drawn;
  // No stand-in runs under Parcel Dock's name: the program itself started again.
  const json screen = sim->Must("screen");
  for (const json& w : screen["screen"]["windows"]) EXPECT_NE(w.value("text", ""), "ParcelDock");

  // Standby runs again by itself; the package is gone, so a transfer asks nothing.
  sim->Must("wait listening 60000", milliseconds(70000));
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("readme.txt")), 201);
  sim->Must("wait file readme.txt 10000");
  sim->Must("wait listening 10000");
  EXPECT_EQ(sim->Must("screen")["screen"]["boxes"].size(), 0u);
  EXPECT_EQ(sim->Must("device")["device"].value("maintenanceCalls", -1), 1);
  Quit(*sim);
}

// F6 (env bootapps) on a terminal without boot applications says so, on the panel and in the
// answer, instead of doing nothing visible.
TEST_F(SimUpdateService, StartingBootAppsWithNoneConfiguredSaysSo) {
  auto sim = Start({"--language", "1033"});
  const json answer = sim->Send("env bootapps");
  EXPECT_FALSE(answer.value("ok", true)) << answer.dump();
  EXPECT_EQ(answer.value("error", ""), "no boot applications configured");
  const std::string drawn = PanelWords(sim->Must("render 80 24"));
  EXPECT_NE(drawn.find("no boot applications configured"), std::string::npos) << drawn;
  Quit(*sim);
}

}  // namespace
}  // namespace pd::testing
