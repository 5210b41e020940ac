// Sockets of the transfer service: the listeners of the three routes, one accepted
// connection with its wake-up descriptor, and the byte stream the HTTP layer reads the
// request from. Reads wait on the socket and the wake-up descriptor together, so a cancel
// or a shutdown ends a read at once even while the host sends nothing.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/sim_clock.h"
#include "transfer/request_stream.h"

namespace pd::sim {

// An eventfd: Signal() from any thread wakes whoever polls Fd().
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int Fd() const { return fd_; }
  void Signal();
  void Drain();

 private:
  int fd_;
};

// Why the hub stopped a connection's transfer (stored in Connection::abortCause).
// kSuperseded: a newer request of the host took over the resumable upload this one sent to.
enum class AbortCause : int { kNone = 0, kCancelled, kRouteClosed, kShutdown, kSuperseded };

// How fast a host has delivered bytes lately, on the simulated clock: bytes over the last
// kSlots seconds (counted in one-second slots) per second, or over the connection's age when
// it is younger (at least one second). Safe from any thread.
class ProgressMeter {
 public:
  static constexpr std::uint32_t kSlotMs = 1'000;
  static constexpr std::uint32_t kSlots = 5;

  // When the connection was accepted.
  void Start(std::uint32_t nowTick);
  void Add(std::uint32_t nowTick, std::uint64_t bytes);
  // Thousandths of a byte a second, counting `unreadBytes` (arrived, not read yet) as now.
  std::uint64_t MilliBytesPerSecond(std::uint32_t nowTick, std::uint64_t unreadBytes) const;

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  mutable std::mutex mutex_;
  std::uint32_t startTick_ = 0;
  std::array<std::uint64_t, kSlots> bytes_{};
  // Which slot (seconds since the start) each entry counts.
  std::array<std::uint32_t, kSlots> slot_{kEmpty, kEmpty, kEmpty, kEmpty, kEmpty};
};

// Where a connection stands for the service's admission. Only a connection still reading its
// request head can be crowded out: past it, a push either waits on the terminal (for a
// listen) or is the transfer itself, which has its own rate and time limits.
enum class ConnectionStage : int { kHead = 0, kPastHead, kCrowdedOut };

// One accepted connection. The fd is closed by the destructor.
struct Connection {
  Connection(int fd, int route);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const int fd;
  const int route;
  Waker wake;
  // Set (with wake.Signal()) to end reading; see AbortCause.
  std::atomic<int> abortCause{0};
  // Set on shutdown: also ends writing and the drain after the answer.
  std::atomic<bool> closing{false};
  // kHead -> kPastHead when the head is read; kHead -> kCrowdedOut (with wake.Signal()) when
  // the service gives its place to a newer connection. A head that was complete just then
  // wins: the connection goes on as kPastHead.
  std::atomic<int> stage{static_cast<int>(ConnectionStage::kHead)};
  ProgressMeter progress;  // bytes read from the host
  // ProgressMeter's rate, counting the bytes that have arrived and are not read yet too.
  std::uint64_t RateLately(std::uint32_t nowTick) const;
};

class ConnectionStream final : public RequestStream {
 public:
  // The head's time limit counts from here.
  ConnectionStream(Connection& connection, SimClock& clock, const StreamLimits& limits);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return connection_.fd; }

  StreamEnd End() const override { return end_; }
  std::string EndOfHead() override;
  void BeginBody() override;
  Watch WatchHost(std::chrono::nanoseconds timeout, bool sendingSideToo = true) override;
  std::string PeekArrived() const override;
  void DrainAfterAnswer() override;

 private:
  ssize_t Receive(char* ptr, size_t size);
  // Counts `n` bytes just read from the host (rate window, progress); returns n.
  ssize_t Took(ssize_t n);
  ssize_t ReadBuffered(char* ptr, size_t size);
  // The limit that has passed (kNone while none has); `wait` gets how long (simulated) until
  // the next one is due.
  StreamEnd LimitPassed(std::uint32_t* wait);

  Connection& connection_;
  SimClock& clock_;
  const StreamLimits limits_;
  const std::uint32_t startTick_;
  bool inBody_ = false;
  std::uint32_t bodyStartTick_ = 0;
  std::uint32_t windowStartTick_ = 0;
  std::uint64_t windowBytes_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferPos_ = 0;
  std::size_t bufferLen_ = 0;
  StreamEnd end_ = StreamEnd::kNone;
  bool inHead_ = true;
  HeadRecorder head_;
};

// A listening TCP socket on 127.0.0.1:port (0 = any free port), non-blocking. Returns -1
// and sets `error` on failure; `boundPort` gets the port.
int OpenLoopbackListener(std::uint16_t port, std::uint16_t* boundPort, std::string* error);
// A listening Unix domain socket at `path`; a stale socket file left there is replaced.
int OpenUnixListener(const std::filesystem::path& path, std::string* error);

// Writes a complete one-line HTTP answer on a fresh connection and closes it (used when no
// session can be started for it).
void AnswerAndClose(int fd, int status, const std::string& reason);

}  // namespace pd::sim
