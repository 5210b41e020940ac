#include "transfer/http_transfer_service.h"
#include "transfer/transfer_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "transfer/commit_journal.h"
#include "transfer/listen_hub.h"
#include "transfer/push_session.h"
#include "transfer/receive_folder_index.h"
#include "transfer/socket_io.h"

namespace pd::sim {
namespace {

constexpr int kRoutes = 3;
// How long a shutdown lets connections finish their answers before closing them.
constexpr auto kAnswerGrace = std::chrono::milliseconds(200);

bool Wanted(const BoundRoutes& r, int route) {
  return route == 0 ? r.usb : route == 1 ? r.lan : r.wlan;
}

// The acceptor may be polling the listener right now, which keeps the socket alive past
// close(); shutdown() makes it stop accepting at once.
void CloseListener(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool SameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The temporary folder is locked shared by every service working in it. A service that gets
// it exclusively at its start is alone there, so every temporary file of a service in it was
// left by a run that ended without cleaning up (a crash); otherwise only those of processes
// that are gone (the pid is part of each name) are. Of those, first every commit a journal
// records is finished or undone (commit_journal.h), then the ".part" files still being
// written are removed. Nothing else is removed: a kept old version (".keep") goes only as its
// journal says, and a file that no journal names stays.
int TakeTempFolder(const std::filesystem::path& folder, const std::string& stem) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool alone = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const auto leftOver = [&](const std::string& name) {
    if (name.rfind(stem, 0) != 0) return false;
    if (alone) return true;
    const long owner = std::strtol(name.c_str() + stem.size(), nullptr, 10);
    return owner > 0 && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH;
  };
  RecoverCommits(folder, leftOver);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > stem.size() + 5 && name.ends_with(".part") && leftOver(name)) {
      ::unlink(it->path().c_str());
    }
  }
  if (fd >= 0) ::flock(fd, LOCK_SH);
  return fd;
}

// Why the USB route's socket cannot be opened, in the words the operator needs: what to change.
std::string UnixListenerFailure(const std::filesystem::path& path, const std::string& error) {
  const std::string& native = path.native();
  constexpr std::size_t kSunPath = sizeof(sockaddr_un::sun_path);
  if (native.size() >= kSunPath) {
    return "socket path too long (" + std::to_string(native.size()) + " bytes, at most " +
           std::to_string(kSunPath - 1) + "): " + native;
  }
  struct stat st {};
  if (::lstat(native.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    return "a file is in the socket's place: " + native;
  }
  return "socket " + native + " cannot be opened: " + error;
}

// The same for a TCP route; `err` is the errno of the failed bind.
std::string LoopbackListenerFailure(std::uint16_t port, int err, const std::string& error) {
  if (err == EADDRINUSE) return "port " + std::to_string(port) + " in use";
  return "port " + std::to_string(port) + " cannot be opened: " + error;
}

}  // namespace

TransferConfig TransferConfig::ForTerminal(const std::filesystem::path& terminalRoot,
                                           const std::filesystem::path& receiveFolder) {
  TransferConfig c;
  c.receiveFolder = receiveFolder;
  c.stagingFolder = terminalRoot / kDefaultStagingName;
  c.socketPath = terminalRoot / kDefaultSocketName;
  c.logFile = terminalRoot / TransferLog::kFileName;
  return c;
}

struct HttpTransferService::Impl {
  Impl(SimClock& clock, TransferConfig cfg);

  void Apply(const BoundRoutes& routes);
  void AcceptLoop();
  void StartConnection(int fd, int route);
  bool MakeRoom(int route);  // under connectionMutex
  void ReapConnections();
  void Stop();

  SimClock& clock;
  const TransferConfig config;
  ListenHub hub;
  std::atomic<std::uint64_t> tempSerial{1};
  ReceiveFolderIndex receiveIndex;
  std::unique_ptr<UploadStore> uploads;
  std::unique_ptr<TransferLog> log;
  TransferContext context;
  int tempFolderLock = -1;  // shared lock on the temporary folder while the service runs

  // Listeners, under listenMutex. The acceptor acts on a poll result only when `generation`
  // is unchanged since it took the descriptors, so a listener closed meanwhile is never used.
  mutable std::mutex listenMutex;
  std::array<int, kRoutes> listenFd{-1, -1, -1};
  std::array<std::uint16_t, kRoutes> boundPort{0, 0, 0};
  std::array<std::uint16_t, kRoutes> preferredPort{0, 0, 0};
  std::uint64_t generation = 0;
  bool stopping = false;
  std::string lastBindError;
  std::array<std::string, kRoutes> bindError;  // why each wanted route is not open
  Waker acceptorWake;
  std::thread acceptor;

  struct Slot {
    std::unique_ptr<Connection> connection;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  mutable std::mutex connectionMutex;
  std::list<Slot> slots;
  bool connectionsStopping = false;
};

HttpTransferService::Impl::Impl(SimClock& c, TransferConfig cfg)
    : clock(c),
      config(std::move(cfg)),
      hub(c, config.pendingPushMs),
      receiveIndex(config.receiveFolder),
      context{config, c, hub, {}, {}, tempSerial} {
  context.receiveIndex = &receiveIndex;
  if (!config.logFile.empty()) log = std::make_unique<TransferLog>(config.logFile);
  context.log = log.get();
  std::error_code ec;
  std::filesystem::create_directories(config.receiveFolder, ec);
  bool staged = false;
  if (!config.stagingFolder.empty()) {
    std::filesystem::create_directories(config.stagingFolder, ec);
    staged = !ec && SameFileSystem(config.stagingFolder, config.receiveFolder);
  }
  // Temporary files never stand in the receive folder under a name a host may push.
  context.tempFolder = staged ? config.stagingFolder : config.receiveFolder / kPrivateTempFolder;
  if (!staged) {
    std::error_code own;
    std::filesystem::create_directories(context.tempFolder, own);
  }
  if (const long nameMax = ::pathconf(config.receiveFolder.c_str(), _PC_NAME_MAX); nameMax > 0) {
    context.hostNameMax = static_cast<std::size_t>(nameMax);
  }
  const std::string stem = "pd-";
  context.tempPrefix = stem + std::to_string(::getpid()) + "-";
  tempFolderLock = TakeTempFolder(context.tempFolder, stem);
  if (!config.stagingFolder.empty() && !ec) {
    UploadLimits limits;
    limits.maxUploads = config.maxUploads;
    limits.maxUploadBytes = config.maxUploadBytes;
    limits.maxTotalBytes = config.maxUploadTotalBytes;
    limits.maxAgeSeconds = config.uploadMaxAgeSeconds;
    limits.checkpointBytes = config.uploadCheckpointBytes;
    uploads = std::make_unique<UploadStore>(config.stagingFolder / "uploads", c, limits);
    context.uploads = uploads.get();
    context.uploadsRenamable = staged;
  }
  preferredPort = {0, config.lanPort, config.wlanPort};
  acceptor = std::thread([this] { AcceptLoop(); });
}

void HttpTransferService::Impl::Apply(const BoundRoutes& routes) {
  BoundRoutes open;
  {
    std::lock_guard lock(listenMutex);
    if (stopping) return;
    lastBindError.clear();
    for (int r = 0; r < kRoutes; ++r) {
      const bool want = Wanted(routes, r);
      if (want && listenFd[r] >= 0) bindError[r].clear();
      if (want && listenFd[r] < 0) {
        std::string error;
        if (r == 0) {
          listenFd[r] = OpenUnixListener(config.socketPath, &error);
          if (listenFd[r] < 0) bindError[r] = UnixListenerFailure(config.socketPath, error);
        } else {
          std::uint16_t port = 0;
          std::uint16_t tried = preferredPort[r];
          listenFd[r] = OpenLoopbackListener(tried, &port, &error);
          int err = errno;
          if (listenFd[r] < 0 && preferredPort[r] != 0 && (r == 1 ? config.lanPort
                                                                  : config.wlanPort) == 0) {
            // The port picked earlier is taken now; pick another.
            tried = 0;
            listenFd[r] = OpenLoopbackListener(0, &port, &error);
            err = errno;
          }
          if (listenFd[r] >= 0) {
            boundPort[r] = port;
            preferredPort[r] = port;
            bindError[r].clear();
          } else {
            bindError[r] = LoopbackListenerFailure(tried, err, error);
          }
        }
        if (listenFd[r] < 0) lastBindError = error;
      } else if (!want && listenFd[r] >= 0) {
        CloseListener(listenFd[r]);
        listenFd[r] = -1;
        boundPort[r] = 0;
        if (r == 0) ::unlink(config.socketPath.c_str());
      }
    }
    ++generation;
    open.usb = listenFd[0] >= 0;
    open.lan = listenFd[1] >= 0;
    open.wlan = listenFd[2] >= 0;
  }
  acceptorWake.Signal();
  // Pushes look names up in the receive folder; while a route is open its names are kept.
  if (open.usb || open.lan || open.wlan) {
    receiveIndex.Open();
  } else {
    receiveIndex.Close();
  }
  hub.SetRoutes(open);
  // Connections of a closed route end too, whatever they are doing.
  std::lock_guard lock(connectionMutex);
  for (auto& s : slots) {
    if (s.done.load() || Wanted(open, s.connection->route)) continue;
    int none = 0;
    s.connection->abortCause.compare_exchange_strong(none,
                                                     static_cast<int>(AbortCause::kRouteClosed));
    s.connection->wake.Signal();
  }
}

void HttpTransferService::Impl::AcceptLoop() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> routeOf;
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(listenMutex);
      if (stopping) return;
      seen = generation;
      fds.push_back({acceptorWake.Fd(), POLLIN, 0});
      routeOf.push_back(-1);
      for (int r = 0; r < kRoutes; ++r) {
        if (listenFd[r] < 0) continue;
        fds.push_back({listenFd[r], POLLIN, 0});
        routeOf.push_back(r);
      }
    }
    ::poll(fds.data(), fds.size(), 1000);
    if (fds[0].revents & POLLIN) acceptorWake.Drain();
    ReapConnections();
    std::vector<std::pair<int, int>> accepted;
    {
      std::lock_guard lock(listenMutex);
      if (stopping) return;
      if (seen != generation) continue;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        for (int k = 0; k < 32; ++k) {
          const int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          accepted.emplace_back(c, routeOf[i]);
        }
      }
    }
    for (auto [fd, route] : accepted) StartConnection(fd, route);
  }
}

// A route full of hosts that send their request heads a byte at a time would otherwise keep
// every other host out. So when a route's places are all taken, the connection still reading
// its request head that has delivered bytes the slowest lately (see ProgressMeter; the
// oldest of equals) gives its place to the newcomer; it is answered 408 once it has sent its
// request line. Connections past their heads keep their places (a push waiting for a listen
// waits on the terminal; a transfer has its own rate and time limits), and so does everyone
// while as many connections of the route are still ending after giving way as it has places:
// the newcomer then gets 503, as it does when nobody can give way.
bool HttpTransferService::Impl::MakeRoom(int route) {
  const std::uint32_t now = clock.GetTickCount();
  int live = 0;
  int givingWay = 0;
  Slot* weakest = nullptr;
  std::uint64_t weakestRate = 0;
  for (auto& s : slots) {
    if (s.done.load() || s.connection->route != route) continue;
    const auto stage = static_cast<ConnectionStage>(s.connection->stage.load());
    if (stage == ConnectionStage::kCrowdedOut) {
      ++givingWay;
      continue;
    }
    ++live;
    if (stage != ConnectionStage::kHead) continue;
    const std::uint64_t rate = s.connection->RateLately(now);
    // The list is in the order of arrival, so of equals the oldest stays chosen.
    if (weakest == nullptr || rate < weakestRate) {
      weakest = &s;
      weakestRate = rate;
    }
  }
  if (live < config.maxConnectionsPerRoute) return true;
  if (weakest == nullptr || givingWay >= config.maxConnectionsPerRoute) return false;
  int reading = static_cast<int>(ConnectionStage::kHead);
  // Fails only when the head has just become complete; that host keeps its place.
  if (!weakest->connection->stage.compare_exchange_strong(
          reading, static_cast<int>(ConnectionStage::kCrowdedOut))) {
    return false;
  }
  weakest->connection->wake.Signal();
  return true;
}

void HttpTransferService::Impl::StartConnection(int fd, int route) {
  std::lock_guard lock(connectionMutex);
  if (connectionsStopping || !MakeRoom(route)) {
    AnswerAndClose(fd, 503,
                   connectionsStopping ? "the terminal is shutting down"
                                       : "too many connections on this route");
    return;
  }
  Slot& slot = slots.emplace_back();
  slot.connection = std::make_unique<Connection>(fd, route);
  slot.connection->progress.Start(clock.GetTickCount());
  slot.thread = std::thread([this, &slot] {
    try {
      PushSession session(context, *slot.connection);
      session.Run();
    } catch (...) {
      // The session's destructor has answered the hub; the connection closes below.
    }
    slot.done.store(true);
    acceptorWake.Signal();
  });
}

void HttpTransferService::Impl::ReapConnections() {
  std::lock_guard lock(connectionMutex);
  for (auto it = slots.begin(); it != slots.end();) {
    if (it->done.load()) {
      it->thread.join();
      it = slots.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpTransferService::Impl::Stop() {
  hub.Shutdown();
  {
    std::lock_guard lock(listenMutex);
    stopping = true;
    for (int r = 0; r < kRoutes; ++r) {
      if (listenFd[r] < 0) continue;
      CloseListener(listenFd[r]);
      listenFd[r] = -1;
      if (r == 0) ::unlink(config.socketPath.c_str());
    }
  }
  acceptorWake.Signal();
  if (acceptor.joinable()) acceptor.join();
  std::lock_guard lock(connectionMutex);
  connectionsStopping = true;
  // First end every read, so that each host still gets its answer; then, after a short
  // grace, end the writes and drains too.
  for (auto& s : slots) {
    int none = 0;
    s.connection->abortCause.compare_exchange_strong(none, static_cast<int>(AbortCause::kShutdown));
    s.connection->wake.Signal();
  }
  const auto deadline = std::chrono::steady_clock::now() + kAnswerGrace;
  for (auto& s : slots) {
    while (!s.done.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (auto& s : slots) {
    s.connection->closing.store(true);
    s.connection->wake.Signal();
  }
  for (auto& s : slots) s.thread.join();
  slots.clear();
  if (tempFolderLock >= 0) ::close(tempFolderLock);
  tempFolderLock = -1;
}

HttpTransferService::HttpTransferService(SimClock& clock, TransferConfig config)
    : impl_(std::make_unique<Impl>(clock, std::move(config))) {}

HttpTransferService::~HttpTransferService() { impl_->Stop(); }

std::int32_t HttpTransferService::Listen(std::int32_t waitSeconds, Comm2ListenCallback callback) {
  return impl_->hub.Listen(waitSeconds, callback);
}

std::int32_t HttpTransferService::Cancel() {
  impl_->hub.Cancel();
  return 0;
}

void HttpTransferService::SetBoundRoutes(const BoundRoutes& routes) { impl_->Apply(routes); }

TransferProgress HttpTransferService::Progress() const { return impl_->hub.Snapshot(); }

std::uint16_t HttpTransferService::BoundPort(int route) const {
  if (route < 1 || route >= kRoutes) return 0;
  std::lock_guard lock(impl_->listenMutex);
  return impl_->boundPort[route];
}

std::uint16_t HttpTransferService::PortOf(int route) const {
  if (route < 1 || route >= kRoutes) return 0;
  std::lock_guard lock(impl_->listenMutex);
  return impl_->boundPort[route] != 0 ? impl_->boundPort[route] : impl_->preferredPort[route];
}

bool HttpTransferService::IsBound(int route) const {
  if (route < 0 || route >= kRoutes) return false;
  std::lock_guard lock(impl_->listenMutex);
  return impl_->listenFd[route] >= 0;
}

int HttpTransferService::Connections(int route) const {
  std::lock_guard lock(impl_->connectionMutex);
  int n = 0;
  for (const auto& s : impl_->slots) n += !s.done.load() && s.connection->route == route ? 1 : 0;
  return n;
}

const std::filesystem::path& HttpTransferService::SocketPath() const {
  return impl_->config.socketPath;
}

std::string HttpTransferService::BindError(int route) const {
  if (route < 0 || route >= kRoutes) return {};
  std::lock_guard lock(impl_->listenMutex);
  return impl_->bindError[route];
}

std::string HttpTransferService::LastBindError() const {
  std::lock_guard lock(impl_->listenMutex);
  return impl_->lastBindError;
}

}  // namespace pd::sim
