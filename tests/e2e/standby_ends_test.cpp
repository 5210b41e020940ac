// How standby ends, as parceldock-sim tells it: a lost link is named as the link that went
// down (result -265), a route that cannot open as what keeps it shut, never as a refused push;
// and every way standby can end brings exactly one `standby` event, after which the next run
// starts with nothing left of the last one.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "resources/resources.h"
#include "sim_fixture.h"

namespace pd::testing {
namespace {

// The `standby` events read so far.
std::vector<json> StandbyEvents(SimProcess& sim) {
  std::vector<json> ends;
  for (const json& e : sim.Events()) {
    if (e.value("event", "") == "standby") ends.push_back(e);
  }
  return ends;
}

// Waits until `count` `standby` events have come; the last one, or null json.
json AwaitStandbyEvents(SimProcess& sim, std::size_t count, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const std::vector<json> ends = StandbyEvents(sim);
    if (ends.size() >= count) return ends.back();
    if (std::chrono::steady_clock::now() >= deadline) return json();
    sim.Must("wait sleep 20");
  }
}

// A TCP port of 127.0.0.1 held by a listener of the test's own while the object lives.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd_, 1) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~TakenPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

using SimLinkLossReason = SimTest;

TEST_F(SimLinkLossReason, EveryLostLinkEndsTheWaitWithResult265AndNamesTheLink) {
  struct Case {
    int route;
    const char* loseLink;
    const char* reason;
    bool storedPushFirst;  // a push was stored before: the lost link must not blame it
  };
  const Case cases[] = {
      {0, "env undock", "link lost (cradle undocked): result -265, code 10", false},
      {1, "env unplug", "link lost (cable unplugged): result -265, code 10", false},
      {2, "env dissociate", "link lost (wireless association lost): result -265, code 10",
       false},
      {2, "env dissociate", "link lost (wireless association lost): result -265, code 10",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loseLink + std::string(c.storedPushFirst ? " after a stored push" : ""));
    WriteFile(root() / "registry.reg", RegistryWithRoute(c.route));
    auto sim = Start({"--language", "1033"});
    sim->Must("wait listening 10000");
    if (c.storedPushFirst) {
      EXPECT_EQ(CurlPush(Target(*sim, c.route), Package("wlan.txt")), 201);
      sim->Must("wait file wlan.txt 10000");
      sim->Must("wait listening 10000");
    }
    sim->Must(c.loseLink);
    // The box can be on the screen a moment before the run's end is recorded, and the box's
    // answer carries its failure only from then on: the end is awaited first.
    const json end = AwaitStandbyEvents(*sim, 1, milliseconds(10000));
    ASSERT_TRUE(end.is_object()) << sim->Transcript();
    EXPECT_EQ(end.value("reason", ""), c.reason) << sim->Transcript();
    EXPECT_EQ(end.value("result", 0), -265);
    const json box = sim->Must("wait box 10000");
    const json failure = box.value("failure", json::object());
    EXPECT_EQ(box["box"].value("text", ""), English().failed);
    EXPECT_EQ(failure.value("reason", ""), c.reason) << box.dump();
    EXPECT_EQ(failure.value("result", 0), -265);
    EXPECT_FALSE(failure.contains("http")) << "no host was answered";
    const json standby = sim->Must("device")["standby"];
    if (c.storedPushFirst) {
      EXPECT_EQ(standby["lastPush"].value("file", ""), "wlan.txt");
      EXPECT_EQ(standby["lastPush"].value("reason", ""), "stored") << standby.dump();
      EXPECT_EQ(standby["lastPush"].value("result", 1), 0);
    } else {
      EXPECT_FALSE(standby.contains("lastPush")) << "nothing was pushed: " << standby.dump();
    }
    sim->Must("answer ok");
    sim->Must("wait idle 10000");
    Quit(*sim);
  }
}

TEST_F(SimLinkLossReason, APushInFlightWhenTheCradleIsUndockedIsTheLastPush) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const auto big = Package("big.bin", 8 << 20);
  std::vector<std::string> argv{"curl", "-sS", "--max-time", "30", "--limit-rate", "256K",
                                "-o", "/dev/null", "-w", "%{http_code}", "-T", big.string()};
  const std::vector<std::string> usb = Target(*sim, 0);
  argv.insert(argv.end(), usb.begin(), usb.end());
  auto push = std::async(std::launch::async, [argv] { return RunProcess(argv, milliseconds(40000)); });
  ASSERT_TRUE(AwaitArriving(*sim, 0)) << sim->Transcript();
  sim->Must("env undock");
  EXPECT_NE(push.get().out, "201");

  const json end = AwaitStandbyEvents(*sim, 1, milliseconds(10000));
  EXPECT_EQ(end.value("reason", ""),
            "link lost (cradle undocked) while big.bin was arriving: result -265, code 10")
      << sim->Transcript();
  const json lastPush = sim->Must("device")["standby"]["lastPush"];
  EXPECT_EQ(lastPush.value("file", ""), "big.bin");
  EXPECT_EQ(lastPush.value("result", 0), -265);
  EXPECT_EQ(lastPush.value("reason", ""), "link lost (cradle undocked) while it arrived");
  sim->Must("answer ok");
  Quit(*sim);
}

class SimRouteFailure : public SimTest {
 protected:
  // As Start, with the ports given here instead of any free one.
  std::unique_ptr<SimProcess> StartWithPorts(const std::string& lanPort,
                                             const std::string& wlanPort,
                                             const std::vector<std::string>& args) {
    std::vector<std::string> all{"--headless", "--root",   root().string(), "--time-scale",
                                 std::to_string(kPushScale), "--lan-port", lanPort,
                                 "--wlan-port", wlanPort};
    const std::vector<std::string> host = HostArguments();
    all.insert(all.end(), host.begin(), host.end());
    all.insert(all.end(), args.begin(), args.end());
    auto sim = std::make_unique<SimProcess>(PD_SIM_BINARY, all);
    const json ready =
        sim->AwaitReady(E2eHost() == "wine" ? milliseconds(120000) : milliseconds(20000));
    EXPECT_EQ(ready.value("event", ""), "ready") << "stderr: " << sim->Stderr();
    return sim;
  }
};

TEST_F(SimRouteFailure, ARouteThatCannotOpenSaysWhyInTheEventThePanelAndOnStderr) {
  TakenPort taken;
  ASSERT_NE(taken.port(), 0);
  const std::string port = std::to_string(taken.port());
  const std::string longSocket =
      (root_.path() / std::string(120, 's')).string() + "/usb-cradle.sock";
  struct Case {
    const char* name;
    int route;
    std::string lanPort;
    std::string wlanPort;
    std::vector<std::string> args;
    std::function<void()> prepare;
    std::string error;  // what the route's failure says
  };
  const std::vector<Case> cases = {
      {"LAN port in use", 1, port, "0", {}, [] {}, "port " + port + " in use"},
      {"wireless LAN port in use", 2, "0", port, {}, [] {}, "port " + port + " in use"},
      {"USB socket path too long", 0, "0", "0", {"--usb-socket", longSocket}, [] {},
       "socket path too long (" + std::to_string(longSocket.size()) +
           " bytes, at most 107): " + longSocket},
      {"a file in the USB socket's place", 0, "0", "0", {},
       [&] { WriteFile(root() / "usb-cradle.sock", "not a socket"); },
       "a file is in the socket's place: " + (root() / "usb-cradle.sock").string()},
  };
  const char* const kRouteNames[] = {"USB", "LAN", "wireless LAN"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root() / "registry.reg", RegistryWithRoute(c.route));
    c.prepare();
    std::vector<std::string> args{"--language", "1033"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto sim = StartWithPorts(c.lanPort, c.wlanPort, args);
    const std::string reason = std::string("the ") + kRouteNames[c.route] +
                               " route could not open (" + c.error + "): result -264, code 9";
    // As above: the run's end first, then the box with its failure.
    const json end = AwaitStandbyEvents(*sim, 1, milliseconds(10000));
    ASSERT_TRUE(end.is_object()) << sim->Transcript() << sim->Stderr();
    EXPECT_EQ(end.value("reason", ""), reason) << sim->Transcript();
    const json box = sim->Must("wait box 10000");
    ASSERT_TRUE(box.contains("box")) << sim->Transcript() << sim->Stderr();
    EXPECT_EQ(box["box"].value("text", ""), English().failed);
    EXPECT_EQ(box.value("failure", json::object()).value("reason", ""), reason) << box.dump();
    EXPECT_EQ(end.value("result", 0), -264);
    EXPECT_FALSE(end.contains("http")) << "nothing was pushed";

    const json answer = sim->Must("device");
    EXPECT_FALSE(answer["standby"].contains("lastPush")) << answer["standby"].dump();
    // The panel's warning lines.
    const json problems = answer["device"]["problems"];
    ASSERT_EQ(problems.size(), 1u) << problems.dump();
    EXPECT_EQ(problems[0].get<std::string>(),
              std::string(kRouteNames[c.route]) + " route cannot open: " + c.error);
    bool warned = false;
    for (const json& e : sim->Events()) {
      warned = warned || (e.value("event", "") == "warning" && e.value("route", -1) == c.route &&
                          e.value("message", "").find(c.error) != std::string::npos);
    }
    EXPECT_TRUE(warned) << sim->Transcript();
    sim->Must("answer ok");
    sim->Must("wait idle 10000");
    sim->Must("quit", milliseconds(40000));
    EXPECT_EQ(sim->Finish(), std::optional<int>(0));
    EXPECT_NE(sim->Stderr().find(std::string(kRouteNames[c.route]) + " route cannot open: " +
                                 c.error),
              std::string::npos)
        << sim->Stderr();
    std::filesystem::remove(root() / "usb-cradle.sock");
  }
}

// Every way a standby run can end, each followed by a fresh start of standby.
struct EndCase {
  const char* name;
  int route;
  // Ends the run that is listening; returns what the `standby` event's reason must hold.
  std::function<std::string(SimTest&, SimProcess&)> end;
  bool failureBox;  // a box with OK is open after the end
};

class SimStandbyEnds : public SimTest, public ::testing::WithParamInterface<EndCase> {
 public:
  // Exposed for the cases.
  using SimTest::Package;
  using SimTest::Target;
  std::filesystem::path RequestFile() const { return requestFile(); }
};

TEST_P(SimStandbyEnds, OneStandbyEventThenAFreshStart) {
  const EndCase& c = GetParam();
  WriteFile(root() / "registry.reg", RegistryWithRoute(c.route));
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const std::string reason = c.end(*this, *sim);
  // A box with OK (Failed, or the request file's) holds the worker until it is answered.
  if (c.failureBox) {
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    while (sim->Must("wait box 10000")["box"]["buttons"] != json::array({"ok"}) &&
           std::chrono::steady_clock::now() < deadline) {
      sim->Must("wait sleep 20");
    }
    sim->Must("answer ok");
  }
  const json end = AwaitStandbyEvents(*sim, 1, milliseconds(20000));
  ASSERT_FALSE(end.is_null()) << sim->Transcript();
  EXPECT_NE(end.value("reason", "").find(reason), std::string::npos) << end.dump();
  sim->Must("wait idle 10000");
  // A package left by the request-file failure would be offered again.
  std::filesystem::remove(receive() / "TA_Package1.pkx");

  json standby = sim->Must("device")["standby"];
  EXPECT_EQ(standby.value("phase", ""), "ended") << standby.dump();
  EXPECT_FALSE(standby.value("stopRequested", true));
  EXPECT_EQ(StandbyEvents(*sim).size(), 1u) << sim->Transcript();

  // The next run: nothing of the last one's stop is left.
  sim->Must("env dock");
  sim->Must("env plug");
  sim->Must("env associate");
  sim->Must("tap 1005");
  sim->Must("wait listening 10000");
  standby = sim->Must("device")["standby"];
  EXPECT_EQ(standby.value("phase", ""), "listening") << standby.dump();
  EXPECT_FALSE(standby.value("stopRequested", true));
  EXPECT_EQ(standby.value("now", "").find("stop requested"), std::string::npos);
  EXPECT_EQ(CurlPush(Target(*sim, c.route), Package("next.txt")), 201);
  sim->Must("wait file next.txt 10000");
  sim->Must("tap 1005");
  EXPECT_FALSE(AwaitStandbyEvents(*sim, 2, milliseconds(20000)).is_null());
  sim->Must("wait idle 10000");
  EXPECT_EQ(StandbyEvents(*sim).size(), 2u) << sim->Transcript();
  Quit(*sim);
}

std::string Push(SimStandbyEnds& t, SimProcess& sim, int route, const std::string& name) {
  EXPECT_EQ(CurlPush(t.Target(sim, route), t.Package(name)), 201);
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryEnd, SimStandbyEnds,
    ::testing::Values(
        EndCase{"StopOnUsb", 0,
                [](SimTest&, SimProcess& sim) {
                  sim.Must("tap 1005");
                  return std::string("cancelled (result -261)");
                },
                false},
        EndCase{"StopOnLan", 1,
                [](SimTest&, SimProcess& sim) {
                  sim.Must("tap 1005");
                  return std::string("cancelled (result -261)");
                },
                false},
        EndCase{"StopOnWlan", 2,
                [](SimTest&, SimProcess& sim) {
                  sim.Must("tap 1005");
                  return std::string("cancelled (result -261)");
                },
                false},
        EndCase{"BackspaceOnUsb", 0,
                [](SimTest&, SimProcess& sim) {
                  sim.Must("press backspace");
                  return std::string("stop requested: standby ended when");
                },
                false},
        EndCase{"BackspaceOnUsbThenAPush", 0,
                [](SimTest& t, SimProcess& sim) {
                  sim.Must("press backspace");
                  Push(static_cast<SimStandbyEnds&>(t), sim, 0, "after.txt");
                  return std::string("stop requested: standby ended after the transfer of "
                                     "after.txt");
                },
                false},
        EndCase{"LinkLost", 0,
                [](SimTest&, SimProcess& sim) {
                  sim.Must("env undock");
                  return std::string("link lost (cradle undocked)");
                },
                true},
        EndCase{"RequestFileFailure", 0,
                [](SimTest& t, SimProcess& sim) {
                  // A folder where the request file goes: it cannot be written.
                  auto& ends = static_cast<SimStandbyEnds&>(t);
                  std::filesystem::create_directories(ends.RequestFile());
                  Push(ends, sim, 0, "TA_Package1.pkx");
                  sim.Must("wait box 10000");
                  sim.Must("answer yes");
                  return std::string("update request file could not be written");
                },
                true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(SimStandbyEnds, QuitAndPowerOffEndStandbyOnceAndTheNextStartIsClean) {
  for (const char* how : {"tap 1000", "quit"}) {
    SCOPED_TRACE(how);
    auto sim = Start({"--language", "1033"});
    sim->Must("wait listening 10000");
    if (std::string(how) == "quit") {
      sim->Must("press backspace");  // a stop noted on the USB route must not outlive the run
      sim->Must("quit", milliseconds(40000));
      EXPECT_EQ(sim->Finish(), std::optional<int>(0)) << sim->Stderr();
      EXPECT_EQ(StandbyEvents(*sim).size(), 1u) << sim->Transcript();
      continue;
    }
    sim->Must(how);
    sim->Must("wait exit 10000");
    EXPECT_FALSE(AwaitStandbyEvents(*sim, 1, milliseconds(10000)).is_null());
    EXPECT_EQ(sim->Must("device")["standby"].value("phase", ""), "ended");
    sim->Must("start");
    // Under Wine parceldock.exe takes seconds to start again.
    sim->Must("wait listening 60000", milliseconds(70000));
    const json standby = sim->Must("device")["standby"];
    EXPECT_EQ(standby.value("phase", ""), "listening");
    EXPECT_FALSE(standby.value("stopRequested", true));
    EXPECT_EQ(StandbyEvents(*sim).size(), 1u) << sim->Transcript();
    Quit(*sim);
  }
}

// The registry file of the simulated terminal when its disk fills up: the save the program makes
// at Quit (the route chosen) fails, the old file stays whole, and the simulator says so and
// exits with status 4 unless a later save worked. Wine keeps the program's registry itself
// and writes the file only when the program ends, so these cases are for the simulated host.
class SimRegistrySave : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    if (E2eHost() == "wine") GTEST_SKIP() << "Wine keeps the program's registry itself";
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".registry.reg.tmp-", 0) == 0) names.push_back(name);
    }
    return names;
  }
};

TEST_F(SimRegistrySave, AFullDiskAtARouteChangeAndQuitIsReportedAndTheOldFileStaysWhole) {
  const struct {
    const char* name;
    bool diskBackBeforePowerOff;
    int exitStatus;
    int routeStored;
  } cases[] = {{"the disk stays full", false, 4, 0}, {"the disk has room again", true, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root() / "registry.reg", RegistryWithRoute(0));
    // A save a killed simulator left half done: the start removes it.
    WriteFile(root() / ".registry.reg.tmp-Ab12Cd", "half");
    auto sim = Start({"--language", "1033"});
    // (A save the program makes meanwhile has a temporary file of its own for a moment.)
    EXPECT_FALSE(std::filesystem::exists(root() / ".registry.reg.tmp-Ab12Cd"));

    sim->Must("wait listening 10000");
    sim->Must("env disk full");
    // No save can change the file from here on (the program's start may still be saving
    // until the disk is full).
    const std::string before = ReadFile(root() / "registry.reg").value_or("");
    sim->Must("tap 1005");
    sim->Must("wait idle 10000");
    sim->Must("tap 1004 1");
    sim->Must("tap 1000");  // Quit: the route chosen is saved
    sim->Must("wait exit 10000");
    const json warning = sim->AwaitEvent("warning", milliseconds(5000));
    EXPECT_TRUE(warning.value("registry", false)) << sim->Transcript();
    EXPECT_NE(warning.value("message", "").find("registry not saved: cannot save " +
                                               (root() / "registry.reg").string() +
                                               ": No space left on device"),
              std::string::npos)
        << warning.dump();
    const json problems = sim->Must("device")["device"]["problems"];
    ASSERT_EQ(problems.size(), 1u) << problems.dump();
    EXPECT_EQ(problems[0], warning["message"]);
    EXPECT_EQ(ReadFile(root() / "registry.reg"), std::optional<std::string>(before))
        << "the old file stays whole";
    EXPECT_TRUE(Leftovers().empty());

    if (c.diskBackBeforePowerOff) sim->Must("env disk ok");
    sim->Must("quit", milliseconds(40000));
    EXPECT_EQ(sim->Finish(), std::optional<int>(c.exitStatus));
    const bool lost = c.exitStatus != 0;
    EXPECT_EQ(sim->Stderr().find("registry not saved") != std::string::npos, lost)
        << sim->Stderr();
    EXPECT_EQ(sim->Stderr().find("registry changes since its last save are lost") !=
                  std::string::npos,
              lost);
    EXPECT_NE(ReadFile(root() / "registry.reg")
                  .value_or("")
                  .find("\"ComRoot\"=dword:0000000" + std::to_string(c.routeStored)),
              std::string::npos);
    EXPECT_TRUE(Leftovers().empty());
  }
}

}  // namespace
}  // namespace pd::testing
