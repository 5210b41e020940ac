// Many small files: one curl process pushes PD_BENCH_SMALL_FILES (300) files of 64 KiB, one
// URL each, over the LAN route, while the listen loop listens again after every transfer;
// against dd conv=fsync writing the same files one process each, on the same disk, in the same
// run. x_dd is curl's time per file over dd's (1.0 = as fast as dd).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace pd::bench {
namespace {

int SmallFiles() {
  const char* v = std::getenv("PD_BENCH_SMALL_FILES");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 300;
}

void BM_SmallFiles(benchmark::State& state) {
  const int count = SmallFiles();
  ServiceRig rig;
  const auto host = rig.Root() / "host";
  const auto ddFolder = rig.Root() / "dd";
  std::filesystem::create_directories(host);
  std::filesystem::create_directories(ddFolder);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("Small" + std::to_string(i) + ".bin");
    WriteFile(host / names.back(), 64 * kKiB);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(rig.LanPort()) + "/";
  double curl = 0, dd = 0;
  int pushed = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& name : names) {
      Run({"dd", "if=" + (host / name).string(), "of=" + (ddFolder / name).string(), "bs=64k",
           "conv=fsync", "status=none"});
    }
    dd += SecondsSince(start);
    std::vector<std::string> argv = {"curl", "-q", "-sS", "--noproxy", "*"};
    for (const auto& name : names) {
      argv.insert(argv.end(), {"-T", (host / name).string(), url + name});
    }
    start = Clock::now();
    const int exit = Run(argv);
    pushed += count;
    if (exit != 0 || !rig.WaitCompleted(pushed)) {
      state.SkipWithError("curl failed");
      return;
    }
    curl += SecondsSince(start);
  }
  const double files = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["curl_ms_file"] = curl / files * 1e3;
  state.counters["dd_ms_file"] = dd / files * 1e3;
  state.counters["x_dd"] = curl / dd;
}

BENCHMARK(BM_SmallFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace pd::bench
