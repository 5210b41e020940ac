// Throughput of a push through the transfer service (HTTP over loopback, staged file, fsync,
// rename) against a plain loopback socket copy into a file (write, fsync, rename) in the same
// run. Reported as MiB/s of each and push_to_copy (1.0 = as fast as the plain copy), with
// the process's peak resident memory, which must not grow with the size of the push.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/sim_clock.h"
#include "transfer/http_transfer_service.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;

int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends `head` and `size` bytes from a 1 MiB block, ends its sending side, then reads until
// the peer closes.
void SendBody(int fd, const std::string& head, std::size_t size) {
  static const std::vector<char> block(kMiB, 'p');
  SendAll(fd, head.data(), head.size());
  for (std::size_t sent = 0; sent < size;) {
    const std::size_t n = std::min(block.size(), size - sent);
    if (!SendAll(fd, block.data(), n)) break;
    sent += n;
  }
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

// Seconds to copy `size` bytes over a loopback socket into a file that is synced and renamed.
double LoopbackCopy(const std::filesystem::path& folder, std::size_t size) {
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
  std::thread sender([&] { SendBody(ConnectLoopback(port), {}, size); });
  const int conn = ::accept(listener, nullptr, nullptr);
  const auto temp = folder / "copy.part";
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t n = ::recv(conn, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
  }
  ::fsync(out);
  ::close(out);
  std::filesystem::rename(temp, folder / "copy.bin");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(conn);
  sender.join();
  ::close(listener);
  std::filesystem::remove(folder / "copy.bin");
  return seconds;
}

// Seconds from the first byte of a PUT until the listen reports the file in place.
double Push(pd::sim::HttpTransferService& service, std::size_t size) {
  auto listen = std::async(std::launch::async, [&] { return service.Listen(50, nullptr); });
  const auto start = Clock::now();
  std::thread sender([&] {
    SendBody(ConnectLoopback(service.BoundPort(1)),
             "PUT /TA_Package1.pkx HTTP/1.1\r\nHost: terminal\r\nContent-Length: " +
                 std::to_string(size) + "\r\n\r\n",
             size);
  });
  const std::int32_t result = listen.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  if (result != 0) std::fprintf(stderr, "push failed: %d\n", result);
  return seconds;
}

void BM_PushVersusLoopbackCopy(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * kMiB;
  char pattern[] = "/tmp/pd-transfer-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  const auto receive = root / "drv1";
  std::filesystem::create_directories(receive);
  pd::sim::ScaledClock clock(1.0);
  auto config = pd::sim::TransferConfig::ForTerminal(root, receive);
  config.lanPort = 0;
  double pushSeconds = 0;
  double copySeconds = 0;
  {
    pd::sim::HttpTransferService service(clock, config);
    pd::sim::BoundRoutes routes;
    routes.lan = true;
    service.SetBoundRoutes(routes);
    for (auto _ : state) {
      copySeconds += LoopbackCopy(root, size);
      pushSeconds += Push(service, size);
    }
  }
  const double mib = static_cast<double>(size) / kMiB * static_cast<double>(state.iterations());
  state.counters["push_MiB_s"] = mib / pushSeconds;
  state.counters["copy_MiB_s"] = mib / copySeconds;
  state.counters["push_to_copy"] = copySeconds / pushSeconds;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_PushVersusLoopbackCopy)
    ->Arg(64)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
