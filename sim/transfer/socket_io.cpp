/*
 * Implements the transfer service's socket layer: an eventfd waker, a per-connection rate meter,
 * the stream the HTTP layer reads requests through, the listeners and a one-shot error answer. A
 * read goes from read() through ReadBuffered() to Receive(). Before each recv, Receive checks the
 * connection's abort cause, its crowding-out and the simulated limits. It then waits in poll on
 * the socket and the connection's Waker together, so a Signal from another thread ends the wait at
 * once. Took() feeds every byte read into both the rate window and the shared ProgressMeter. Head
 * bytes are recorded until EndOfHead(), BeginBody() starts the body limits, and DrainAfterAnswer()
 * closes the exchange.
 */
#include "transfer/socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pd::sim {
namespace {

// Reads asking for at least this many bytes skip the internal buffer and go straight into the
// caller's memory.
constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr auto kWriteTimeout = std::chrono::seconds(5);
constexpr auto kDrainTime = std::chrono::seconds(1);
// The drain after an answer stops after one real second or 64 MiB, whichever comes first.
constexpr std::uint64_t kDrainBytes = 64ull * 1024 * 1024;
// Added to the wait so poll wakes just after a simulated limit is due, not just before it.
constexpr auto kLimitSlack = std::chrono::milliseconds(1);

// Rounds up so a 0.3 ms wait polls for 1 ms rather than 0, which would spin. Zero or negative
// gives 0, an immediate return, and the result is capped at 60 s to fit poll's int.
int PollMs(std::chrono::steady_clock::duration d) {
  if (d <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

const char* StatusText(int status) {
  switch (status) {
    case 503: return "Service Unavailable";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

}  // namespace

// Non-blocking, so a Drain with nothing signalled returns at once. One read empties the counter,
// so several Signals need only one Drain.
Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

void Waker::Signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(fd_, &one, sizeof one);
}

void Waker::Drain() {
  std::uint64_t value;
  [[maybe_unused]] auto r = ::read(fd_, &value, sizeof value);
}

void ProgressMeter::Start(std::uint32_t now) {
  std::lock_guard lock(mutex_);
  startTick_ = now;
}

// The slot is whole seconds since Start, and the ring holds kSlots of them. For example, with a
// start at 0, now 7300 gives slot 7 and entry 2. If entry 2 still counts slot 2, it is older than
// the ring and is zeroed before adding.
void ProgressMeter::Add(std::uint32_t now, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  const std::uint32_t slot = (now - startTick_) / kSlotMs;
  const std::uint32_t i = slot % kSlots;
  if (slot_[i] != slot) {
    slot_[i] = slot;
    bytes_[i] = 0;
  }
  bytes_[i] += bytes;
}

// Sums the entries whose slot lies within the last kSlots slots, adds the unread bytes, and
// divides by the age clamped to 1..5 s. For example, at age 2500 ms with 5000 bytes: 5000 * 1e6 /
// 2500 = 2,000,000, that is 2000 B/s.
std::uint64_t ProgressMeter::MilliBytesPerSecond(std::uint32_t now,
                                                 std::uint64_t unreadBytes) const {
  std::lock_guard lock(mutex_);
  const std::uint32_t age = now - startTick_;
  const std::uint32_t slot = age / kSlotMs;
  std::uint64_t bytes = unreadBytes;
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    if (slot_[i] != kEmpty && slot_[i] <= slot && slot - slot_[i] < kSlots) bytes += bytes_[i];
  }
  const std::uint32_t spanMs = std::clamp(age, kSlotMs, kSlots * kSlotMs);
  return bytes * 1'000'000 / spanMs;
}

Connection::Connection(int f, int r) : fd(f), route(r) {}

std::uint64_t Connection::RateLately(std::uint32_t nowTick) const {
  int unread = 0;
  // If FIONREAD fails, no unread bytes are counted.
  if (::ioctl(fd, FIONREAD, &unread) != 0 || unread < 0) unread = 0;
  return progress.MilliBytesPerSecond(nowTick, static_cast<std::uint64_t>(unread));
}

Connection::~Connection() { ::close(fd); }

ConnectionStream::ConnectionStream(Connection& connection, SimClock& clock,
                                   const StreamLimits& limits)
    : connection_(connection),
      clock_(clock),
      limits_(limits),
      startTick_(clock.GetTickCount()),
      buffer_(std::make_unique<char[]>(kReadBuffer)) {}

void ConnectionStream::BeginBody() {
  inBody_ = true;
  bodyStartTick_ = windowStartTick_ = clock_.GetTickCount();
  windowBytes_ = 0;
}

// The head limit counts from construction, the body limits from BeginBody. After a rate window
// passes, it restarts at now with zero bytes, so the next due() fails and the loop body runs at
// most once. For example, a minimum of 1000 B/s over a 2000 ms window needs 2000 bytes: 1500 bytes
// gives 1,500,000 < 2,000,000 and kTooSlow.
StreamEnd ConnectionStream::LimitPassed(std::uint32_t* wait) {
  constexpr std::uint32_t kNever = UINT32_MAX;
  *wait = kNever;
  const std::uint32_t now = clock_.GetTickCount();
  // Besides the verdict, keeps in `wait` the shortest time left among the limits checked so far.
  const auto due = [&](std::uint32_t since, std::uint32_t limit) {
    const std::uint32_t elapsed = now - since;
    if (elapsed >= limit) return true;
    *wait = std::min(*wait, limit - elapsed);
    return false;
  };
  if (inHead_ && limits_.headMs > 0 && due(startTick_, limits_.headMs)) return StreamEnd::kHeadLate;
  if (!inBody_) return StreamEnd::kNone;
  if (limits_.transferMs > 0 && due(bodyStartTick_, limits_.transferMs)) return StreamEnd::kTooLong;
  if (limits_.minBytesPerSecond > 0 && limits_.rateWindowMs > 0) {
    while (due(windowStartTick_, limits_.rateWindowMs)) {
      const std::uint32_t elapsed = now - windowStartTick_;
      if (windowBytes_ * 1000 < std::uint64_t{limits_.minBytesPerSecond} * elapsed) {
        return StreamEnd::kTooSlow;
      }
      windowStartTick_ = now;
      windowBytes_ = 0;
    }
  }
  return StreamEnd::kNone;
}

// Bytes already buffered count as readable without polling.
bool ConnectionStream::is_readable() const {
  if (bufferPos_ < bufferLen_) return true;
  pollfd p{connection_.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool ConnectionStream::is_writable() const {
  pollfd p{connection_.fd, POLLOUT, 0};
  return !connection_.closing.load() && ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

// Once end_ is set, every later call fails. The idle deadline is real time from this call's entry,
// not from the last byte.
ssize_t ConnectionStream::Receive(char* ptr, size_t size) {
  if (end_ != StreamEnd::kNone) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limits_.idle;
  for (;;) {
    const bool aborted = connection_.abortCause.load() != 0;
    const bool crowdedOut =
        inHead_ && connection_.stage.load() == static_cast<int>(ConnectionStage::kCrowdedOut);
    std::uint32_t untilLimit = 0;
    // An abort or a crowding-out skips the limit check, so it decides the end cause before any
    // limit does.
    const StreamEnd passed = aborted || crowdedOut ? StreamEnd::kNone : LimitPassed(&untilLimit);
    if (aborted || crowdedOut || passed != StreamEnd::kNone) {
      // The head the host sent before the abort or the head's time limit is still read
      // (without waiting; at most maxHeadBytes), so that its answer depends on what it sent,
      // not on whether this connection's thread had come to read it yet.
      if (inHead_) {
        const ssize_t n = ::recv(connection_.fd, ptr, size, MSG_DONTWAIT);
        if (n > 0) return Took(n);
      }
      end_ = aborted ? StreamEnd::kAborted : crowdedOut ? StreamEnd::kCrowdedOut : passed;
      return -1;
    }
    const ssize_t n = ::recv(connection_.fd, ptr, size, 0);
    if (n > 0) return Took(n);
    // An orderly close by the host returns 0 and records kPeerClosed.
    if (n == 0) {
      end_ = StreamEnd::kPeerClosed;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      end_ = StreamEnd::kBroken;
      return -1;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      end_ = StreamEnd::kIdle;
      return -1;
    }
    // Simulated limits are looked at again after at most the real time they stand for (a
    // manual clock's time moves without us, so that is capped short).
    const auto slice = std::min<std::chrono::steady_clock::duration>(
        left, untilLimit == UINT32_MAX ? left : clock_.RealDuration(untilLimit) + kLimitSlack);
    pollfd fds[2] = {{connection_.fd, POLLIN, 0}, {connection_.wake.Fd(), POLLIN, 0}};
    // Draining the waker keeps the next poll from returning at once. The loop then re-reads the
    // abort and stage flags.
    if (::poll(fds, 2, PollMs(slice)) > 0 && (fds[1].revents & POLLIN)) connection_.wake.Drain();
  }
}

ssize_t ConnectionStream::Took(ssize_t n) {
  windowBytes_ += static_cast<std::uint64_t>(n);
  connection_.progress.Add(clock_.GetTickCount(), static_cast<std::uint64_t>(n));
  return n;
}

std::string ConnectionStream::EndOfHead() {
  inHead_ = false;
  // Chosen to give way just as the head became complete: the host is served after all.
  connection_.stage.store(static_cast<int>(ConnectionStage::kPastHead));
  return head_.Take();
}

// Head bytes pass through the recorder, which enforces the head limits. Going over them ends the
// stream with kHeadTooLarge.
ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  if (inHead_) {
    const ssize_t n = ReadBuffered(ptr, size);
    if (n <= 0) return n;
    if (!head_.Add(std::string_view(ptr, static_cast<std::size_t>(n)), limits_)) {
      end_ = StreamEnd::kHeadTooLarge;
      return -1;
    }
    return n;
  }
  return ReadBuffered(ptr, size);
}

// Leftover buffered bytes are always served before the socket is read again. For example, a 100
// KiB request with an empty buffer goes straight to Receive.
ssize_t ConnectionStream::ReadBuffered(char* ptr, size_t size) {
  if (bufferPos_ == bufferLen_) {
    if (size >= kReadBuffer) return Receive(ptr, size);
    const ssize_t n = Receive(buffer_.get(), kReadBuffer);
    if (n <= 0) return n;
    bufferPos_ = 0;
    bufferLen_ = static_cast<std::size_t>(n);
  }
  const std::size_t take = std::min(size, bufferLen_ - bufferPos_);
  std::memcpy(ptr, buffer_.get() + bufferPos_, take);
  bufferPos_ += take;
  return static_cast<ssize_t>(take);
}

// The 5 s deadline covers the whole write, not each send. MSG_NOSIGNAL turns a write to a closed
// host into an error instead of SIGPIPE.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
  std::size_t done = 0;
  while (done < size) {
    if (connection_.closing.load()) return -1;
    const ssize_t n = ::send(connection_.fd, ptr + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return -1;
    pollfd fds[2] = {{connection_.fd, POLLOUT, 0}, {connection_.wake.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, PollMs(left)) > 0 && (fds[1].revents & POLLIN)) connection_.wake.Drain();
  }
  return static_cast<ssize_t>(size);
}

// For peers that are not IPv4, such as a Unix socket, this reports "local" and port 0.
void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip = "local";
  port = 0;
  if (::getpeername(connection_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
  }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip = "local";
  port = 0;
  if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
  }
}

// POLLHUP and POLLERR are reported even with no events asked for. POLLRDHUP also notices a host
// that shut only its sending side.
ConnectionStream::Watch ConnectionStream::WatchHost(std::chrono::nanoseconds timeout,
                                                    bool sendingSideToo) {
  const short events = sendingSideToo ? POLLRDHUP : 0;
  pollfd fds[2] = {{connection_.fd, events, 0}, {connection_.wake.Fd(), POLLIN, 0}};
  const int n = ::poll(fds, 2, PollMs(timeout));
  if (n <= 0) return Watch::kTimedOut;
  if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return Watch::kHungUp;
  if (fds[1].revents & POLLIN) connection_.wake.Drain();
  return Watch::kWoken;
}

// Returns the buffered unread bytes plus whatever the kernel has queued, peeked without consuming.
// A short or failed peek trims the result to what was actually got.
std::string ConnectionStream::PeekArrived() const {
  std::string out(buffer_.get() + bufferPos_, bufferLen_ - bufferPos_);
  int queued = 0;
  if (::ioctl(connection_.fd, FIONREAD, &queued) == 0 && queued > 0) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(queued));
    const ssize_t n = ::recv(connection_.fd, out.data() + start, static_cast<std::size_t>(queued),
                             MSG_PEEK | MSG_DONTWAIT);
    out.resize(start + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  return out;
}

// Sending FIN first ends the answer for the host. Reading what it still sends avoids closing with
// unread data, which makes TCP reset the connection and can discard the answer before the host
// reads it.
void ConnectionStream::DrainAfterAnswer() {
  ::shutdown(connection_.fd, SHUT_WR);
  // A host dropped for taking too long gets no more time.
  if (end_ == StreamEnd::kHeadLate || end_ == StreamEnd::kTooSlow || end_ == StreamEnd::kTooLong ||
      end_ == StreamEnd::kCrowdedOut) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
  std::uint64_t drained = 0;
  // The drain also stops when the service shuts down, the route closes or the connection is
  // crowded out.
  while (drained < kDrainBytes && !connection_.closing.load() &&
         connection_.abortCause.load() != static_cast<int>(AbortCause::kRouteClosed) &&
         connection_.stage.load() != static_cast<int>(ConnectionStage::kCrowdedOut)) {
    const ssize_t n = ::recv(connection_.fd, buffer_.get(), kReadBuffer, 0);
    if (n > 0) {
      drained += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    pollfd fds[2] = {{connection_.fd, POLLIN, 0}, {connection_.wake.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, PollMs(left)) > 0 && (fds[1].revents & POLLIN)) connection_.wake.Drain();
  }
}

// SO_REUSEADDR lets the port be bound again while old connections sit in TIME_WAIT. getsockname
// reports the port the kernel picked when `port` is 0.
int OpenLoopbackListener(std::uint16_t port, std::uint16_t* boundPort, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ErrnoText("socket");
    return -1;
  }
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    *error = ErrnoText(("127.0.0.1:" + std::to_string(port)).c_str());
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *boundPort = ntohs(addr.sin_port);
  return fd;
}

int OpenUnixListener(const std::filesystem::path& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& native = path.native();
  // The path must fit sun_path with its terminating NUL; on Linux that allows at most 107 bytes.
  if (native.empty() || native.size() >= sizeof addr.sun_path) {
    *error = "socket path is empty or longer than " + std::to_string(sizeof addr.sun_path - 1) +
             " bytes: " + native;
    return -1;
  }
  std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
  struct stat st {};
  // lstat does not follow links, so a symlink at the path is refused as not a socket.
  if (::lstat(native.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = native + " exists and is not a socket";
      return -1;
    }
    // A socket file nobody answers on is left over from an earlier run.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A successful connect means another process listens there. A failed one marks the file stale,
    // and it is unlinked before binding.
    const bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      *error = native + " is in use by another process";
      return -1;
    }
    ::unlink(native.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = ErrnoText("socket");
    return -1;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    *error = ErrnoText(native.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole answer goes out in one non-blocking send with no retry, then the socket is shut for
// writing and closed.
void AnswerAndClose(int fd, int status, const std::string& reason) {
  const std::string body = reason + "\n";
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                           "\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace pd::sim
