#include "transfer/request_stream.h"

#include <algorithm>
#include <cstring>

namespace pd::sim {

bool HeadRecorder::Add(std::string_view got, const StreamLimits& limits) {
  head_.append(got);
  if (head_.size() > limits.maxHeadBytes) return false;
  // The HTTP layer reads the head a byte at a time: the count of fields changes only with a
  // line feed, so only then is it counted again.
  const auto feeds = static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
  if (feeds == 0) return true;
  lines_ += feeds;
  // Lines so far less the request line, and less the empty line when it has come.
  const bool ended = head_.ends_with("\n\r\n") || head_.ends_with("\n\n");
  const std::size_t fields = lines_ - std::min<std::size_t>(lines_, ended ? 2 : 1);
  return fields <= limits.maxHeaderFields;
}

ssize_t MemoryStream::read(char* ptr, size_t size) {
  if (end_ != StreamEnd::kNone) return end_ == StreamEnd::kPeerClosed ? 0 : -1;
  if (size == 0) return 0;
  if (rest_.empty()) {
    end_ = StreamEnd::kPeerClosed;
    return 0;
  }
  const std::size_t n = std::min(size, rest_.size());
  std::memcpy(ptr, rest_.data(), n);
  rest_.remove_prefix(n);
  if (inHead_ && !head_.Add(std::string_view(ptr, n), limits_)) {
    end_ = StreamEnd::kHeadTooLarge;
    return -1;
  }
  return static_cast<ssize_t>(n);
}

ssize_t MemoryStream::write(const char* ptr, size_t size) {
  answer_.append(ptr, size);
  return static_cast<ssize_t>(size);
}

void MemoryStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = "memory";
  port = 0;
}

void MemoryStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = "memory";
  port = 0;
}

std::string MemoryStream::EndOfHead() {
  inHead_ = false;
  return head_.Take();
}

RequestStream::Watch MemoryStream::WatchHost(std::chrono::nanoseconds, bool sendingSideToo) {
  // The host has sent everything and closed its sending side.
  return sendingSideToo ? Watch::kHungUp : Watch::kTimedOut;
}

}  // namespace pd::sim
