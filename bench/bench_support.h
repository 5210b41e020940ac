// What the transfer benchmarks share: a terminal root on the disk under test, a transfer
// service with a listen loop standing in for the listen worker, hosts (raw sockets, curl, dd,
// find as child processes) and timing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sim_clock.h"
#include "transfer/http_transfer_service.h"

namespace pd::bench {

using Clock = std::chrono::steady_clock;
inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * 1024;

double SecondsSince(Clock::time_point start);

// A fresh folder below $PD_BENCH_DIR (default /tmp), or below `base` when given, removed at
// the end. Everything a benchmark compares lives on that one disk.
class TempRoot {
 public:
  explicit TempRoot(const std::filesystem::path& base = {});
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// `count` empty files "Entry000000.dat"... in `folder` (what months of transfers leave).
void FillFolder(const std::filesystem::path& folder, std::size_t count);
// A file of `size` bytes of one repeated letter, synced to disk.
void WriteFile(const std::filesystem::path& path, std::size_t size);

// Runs a program (searched in PATH) with stdout and stderr sent to /dev/null; its exit status,
// or -1 when it could not run.
int Run(const std::vector<std::string>& argv);

int ConnectTcp(std::uint16_t port);
int ConnectUnix(const std::filesystem::path& path);
// Sends `head` and `size` body bytes, then reads the answer to its end; the answer's status
// (0 when none came). Closes `fd`.
int SendRequest(int fd, const std::string& head, std::size_t size);
std::string PutHead(const std::string& name, std::size_t size);

// A terminal root (receive folder <root>/FlashDisk/QX_FILES/drv1, staging <root>/.incoming)
// with a transfer service on it, the USB and LAN routes bound, and a thread that listens again
// after every listen as the listen worker does (without the package check). The receive
// folder holds `filled` files (FillFolder) before the routes open, as on a terminal whose
// drive has filled up over months.
class ServiceRig {
 public:
  explicit ServiceRig(std::size_t filled = 0, const std::filesystem::path& base = {});
  ~ServiceRig();
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  const std::filesystem::path& Root() const { return root_.Path(); }
  const std::filesystem::path& Receive() const { return receive_; }
  std::uint16_t LanPort() const { return service_->BoundPort(1); }
  const std::filesystem::path& UsbSocket() const { return service_->SocketPath(); }

  // How long opening the routes took (the service reads the receive folder's names then).
  double OpenSeconds() const { return openSeconds_; }
  // Listens that ended with a transfer (result 0) and with anything else, so far.
  int Completed() const { return completed_.load(); }
  int Failed() const { return failed_.load(); }
  // Waits until `count` transfers have completed (or a listen failed); false on a failure.
  bool WaitCompleted(int count);

 private:
  TempRoot root_;
  std::filesystem::path receive_;
  pd::sim::ScaledClock clock_{1.0};
  std::unique_ptr<pd::sim::HttpTransferService> service_;
  double openSeconds_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> completed_{0};
  std::atomic<int> failed_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread listener_;
};

}  // namespace pd::bench
