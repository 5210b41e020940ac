// The USB route (Unix domain socket) against the LAN route (loopback TCP): the same push of
// PD_BENCH_ROUTE_MIB (64) MiB, replacing the same file, through each route, first from a
// plain socket client of our own, then from curl. usb_lan_socket and usb_lan_curl are the
// USB route's speed over the LAN route's with that client (1.0 = as fast). The terminal root
// is in memory (PD_BENCH_ROUTE_DIR, /dev/shm when it exists), so that the routes are compared
// and not the disk's moods; the large push measures the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"

namespace pd::bench {
namespace {

std::size_t RouteMiB() {
  const char* v = std::getenv("PD_BENCH_ROUTE_MIB");
  return v && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 64;
}

void BM_Routes(benchmark::State& state) {
  const std::size_t size = RouteMiB() * kMiB;
  const char* dir = std::getenv("PD_BENCH_ROUTE_DIR");
  std::filesystem::path base = dir && *dir ? dir : "";
  if (base.empty() && std::filesystem::is_directory("/dev/shm")) base = "/dev/shm";
  ServiceRig rig(0, base);
  const auto hostFile = rig.Root() / "route.bin";
  WriteFile(hostFile, size);
  const std::string lanUrl = "http://127.0.0.1:" + std::to_string(rig.LanPort()) + "/Route.bin";
  double socketLan = 0, socketUsb = 0, curlLan = 0, curlUsb = 0;
  int pushes = 0;
  const auto timed = [&](double* total, auto&& push) {
    const auto start = Clock::now();
    const bool ok = push();
    if (!ok || !rig.WaitCompleted(++pushes)) return false;
    *total += SecondsSince(start);
    return true;
  };
  const auto socketPush = [&](bool usb) {
    const int fd = usb ? ConnectUnix(rig.UsbSocket()) : ConnectTcp(rig.LanPort());
    return SendRequest(fd, PutHead("Route.bin", size), size) >= 200;
  };
  const auto curlPush = [&](bool usb) {
    if (usb) {
      return Run({"curl", "-q", "-sS", "-f", "--unix-socket", rig.UsbSocket().string(), "-T",
                  hostFile.string(), "http://terminal/Route.bin"}) == 0;
    }
    return Run({"curl", "-q", "-sS", "-f", "--noproxy", "*", "-T", hostFile.string(), lanUrl}) ==
           0;
  };
  bool usbFirst = false;
  for (auto _ : state) {
    // The routes take turns at going first, so that a drift in the machine's load falls on
    // both alike.
    bool ok = true;
    for (const bool usb : {usbFirst, !usbFirst}) {
      ok = ok && timed(usb ? &socketUsb : &socketLan, [&] { return socketPush(usb); });
    }
    for (const bool usb : {usbFirst, !usbFirst}) {
      ok = ok && timed(usb ? &curlUsb : &curlLan, [&] { return curlPush(usb); });
    }
    usbFirst = !usbFirst;
    if (!ok) {
      state.SkipWithError("push failed");
      return;
    }
  }
  const double mib = static_cast<double>(RouteMiB()) * static_cast<double>(state.iterations());
  state.counters["socket_lan_MiB_s"] = mib / socketLan;
  state.counters["socket_usb_MiB_s"] = mib / socketUsb;
  state.counters["curl_lan_MiB_s"] = mib / curlLan;
  state.counters["curl_usb_MiB_s"] = mib / curlUsb;
  state.counters["usb_lan_socket"] = socketLan / socketUsb;
  state.counters["usb_lan_curl"] = curlLan / curlUsb;
}

BENCHMARK(BM_Routes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace pd::bench
