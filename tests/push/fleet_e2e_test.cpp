// A fleet of 20 real simulated terminals and one package pushed to all of them with
// parceldock-push: links dropped at random mid-push on several (undock, then dock and
// standby again), one simulator killed mid-push and started again on its root. Every
// terminal must end with the exact bytes, one package question, and the tool's table must
// say ok for each.
#include <openssl/evp.h>

#include <future>
#include <random>
#include <thread>

#include "sim_fixture.h"

namespace pd::testing {
namespace {

constexpr int kTerminals = 20;
constexpr int kParallel = 8;
// The sanitizer builds run the same test on a smaller package (PD_FLEET_BYTES).
constexpr std::size_t kPackageBytes = PD_FLEET_BYTES;
const char* const kPackage = "TA_Package9.pkx";

std::string Sha256(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

struct Terminal {
  std::filesystem::path root;
  std::unique_ptr<SimProcess> sim;
  std::string target;
  std::filesystem::path Received() const { return root / "FlashDisk" / "QX_FILES" / "drv1" / kPackage; }
};

// Time scale 1: a listen waits 50 real seconds, long enough for the terminals waiting their
// turn behind the tool's --parallel, so nothing in the test waits on the clock.
std::unique_ptr<SimProcess> StartTerminal(const std::filesystem::path& root) {
  auto sim = std::make_unique<SimProcess>(
      PD_SIM_BINARY, std::vector<std::string>{"--headless", "--root", root.string(), "--language",
                                              "1033", "--time-scale", "1", "--lan-port", "0",
                                              "--wlan-port", "0"});
  const json ready = sim->AwaitReady();
  EXPECT_EQ(ready.value("event", ""), "ready") << sim->Stderr();
  return sim;
}

// Waits until the terminal has received more than `bytes` of the package; false when the
// push did not get that far on it (already done, or never started) within the limit.
bool AwaitPackageArriving(SimProcess& sim, std::uint64_t bytes) {
  for (int i = 0; i < 3000; ++i) {
    const json transfer = sim.Must("device")["device"]["transfer"];
    if (transfer.value("inProgress", false) && transfer.value("bytes", 0ull) > bytes) return true;
    if (std::filesystem::exists(sim.Must("device")["terminal"].value("root", "") +
                                std::string("/FlashDisk/QX_FILES/drv1/") + kPackage)) {
      return false;
    }
    sim.Must("wait sleep 10");
  }
  return false;
}

// The cradle taken out mid-push: standby ends with "Failed"; the operator answers it, docks
// and starts standby again.
void UndockAndComeBack(SimProcess& sim) {
  sim.Must("env undock");
  sim.Must("wait box 20000");
  sim.Must("answer ok");
  sim.Must("wait idle 20000");
  sim.Must("env dock");
  sim.Must("tap 1005");
}

TEST(FleetE2e, EveryTerminalEndsWithTheExactPackageThroughUndocksAndAKill) {
  TempFolder folder;
  std::string bytes(kPackageBytes, '\0');
  std::mt19937_64 fill(7);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t v = fill();
    std::memcpy(&bytes[i], &v, 8);
  }
  const auto package = folder.path() / "host" / kPackage;
  WriteFile(package, bytes);
  const std::string sha = Sha256(bytes);

  std::vector<Terminal> fleet(kTerminals);
  for (int i = 0; i < kTerminals; ++i) {
    fleet[i].root = folder.path() / ("t" + std::to_string(i));
    fleet[i].sim = StartTerminal(fleet[i].root);
  }
  for (auto& t : fleet) {
    t.sim->Must("wait listening 20000");
    t.target = "unix:" + t.sim->Must("device")["terminal"].value("usbSocket", "");
  }

  // Which terminals lose their link, where, and which one is killed: random, the seed in the
  // test's output so a failure can be replayed.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<int> order(kTerminals);
  for (int i = 0; i < kTerminals; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  const std::vector<int> undocked(order.begin(), order.begin() + 5);
  const int killed = order[5];
  std::uniform_real_distribution<double> where(0.1, 0.8);

  // Each push lasts at least two seconds (32 MiB/s for the full package, 4 MiB/s for the
  // sanitizer builds' smaller one), so the drivers below meet it mid-way however fast the
  // machine writes and however slowly a sanitizer build answers their polls.
  std::vector<std::string> args{PD_PUSH_BINARY, package.string(), "--parallel",
                                std::to_string(kParallel), "--timeout", "120",
                                "--limit-rate", std::to_string(kPackageBytes / 2), "--to"};
  for (const auto& t : fleet) args.push_back(t.target);
  auto push = std::async(std::launch::async,
                         [args] { return RunProcess(args, milliseconds(600000)); });

  // One driver a disturbed terminal; each uses only its own terminal's process.
  std::vector<std::future<bool>> drivers;
  for (int i : undocked) {
    const auto at = static_cast<std::uint64_t>(where(random) * kPackageBytes);
    drivers.push_back(std::async(std::launch::async, [&t = fleet[i], at] {
      if (!AwaitPackageArriving(*t.sim, at)) return false;
      UndockAndComeBack(*t.sim);
      return true;
    }));
  }
  const auto killAt = static_cast<std::uint64_t>(where(random) * kPackageBytes);
  drivers.push_back(std::async(std::launch::async, [&t = fleet[killed], killAt] {
    if (!AwaitPackageArriving(*t.sim, killAt)) return false;
    t.sim.reset();  // SIGKILL mid-push
    t.sim = StartTerminal(t.root);
    return true;
  }));
  std::vector<bool> disturbed;
  for (auto& d : drivers) disturbed.push_back(d.get());

  const ProcessResult r = push.get();
  ASSERT_TRUE(r.finished) << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Every driver met its push mid-way.
  EXPECT_EQ(disturbed, std::vector<bool>(drivers.size(), true)) << r.out;
  std::cout << r.out;

  // The table: a row for every target, in order, 1 of 1 file, every byte, ok.
  std::istringstream table(r.out);
  std::string line;
  std::getline(table, line);
  EXPECT_EQ(line.rfind("target", 0), 0u) << r.out;
  std::vector<int> resumesWanted(kTerminals, 0);
  for (int i : undocked) resumesWanted[i] = 1;
  resumesWanted[killed] = 1;
  for (int i = 0; i < kTerminals; ++i) {
    const Terminal& t = fleet[i];
    ASSERT_TRUE(std::getline(table, line)) << r.out;
    // Each disturbed push went on from where its terminal had got to, once.
    std::istringstream row(line);
    std::string target, files, amount, unit;
    int resumes = -1;
    row >> target >> files >> amount >> unit >> resumes;
    EXPECT_EQ(resumes, resumesWanted[i]) << line << (i == killed ? " (killed)" : "");
    EXPECT_EQ(line.rfind(t.target + " ", 0), 0u) << line;
    EXPECT_NE(line.find(" 1/1 "), std::string::npos) << line;
    EXPECT_NE(line.find(kPackageBytes == (64u << 20) ? "64.0 MiB" : " MiB"), std::string::npos)
        << line;
    EXPECT_EQ(line.substr(line.size() - 4), "  ok") << line;
  }

  for (int i = 0; i < kTerminals; ++i) {
    SCOPED_TRACE("terminal " + std::to_string(i));
    Terminal& t = fleet[i];
    const auto stored = ReadFile(t.Received());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), bytes.size());
    EXPECT_TRUE(Sha256(*stored) == sha) << "the stored package differs from the host's";
    // One question, for the one transfer that stored the package.
    const json box = t.sim->Must("wait box 20000");
    EXPECT_EQ(box["box"].value("text", ""), English().question);
    EXPECT_EQ(t.sim->Must("screen")["screen"]["boxes"].size(), 1u);
    t.sim->Must("answer no");
    t.sim->Must("wait nobox 10000");
    t.sim->Must("wait listening 20000");
    EXPECT_EQ(t.sim->Must("screen")["screen"]["boxes"].size(), 0u);
  }
}

}  // namespace
}  // namespace pd::testing
