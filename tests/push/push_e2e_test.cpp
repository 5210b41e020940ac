// parceldock-push against real parceldock-sim terminals started headless: waiting for a
// listen, a refused name, a push cut by an undock, and the table and JSON it prints.
#include <future>
#include <sstream>

#include <openssl/evp.h>

#include "sim_fixture.h"

namespace pd::testing {
namespace {

// Runs parceldock-push with `args` in the background.
std::future<ProcessResult> Push(std::vector<std::string> args) {
  args.insert(args.begin(), PD_PUSH_BINARY);
  return std::async(std::launch::async, [args] { return RunProcess(args, milliseconds(120000)); });
}

std::string UnixTarget(SimProcess& sim) {
  return "unix:" + sim.Must("device")["terminal"].value("usbSocket", "");
}

// The JSON lines parceldock-push printed with --json.
std::vector<json> Results(const ProcessResult& r) {
  std::vector<json> out;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const auto end = r.out.find('\n', start);
    out.push_back(json::parse(r.out.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// When a refused push ended standby with "Failed", answers it and starts standby again.
void StandbyAgainIfItEnded(SimProcess& sim) {
  if (sim.Send("wait box 1000").value("ok", false)) {
    sim.Must("answer ok");
    sim.Must("wait idle 10000");
    sim.Must("tap 1005");
  }
  sim.Must("wait listening 10000");
}

using PushE2e = SimTest;

TEST_F(PushE2e, WaitsForStandbyThenStoresEveryFileAndVerifiesIt) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const std::string target = UnixTarget(*sim);
  // Standby off: the route is closed, the socket gone; the tool must wait for it.
  sim->Must("tap 1005");
  sim->Must("wait idle 10000");
  const auto notes = Package("notes.txt", 3000);
  const auto package = Package("TA_Package5.pkx", 3 << 20);
  auto push = Push({notes.string(), package.string(), "--to", target, "--json", "--timeout", "60"});
  sim->Must("wait sleep 300");
  sim->Must("tap 1005");
  // The package's question comes after its transfer: the tool has its answer by then.
  sim->Must("wait box 30000");
  const ProcessResult r = push.get();
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto results = Results(r);
  ASSERT_EQ(results.size(), 1u) << r.out;
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(results[0]["stored"], 2);
  EXPECT_EQ(results[0]["bytes"], 3000 + (3 << 20));
  EXPECT_EQ(results[0]["target"], target);
  EXPECT_EQ(ReadFile(receive() / "notes.txt"), ReadFile(notes));
  EXPECT_EQ(ReadFile(receive() / "TA_Package5.pkx"), ReadFile(package));
  sim->Must("answer no");
  Quit(*sim);
}

TEST_F(PushE2e, ARefusedNameFailsTheTargetWithTheTerminalsReasonAndTheTableSaysSo) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const std::string target = UnixTarget(*sim);
  const auto bad = Package("bad|name.txt", 10);
  const ProcessResult r =
      RunProcess({PD_PUSH_BINARY, bad.string(), "--to", target, "--timeout", "20"},
                 milliseconds(60000));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Header, then the target's row: 0 of 1 file, and the terminal's 403 with its reason.
  EXPECT_EQ(r.out.rfind("target", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(target + "  0/1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED: bad|name.txt: HTTP 403"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(receive() / "bad|name.txt"));
  sim->Must("wait box 20000");  // standby ended with "Failed": the push was refused
  sim->Must("answer ok");
  Quit(*sim);
}

TEST_F(PushE2e, APushCutByAnUndockGoesOnOnceTheCradleIsBackAndStandbyRuns) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const std::string target = UnixTarget(*sim);
  const auto big = Package("big.bin", 8 << 20);
  auto push = Push({big.string(), "--to", target, "--json", "--timeout", "60", "--limit-rate",
                    "4000000"});
  // Undock once about half has arrived.
  ASSERT_TRUE(AwaitArriving(*sim, 4 << 20)) << sim->Transcript();
  sim->Must("env undock");
  sim->Must("wait box 20000");  // the lost link ends standby with "Failed"
  sim->Must("answer ok");
  sim->Must("wait idle 10000");
  sim->Must("env dock");
  sim->Must("tap 1005");
  const ProcessResult r = push.get();
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto results = Results(r);
  ASSERT_EQ(results.size(), 1u) << r.out;
  EXPECT_EQ(results[0]["ok"], true);
  const json file = results[0]["files"][0];
  // Went on from the terminal's offset: nothing sent again from the first byte.
  EXPECT_EQ(file["resumes"], 1) << r.out;
  EXPECT_EQ(file["restarts"], 0) << r.out;
  EXPECT_EQ(ReadFile(receive() / "big.bin"), ReadFile(big));
  Quit(*sim);
}

TEST_F(PushE2e, ANameAlreadyThereIsRefusedKeptOrReplacedAsAsked) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const std::string target = UnixTarget(*sim);
  const auto first = Package("notes.txt", 1000);
  const std::string v1 = *ReadFile(first);
  ASSERT_EQ(RunProcess({PD_PUSH_BINARY, first.string(), "--to", target, "-q"}, milliseconds(60000))
                .status,
            0);
  sim->Must("wait listening 10000");
  const auto second = root_.path() / "v2" / "notes.txt";
  WriteFile(second, "the second version");
  struct Case {
    const char* option;  // "" for none
    int status;
    const char* state;
    const char* stored;  // what the terminal holds afterwards
  };
  const Case cases[] = {
      {"", 1, "failed", "v1"},
      {"--if-absent", 0, "kept", "v1"},
      {"--replace", 0, "replaced", "v2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::vector<std::string> args{PD_PUSH_BINARY, second.string(), "--to", target, "--json",
                                  "--timeout", "20"};
    if (*c.option != '\0') args.push_back(c.option);
    const ProcessResult r = RunProcess(args, milliseconds(60000));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const json file = Results(r).at(0)["files"][0];
    EXPECT_EQ(file["state"], c.state) << r.out;
    if (std::string(c.option) != "--replace") {
      EXPECT_EQ(file["status"], 412) << r.out;
    }
    EXPECT_EQ(*ReadFile(receive() / "notes.txt"),
              std::string(c.stored) == "v1" ? v1 : "the second version");
    StandbyAgainIfItEnded(*sim);
  }
  Quit(*sim);
}

TEST_F(PushE2e, TheTerminalsLogKeepsEveryTransferAndUpdateAcrossAKill) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const std::string target = UnixTarget(*sim);
  const auto notes = Package("notes.txt", 3000);
  const auto package = Package("TA_Package4.pkx", 5000);
  ASSERT_EQ(RunProcess({PD_PUSH_BINARY, notes.string(), package.string(), "--to", target},
                       milliseconds(60000))
                .status,
            0);
  sim->Must("wait box 20000");
  sim->Must("answer yes");
  sim->Must("wait maintenance 20000");
  sim->Must("wait idle 20000");
  // Read only while a listen runs, like a push.
  const ProcessResult closed =
      RunProcess({PD_PUSH_BINARY, "--log", target, "--timeout", "1"}, milliseconds(30000));
  EXPECT_EQ(closed.status, 1) << closed.out;
  sim->Must("tap 1005");
  sim->Must("wait listening 10000");
  const ProcessResult r = RunProcess({PD_PUSH_BINARY, "--log", target}, milliseconds(30000));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> events;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const json e = json::parse(line);
    events.push_back(e.value("event", "") + " " + e.value("file", "") + " " +
                     (e.contains("result") ? std::to_string(e["result"].get<int>()) : "-"));
    if (e["event"] == "start") {
      EXPECT_EQ(e.value("route", -1), 0);
      EXPECT_EQ(e.value("peer", ""), "usb-cradle");
      EXPECT_EQ(e.value("digest", "").rfind("sha-256=:", 0), 0u) << line;
    }
    if (e["event"] == "end") {
      EXPECT_EQ(e.value("http", 0), 201) << line;
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        "start notes.txt -", "end notes.txt 0", "start TA_Package4.pkx -",
                        "end TA_Package4.pkx 0", "update \\FlashDisk\\QX_FILES\\drv1\\TA_Package4.pkx -"}))
      << r.out;

  // Killed and started again: the panel's last push comes back from the log.
  sim.reset();
  sim = Start({"--language", "1033"});
  const json last = sim->Must("device")["standby"]["lastPush"];
  EXPECT_EQ(last.value("file", ""), "TA_Package4.pkx") << last.dump();
  EXPECT_EQ(last.value("result", -1), 0);
  Quit(*sim);
}

TEST_F(PushE2e, TogetherStoresAllFilesOrNone) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const std::string target = UnixTarget(*sim);
  const auto notes = Package("notes.txt", 3000);
  const auto package = Package("TA_Package6.pkx", 1 << 20);
  const auto bad = Package("bad|name.txt", 10);
  // One refused name among them: nothing of the transfer is stored.
  const ProcessResult refused = RunProcess({PD_PUSH_BINARY, notes.string(), bad.string(),
                                            package.string(), "--together", "--to", target,
                                            "--timeout", "20", "--json"},
                                           milliseconds(60000));
  ASSERT_TRUE(refused.finished);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  const auto failed = Results(refused);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["stored"], 0);
  EXPECT_NE(failed[0]["reason"].get<std::string>().find("HTTP 403"), std::string::npos);
  EXPECT_EQ(sim->Must("files")["files"].size(), 0u) << "all or nothing";
  sim->Must("wait box 20000");  // the refused push ended standby with "Failed"
  sim->Must("answer ok");
  sim->Must("wait idle 10000");
  sim->Must("tap 1005");

  const ProcessResult r = RunProcess({PD_PUSH_BINARY, notes.string(), package.string(),
                                      "--together", "--to", target, "--timeout", "20", "--json"},
                                     milliseconds(60000));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Results(r)[0]["stored"], 2);
  EXPECT_EQ(ReadFile(receive() / "notes.txt"), ReadFile(notes));
  EXPECT_EQ(ReadFile(receive() / "TA_Package6.pkx"), ReadFile(package));
  // One transfer: one question for the package in it.
  EXPECT_EQ(sim->Must("wait box 20000")["box"].value("text", ""), English().question);
  sim->Must("answer no");
  Quit(*sim);
}

}  // namespace
}  // namespace pd::testing
