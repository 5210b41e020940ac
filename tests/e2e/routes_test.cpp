// Routes, failures, closing and starting again on the real simulator.
#include "resources/resources.h"
#include "sim_fixture.h"

namespace pd::testing {
namespace {

class SimRoute : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(SimRoute, PushWorksAndTheToggleStopsStandbyAndRestoresTheUnits) {
  const int route = GetParam();
  WriteFile(root() / "registry.reg", RegistryWithRoute(route));
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  EXPECT_EQ(FindControl(sim->Must("screen"), kIdcRouteList)["combo"].value("selection", -1), route);
  const json device = sim->Must("device")["device"];
  const bool bound[] = {device["bound"].value("usb", false), device["bound"].value("lan", false),
                        device["bound"].value("wlan", false)};
  for (int r = 0; r < 3; ++r) EXPECT_EQ(bound[r], r == route) << "route " << r;

  // A file that is not a package: received, no question.
  EXPECT_EQ(CurlPush(Target(*sim, route), Package("notes.txt", 100)), 201);
  sim->Must("wait file notes.txt 10000");
  sim->Must("wait listening 10000");
  EXPECT_EQ(sim->Must("wait nobox 0").value("ok", false), true);

  sim->Must("tap 1005");
  sim->Must("wait idle 10000");
  EXPECT_EQ(Text(*sim, kIdcStatusText), "Stop");
  EXPECT_EQ(Text(*sim, kIdcStandbyToggle), "Start standby");
  const json after = sim->Must("device")["device"];
  // Back to the power-on state: unit closed, wireless LAN off, no device selected.
  EXPECT_EQ(after["usb"].value("open", -1), 0);
  EXPECT_EQ(after.value("wlanOn", true), false);
  EXPECT_EQ(after.value("commDevice", -1), 0);
  EXPECT_EQ(after.value("curl", "?"), "");
  bool cancelled = false;
  const json calls = sim->Must("calls")["calls"];
  for (const auto& c : calls) cancelled |= c == "qxComm2Cancel()";
  EXPECT_TRUE(cancelled);
  Quit(*sim);
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, SimRoute, ::testing::Values(0, 1, 2));

using SimFailures = SimTest;

TEST_F(SimFailures, LanRouteWithoutCableFailsAfterTheLinkLimit) {
  WriteFile(root() / "registry.reg", RegistryWithRoute(1));
  auto sim = Start({"--language", "1033", "--lan-cable", "unplugged"}, kFastScale);
  const json box = sim->Must("wait box 20000");
  EXPECT_EQ(box["box"].value("text", ""), "Failed");
  EXPECT_EQ(box["box"]["buttons"], json::array({"ok"}));
  EXPECT_EQ(box["box"].value("icon", ""), "exclamation");
  sim->Must("answer ok");
  sim->Must("wait idle 10000");
  EXPECT_EQ(Text(*sim, kIdcStatusText), "Stop");
  bool listened = false;
  const json calls = sim->Must("calls")["calls"];
  for (const auto& c : calls) {
    listened |= c.get<std::string>().rfind("qxComm2ListenCB", 0) == 0;
  }
  EXPECT_FALSE(listened);
  Quit(*sim);
}

TEST_F(SimFailures, FailureTextInEachLanguage) {
  for (const LanguageTexts* t : {&Japanese(), &Chinese()}) {
    SCOPED_TRACE(t->language);
    WriteFile(root() / "registry.reg", RegistryWithRoute(2));
    auto sim = Start({"--language", std::to_string(t->language), "--wlan", "unassociated"},
                     kFastScale);
    EXPECT_EQ(sim->Must("wait box 20000")["box"].value("text", ""), t->failed);
    sim->Must("answer ok");
    sim->Must("wait text 1009 " + Quote(t->stop) + " 10000");
    Quit(*sim);
  }
}

using SimClosing = SimTest;

TEST_F(SimClosing, QuitSavesTheRouteAndTheNextStartRestoresIt) {
  {
    auto sim = Start({"--language", "1033"});
    sim->Must("wait listening 10000");
    sim->Must("tap 1005");
    sim->Must("wait idle 10000");
    sim->Must("tap 1004 2");
    sim->Must("wait text 1004 \"Wireless LAN\" 10000");
    EXPECT_EQ(FindControl(sim->Must("screen"), kIdcRouteList)["combo"].value("selection", -1), 2);
    sim->Must("tap 1000");
    const json ended = sim->Must("wait exit 10000");
    EXPECT_EQ(ended.value("program", ""), "ended");
    Quit(*sim);
  }
  const auto reg = ReadFile(root() / "registry.reg");
  ASSERT_TRUE(reg.has_value());
  EXPECT_NE(reg->find("\"ComRoot\"=dword:00000002"), std::string::npos) << *reg;

  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  EXPECT_EQ(FindControl(sim->Must("screen"), kIdcRouteList)["combo"].value("selection", -1), 2);
  EXPECT_TRUE(sim->Must("device")["device"]["bound"].value("wlan", false));
  Quit(*sim);
}

TEST_F(SimClosing, SecondStartOnTheSameTerminalIsRefused) {
  auto first = Start({"--language", "1033"});
  first->Must("wait listening 10000");
  const auto registryBefore = ReadFile(root() / "registry.reg");
  // The second start asks for boot applications: a refused start must not write them.
  const ProcessResult second =
      RunProcess({PD_SIM_BINARY, "--headless", "--root", root().string(), "--lan-port", "0",
                  "--wlan-port", "0", "--boot-app", "Other.exe"},
                 milliseconds(30000));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.status, 3);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "parceldock-sim: the terminal at " + root().string() +
                            " is already on in another parceldock-sim; Parcel Dock runs there\n");
  EXPECT_EQ(ReadFile(root() / "registry.reg"), registryBefore);
  // The first copy is untouched.
  first->Must("wait listening 10000");
  EXPECT_EQ(Text(*first, kIdcStatusText), "On standby");
  Quit(*first);
}

TEST_F(SimClosing, OfTwentySimultaneousStartsOnOneTerminalExactlyOneRuns) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < 20; ++i) {
    sims.push_back(std::make_unique<SimProcess>(
        PD_SIM_BINARY, std::vector<std::string>{"--headless", "--root", root().string(),
                                                "--lan-port", "0", "--wlan-port", "0",
                                                "--usb-socket", (root_.path() / ("u" + std::to_string(i))).string()}));
  }
  int running = 0;
  int refused = 0;
  SimProcess* survivor = nullptr;
  for (auto& sim : sims) {
    if (!sim->AwaitReady(milliseconds(60000)).is_null()) {
      ++running;
      survivor = sim.get();
      continue;
    }
    const auto status = sim->Finish(milliseconds(30000));
    if (status == 3) ++refused;
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(refused, 19);
  if (survivor != nullptr) Quit(*survivor);
}

TEST(SimCommandLine, HelpAndBadValues) {
  const ProcessResult help = RunProcess({PD_SIM_BINARY, "--help"}, milliseconds(10000));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--headless"), std::string::npos);
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--language", "0"}, {"--time-scale", "fast"}, {"--bogus"}}) {
    std::vector<std::string> argv{PD_SIM_BINARY};
    argv.insert(argv.end(), bad.begin(), bad.end());
    const ProcessResult r = RunProcess(argv, milliseconds(10000));
    EXPECT_EQ(r.status, 2) << bad[0];
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace pd::testing
