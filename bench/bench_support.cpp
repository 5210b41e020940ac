/*
 * Shared helpers for the transfer benchmarks: temporary roots, filler files, child processes with
 * silenced output, loopback TCP and Unix-socket clients, and a rig that runs a transfer service
 * with its own listen thread. ServiceRig creates its TempRoot first, fills the receive folder,
 * opens the routes and then starts the listener. Its destructor stops the listener before the
 * service is destroyed. SendRequest takes ownership of a descriptor from ConnectTcp or
 * ConnectUnix. WaitCompleted waits on the counters and notifications that the listener thread
 * updates.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace pd::bench {

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TempRoot::TempRoot(const std::filesystem::path& base) {
  const char* dir = std::getenv("PD_BENCH_DIR");
  // A given `base` takes precedence over PD_BENCH_DIR, and an empty variable counts as unset.
  std::string pattern =
      (base.empty() ? std::string(dir && *dir ? dir : "/tmp") : base.string()) + "/pd-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the created folder's path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
  path_ = pattern;
}

TempRoot::~TempRoot() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void FillFolder(const std::filesystem::path& folder, std::size_t count) {
  std::filesystem::create_directories(folder);
  char name[32];
  for (std::size_t i = 0; i < count; ++i) {
    // The index is zero-padded to six digits, so 42 gives Entry000042.dat; past 999999 the names
    // just grow longer and stay unique.
    std::snprintf(name, sizeof name, "Entry%06zu.dat", i);
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot fill " + folder.string());
    ::close(fd);
  }
}

void WriteFile(const std::filesystem::path& path, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  // The block holds at most 1 MiB + 1 bytes; a 3-byte size gives a 4-byte block and one write of
  // 3. A short write ends the loop silently, leaving the file short.
  const std::vector<char> block(std::min(size, kMiB) + 1, 'f');
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(block.size(), size - done);
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
    done += n;
  }
  // On disk before anything is timed, so that no write-back of it falls into a measurement.
  ::fsync(fd);
  ::close(fd);
}

int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout and stderr are redirected; the child inherits stdin.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal reports -1, the same as a spawn that failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ConnectTcp(std::uint16_t port) {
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

int ConnectUnix(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed `addr` keeps the last byte NUL, so an over-long path is cut but still terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int SendRequest(int fd, const std::string& head, std::size_t size) {
  // A failed connect (-1) yields status 0 without sending anything.
  if (fd < 0) return 0;
  static const std::vector<char> block(kMiB, 'p');
  bool sent = SendAll(fd, head.data(), head.size());
  for (std::size_t done = 0; sent && done < size;) {
    const std::size_t n = std::min(block.size(), size - done);
    sent = SendAll(fd, block.data(), n);
    done += n;
  }
  std::string answer;
  char buffer[4096];
  // Reads until the peer closes; a peer that holds the connection open blocks this call.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
  // In "HTTP/1.1 201 Created" the code starts at offset 9, so atoi reads 201.
  return std::atoi(answer.c_str() + 9);
}

std::string PutHead(const std::string& name, std::size_t size) {
  return "PUT /" + name + " HTTP/1.1\r\nHost: terminal\r\nContent-Length: " +
         std::to_string(size) + "\r\n\r\n";
}

ServiceRig::ServiceRig(std::size_t filled, const std::filesystem::path& base)
    : root_(base), receive_(root_.Path() / "FlashDisk" / "QX_FILES" / "drv1") {
  std::filesystem::create_directories(receive_);
  FillFolder(receive_, filled);
  auto config = pd::sim::TransferConfig::ForTerminal(root_.Path(), receive_);
  config.lanPort = 0;
  config.wlanPort = 0;
  service_ = std::make_unique<pd::sim::HttpTransferService>(clock_, config);
  pd::sim::BoundRoutes routes;
  routes.usb = true;
  routes.lan = true;
  // The time spent in SetBoundRoutes alone becomes OpenSeconds.
  const auto start = Clock::now();
  service_->SetBoundRoutes(routes);
  openSeconds_ = SecondsSince(start);
  listener_ = std::thread([this] {
    while (!stop_.load()) {
      const std::int32_t result = service_->Listen(50, nullptr);
      // A listen that ended because of the destructor's Cancel is counted neither way.
      if (stop_.load()) break;
      if (result == 0) {
        completed_.fetch_add(1);
      } else if (result != pd::sim::kTransferNoHost) {
        failed_.fetch_add(1);
        std::fprintf(stderr, "listen ended with %d\n", result);
      }
      // Notifying under the mutex stops a waiter that has just checked its predicate from missing
      // this wake-up.
      std::lock_guard lock(mutex_);
      cv_.notify_all();
    }
    ended_.store(true);
  });
}

ServiceRig::~ServiceRig() {
  stop_.store(true);
  // A cancel that comes between two listens is not kept: repeat it until the loop has ended.
  while (!ended_.load()) {
    service_->Cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  listener_.join();
  // The service is released only after the join, so the listener never touches a destroyed
  // service.
  service_.reset();
}

bool ServiceRig::WaitCompleted(int count) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::seconds(120),
               [&] { return completed_.load() >= count || failed_.load() > 0; });
  // Returns false on the 120-second timeout, and whenever any listen has failed, even if `count`
  // was reached.
  return completed_.load() >= count && failed_.load() == 0;
}

}  // namespace pd::bench
