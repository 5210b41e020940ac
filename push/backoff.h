// The waits between tries while a terminal refuses (503) or accepts no connection (its route
// is closed between two standbys): short at first, so a listen that opens is met at once,
// then longer, capped; a 503 with Retry-After waits that long instead (also capped).
#pragma once

#include <cstdint>
#include <string>

namespace pd::push {

class Backoff {
 public:
  Backoff(std::int64_t firstMs = 100, std::int64_t capMs = 2000)
      : first_(firstMs), cap_(capMs), next_(firstMs) {}
  // The wait before the next try; each call doubles the following one up to the cap.
  std::int64_t Next();
  // The wait a Retry-After value (seconds) asks for, within the cap; the usual wait when the
  // value is not a number of seconds.
  std::int64_t NextAfter(const std::string& retryAfter);
  // Back to the first wait (after progress was made).
  void Reset() { next_ = first_; }

 private:
  std::int64_t first_;
  std::int64_t cap_;
  std::int64_t next_;
};

}  // namespace pd::push
