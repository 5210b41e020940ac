// A large push through the transfer service (HTTP over loopback TCP, staged file, fsync,
// rename over the existing file, folder fsync) against two baselines in the same run:
//   copy: the same bytes over a loopback socket into a file in the staging folder, fsync,
//         rename over the same existing file in the receive folder, folder fsync (what the
//         service must do at least, done by hand);
//   dd:   dd bs=1M conv=fsync from a host file (in the page cache) over the existing file.
// All three replace a file that is already there and are timed from the first byte to the
// file standing under its name. push_to_copy and push_to_dd are speeds relative to the
// baseline (1.0 = as fast). peak_rss_MiB must not grow with the size of the push.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "transfer/staged_file.h"

namespace pd::bench {
namespace {

std::size_t LargeMiB() {
  const char* v = std::getenv("PD_BENCH_LARGE_MIB");
  return v && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : 256;
}

double LoopbackCopy(const std::filesystem::path& staging, const std::filesystem::path& target,
                    std::size_t size) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);

  const auto start = Clock::now();
  std::thread sender([&] { SendRequest(ConnectTcp(port), {}, size); });
  const int conn = ::accept(listener, nullptr, nullptr);
  const auto temp = staging / "copy.part";
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buffer(256 * 1024);
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::recv(conn, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
    got += static_cast<std::size_t>(n);
  }
  ::fsync(out);
  ::close(out);
  std::filesystem::rename(temp, target);
  pd::sim::SyncFolder(target.parent_path());
  ::close(conn);  // the sender sees the end as its answer
  const double seconds = SecondsSince(start);
  sender.join();
  ::close(listener);
  return seconds;
}

void BM_LargePush(benchmark::State& state) {
  const std::size_t size = LargeMiB() * kMiB;
  ServiceRig rig;
  const auto staging = rig.Root() / ".incoming";
  const auto hostFile = rig.Root() / "host.bin";
  WriteFile(hostFile, size);
  WriteFile(rig.Receive() / "TA_Package1.pkx", 1);
  WriteFile(rig.Receive() / "copy.bin", 1);
  WriteFile(rig.Receive() / "dd.bin", 1);
  double push = 0, copy = 0, dd = 0;
  int pushes = 0;
  for (auto _ : state) {
    copy += LoopbackCopy(staging, rig.Receive() / "copy.bin", size);
    auto start = Clock::now();
    const int status =
        SendRequest(ConnectTcp(rig.LanPort()), PutHead("TA_Package1.pkx", size), size);
    if (status != 200 || !rig.WaitCompleted(++pushes)) state.SkipWithError("push failed");
    push += SecondsSince(start);
    start = Clock::now();
    Run({"dd", "if=" + hostFile.string(), "of=" + (rig.Receive() / "dd.bin").string(), "bs=1M",
         "conv=fsync", "status=none"});
    dd += SecondsSince(start);
  }
  const double mib = static_cast<double>(LargeMiB()) * static_cast<double>(state.iterations());
  state.counters["push_MiB_s"] = mib / push;
  state.counters["copy_MiB_s"] = mib / copy;
  state.counters["dd_MiB_s"] = mib / dd;
  state.counters["push_to_copy"] = copy / push;
  state.counters["push_to_dd"] = dd / push;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_LargePush)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace pd::bench
