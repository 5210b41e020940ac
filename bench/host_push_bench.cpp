// The host's side of a push, measured end to end with the real programs as child processes,
// each against a baseline in the same run:
//   BM_HostPush: parceldock-push against curl -T on the same single push (a file of
//     PD_BENCH_FLEET_MIB, 64 MiB, replacing the one before, over the LAN route). push_to_curl
//     is parceldock-push's speed over curl's (1.0 = as fast). parceldock-push does more for
//     the same bytes: it hashes the file for its Repr-Digest before sending, the terminal
//     checks that digest, and a HEAD afterwards checks what stands there.
//   BM_Fleet: the same file to 8 terminals at once (parceldock-push --parallel 8, eight
//     transfer services with their own roots in this process) against the same bytes pushed to
//     one terminal, 8 times in a row by the same tool. fleet_to_one is the aggregate speed of
//     the fleet push over the single terminal's (1.0 = eight terminals together take as long as
//     eight pushes to one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace pd::bench {
namespace {

std::size_t FleetMiB() {
  const char* v = std::getenv("PD_BENCH_FLEET_MIB");
  return v && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 64;
}

std::string Url(const ServiceRig& rig) { return "http://127.0.0.1:" + std::to_string(rig.LanPort()) + "/"; }

// parceldock-push of `file` to every rig in `rigs`, `parallel` at once; true when all stored it.
bool PushTool(const std::filesystem::path& file, const std::vector<ServiceRig*>& rigs, int parallel) {
  std::vector<std::string> argv = {PD_PUSH_BINARY, "--quiet", "--replace", "--timeout", "120",
                                   "--parallel", std::to_string(parallel), file.string(), "--to"};
  for (const ServiceRig* rig : rigs) argv.push_back(Url(*rig));
  return Run(argv) == 0;
}

void BM_HostPush(benchmark::State& state) {
  const std::size_t size = FleetMiB() * kMiB;
  ServiceRig rig;
  const auto hostFile = rig.Root() / "TA_Package1.pkx";
  WriteFile(hostFile, size);
  double tool = 0, curl = 0;
  int pushes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (Run({"curl", "-sf", "-o", "/dev/null", "-T", hostFile.string(), Url(rig)}) != 0 ||
        !rig.WaitCompleted(++pushes)) {
      state.SkipWithError("curl's push failed");
      return;
    }
    curl += SecondsSince(start);
    start = Clock::now();
    if (!PushTool(hostFile, {&rig}, 1) || !rig.WaitCompleted(++pushes)) {
      state.SkipWithError("parceldock-push failed");
      return;
    }
    tool += SecondsSince(start);
  }
  const double mib = static_cast<double>(FleetMiB() * state.iterations());
  state.counters["push_to_curl"] = curl / tool;
  state.counters["tool_MiB_s"] = mib / tool;
  state.counters["curl_MiB_s"] = mib / curl;
}

void BM_Fleet(benchmark::State& state) {
  constexpr int kTerminals = 8;
  const std::size_t size = FleetMiB() * kMiB;
  std::vector<std::unique_ptr<ServiceRig>> rigs;
  std::vector<ServiceRig*> fleet;
  for (int i = 0; i < kTerminals; ++i) {
    rigs.push_back(std::make_unique<ServiceRig>());
    fleet.push_back(rigs.back().get());
  }
  const auto hostFile = rigs[0]->Root() / "TA_Package1.pkx";
  WriteFile(hostFile, size);
  double one = 0, all = 0;
  std::vector<int> completed(kTerminals, 0);  // transfers each terminal has taken so far
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kTerminals; ++i) {
      if (!PushTool(hostFile, {fleet[0]}, 1) || !fleet[0]->WaitCompleted(++completed[0])) {
        state.SkipWithError("a push to one terminal failed");
        return;
      }
    }
    one += SecondsSince(start);
    start = Clock::now();
    bool stored = PushTool(hostFile, fleet, kTerminals);
    for (int i = 0; i < kTerminals; ++i) stored = stored && fleet[i]->WaitCompleted(++completed[i]);
    if (!stored) {
      state.SkipWithError("the fleet push failed");
      return;
    }
    all += SecondsSince(start);
  }
  state.counters["fleet_to_one"] = one / all;
  state.counters["fleet_MiB_s"] = static_cast<double>(FleetMiB() * kTerminals * state.iterations()) / all;
  state.counters["one_MiB_s"] = static_cast<double>(FleetMiB() * kTerminals * state.iterations()) / one;
}

BENCHMARK(BM_HostPush)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Fleet)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace pd::bench
