/*
 * Stamps a host path with a creation stamp kept in a user extended attribute, and reads it back.
 * Stamps are realtime nanoseconds, made strictly increasing within the process.
 */
#include "base/directory_order.h"

#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <string>

namespace pd::sim {
namespace {

constexpr const char* kStampAttribute = "user.parceldock.created";

std::atomic<std::int64_t> lastStamp{0};

std::int64_t NextStamp() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t nanos = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  std::int64_t previous = lastStamp.load();
  std::int64_t next = 0;
  do {
    // If the clock stands still or goes back, the stamp is one past the last, so paths stamped in
    // a row still sort in order. The compare-exchange retries when another thread stamped in
    // between.
    next = std::max(nanos, previous + 1);
  } while (!lastStamp.compare_exchange_weak(previous, next));
  return next;
}

}  // namespace

bool StampCreationOrder(const std::filesystem::path& host) {
  const std::string text = std::to_string(NextStamp());
  return ::setxattr(host.c_str(), kStampAttribute, text.data(), text.size(), 0) == 0;
}

std::optional<std::int64_t> ReadCreationStamp(const std::filesystem::path& host) {
  char text[24];
  // 24 bytes hold any int64 in decimal; a longer value makes getxattr fail, which reads as no
  // stamp.
  const ssize_t length = ::getxattr(host.c_str(), kStampAttribute, text, sizeof text);
  if (length <= 0) return std::nullopt;
  std::int64_t stamp = 0;
  const auto [end, error] = std::from_chars(text, text + length, stamp);
  if (error != std::errc() || end != text + length || stamp < 0) return std::nullopt;
  return stamp;
}

}  // namespace pd::sim
