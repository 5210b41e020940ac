// What a push costs when the receive folder already holds many files: the same small push
// (4 KiB, a new name, over the LAN route from a raw socket client) into folders holding 0,
// 10,000 and 100,000 files, taken in turns in the same run so that the machine's load falls
// on all three alike. x_10k and x_100k are the time of a push there over the time of a push
// into the empty folder (1.0 = no extra cost). Pushes per folder: PD_BENCH_PUSHES (30).
// fs_x_10k and fs_x_100k are the same ratios for what the file system alone takes for such a
// push, done by hand in turn with the pushes (write into the staging folder, fsync, rename
// into the receive folder, folder fsync): the floor under the service's ratios. cpu_x_100k
// compares the processor time (user and system, all threads) a push takes. open_ms_100k is
// how long opening the routes took on the folder of 100,000 files.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench_support.h"
#include "transfer/staged_file.h"

namespace pd::bench {
namespace {

int Pushes() {
  const char* v = std::getenv("PD_BENCH_PUSHES");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 30;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double HandPush(const ServiceRig& rig, const std::string& name, std::size_t size) {
  static const std::string data(size, 'h');
  const auto start = Clock::now();
  const auto temp = rig.Root() / ".incoming" / "hand.part";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  [[maybe_unused]] const auto written = ::write(fd, data.data(), size);
  ::fsync(fd);
  ::close(fd);
  std::filesystem::rename(temp, rig.Receive() / name);
  pd::sim::SyncFolder(rig.Receive());
  return SecondsSince(start);
}

void BM_PushCost(benchmark::State& state) {
  constexpr std::array<std::size_t, 3> kFilled = {0, 10'000, 100'000};
  constexpr std::size_t kSize = 4 * kKiB;
  std::array<std::unique_ptr<ServiceRig>, 3> rigs;
  for (std::size_t r = 0; r < rigs.size(); ++r) {
    rigs[r] = std::make_unique<ServiceRig>(kFilled[r]);
  }
  std::array<double, 3> seconds{};
  std::array<double, 3> byHand{};
  std::array<double, 3> cpu{};
  std::array<int, 3> done{};
  const int pushes = Pushes();
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < pushes; ++i, ++round) {
      for (std::size_t r = 0; r < rigs.size(); ++r) {
        const std::string name = "Push" + std::to_string(round) + ".Dat";
        const auto start = Clock::now();
        const double cpuStart = CpuSeconds();
        const int status =
            SendRequest(ConnectTcp(rigs[r]->LanPort()), PutHead(name, kSize), kSize);
        if (status != 201 || !rigs[r]->WaitCompleted(++done[r])) {
          state.SkipWithError("push failed");
          return;
        }
        seconds[r] += SecondsSince(start);
        cpu[r] += CpuSeconds() - cpuStart;
        byHand[r] += HandPush(*rigs[r], "Hand" + std::to_string(round) + ".Dat", kSize);
      }
    }
  }
  const double n = static_cast<double>(round);
  state.counters["ms_0"] = seconds[0] / n * 1e3;
  state.counters["ms_10k"] = seconds[1] / n * 1e3;
  state.counters["ms_100k"] = seconds[2] / n * 1e3;
  state.counters["x_10k"] = seconds[1] / seconds[0];
  state.counters["x_100k"] = seconds[2] / seconds[0];
  state.counters["open_ms_100k"] = rigs[2]->OpenSeconds() * 1e3;
  state.counters["cpu_ms_0"] = cpu[0] / n * 1e3;
  state.counters["cpu_x_100k"] = cpu[2] / cpu[0];
  state.counters["fs_x_10k"] = byHand[1] / byHand[0];
  state.counters["fs_x_100k"] = byHand[2] / byHand[0];
}

BENCHMARK(BM_PushCost)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace pd::bench
