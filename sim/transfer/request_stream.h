// The byte stream a push session reads its request from and writes its answer to: a socket
// connection (ConnectionStream, socket_io.h) or a request held in memory (MemoryStream). Both
// keep the request head exactly as the HTTP layer read it, under the same limits.
#pragma once

#include <httplib.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pd::sim {

// Why reading from a connection stopped.
enum class StreamEnd {
  kNone,
  kPeerClosed,
  kBroken,
  kIdle,         // nothing arrived for the idle time-out
  kAborted,      // see AbortCause
  kHeadLate,     // the request head was not complete in time
  kHeadTooLarge, // the request head has too many fields or bytes
  kTooSlow,      // the body arrived slower than the minimum rate
  kTooLong,      // the body was not complete within the transfer limit
  kCrowdedOut,   // a newer connection took this one's place (see ConnectionStage)
};

// What a connection may take of the terminal. Times in simulated milliseconds, 0 = no limit.
struct StreamLimits {
  std::chrono::milliseconds idle{30'000};  // real time without any byte
  std::uint32_t headMs = 0;
  std::size_t maxHeadBytes = SIZE_MAX;
  std::size_t maxHeaderFields = SIZE_MAX;
  std::uint32_t minBytesPerSecond = 0;
  std::uint32_t rateWindowMs = 0;
  std::uint32_t transferMs = 0;
};

// The request head as it is read: the bytes, and whether they passed the limits.
class HeadRecorder {
 public:
  // Adds bytes read while in the head; false once the head holds more fields or bytes than
  // `limits` allow.
  bool Add(std::string_view got, const StreamLimits& limits);
  std::string Take() { return std::move(head_); }

 private:
  std::string head_;
  std::size_t lines_ = 0;
};

class RequestStream : public httplib::Stream {
 public:
  enum class Watch { kWoken, kTimedOut, kHungUp };

  virtual StreamEnd End() const = 0;
  // The bytes read so far while the request head was read: the HTTP layer reads the head one
  // byte at a time, so this is the head exactly. EndOfHead() stops collecting and returns it.
  virtual std::string EndOfHead() = 0;
  // The body starts: its rate and time limits count from here.
  virtual void BeginBody() = 0;
  // Waits without reading until the host hangs up, the connection's waker fires, or
  // `timeout` passes. With `sendingSideToo` false, a host that only closed its sending side
  // is not taken as gone (only a reset or a full hang-up is).
  virtual Watch WatchHost(std::chrono::nanoseconds timeout, bool sendingSideToo) = 0;
  // Bytes that have arrived and are not read yet, without reading them.
  virtual std::string PeekArrived() const = 0;
  // After the answer: stops sending, then reads and drops what the host still sends until
  // it closes (bounded in time and bytes), so that it sees the answer rather than a reset.
  virtual void DrainAfterAnswer() = 0;
};

// A host's request that is all in memory, followed by the end of its sending side; the
// answer is collected. Lets the whole request path run without sockets, threads or waits
// (the fuzz target); no time limit applies.
class MemoryStream final : public RequestStream {
 public:
  MemoryStream(std::string_view request, const StreamLimits& limits)
      : rest_(request), limits_(limits) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return INVALID_SOCKET; }

  StreamEnd End() const override { return end_; }
  std::string EndOfHead() override;
  void BeginBody() override {}
  Watch WatchHost(std::chrono::nanoseconds timeout, bool sendingSideToo) override;
  std::string PeekArrived() const override { return std::string(rest_); }
  void DrainAfterAnswer() override { rest_ = {}; }

  // Everything written so far (interim and final answers).
  const std::string& Answer() const { return answer_; }

 private:
  std::string_view rest_;
  const StreamLimits limits_;
  bool inHead_ = true;
  HeadRecorder head_;
  StreamEnd end_ = StreamEnd::kNone;
  std::string answer_;
};

}  // namespace pd::sim
