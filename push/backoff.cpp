/*
 * Next hands out the stored wait, then doubles the stored wait up to the cap. NextAfter uses a
 * plain Retry-After number instead, while still moving that progression on.
 */
#include "push/backoff.h"

#include <algorithm>

namespace pd::push {

std::int64_t Backoff::Next() {
  const std::int64_t wait = next_;
  next_ = std::min(cap_, next_ * 2);
  return wait;
}

std::int64_t Backoff::NextAfter(const std::string& retryAfter) {
  // Allowing at most six digits keeps seconds under 1,000,000, so neither stoll nor the
  // multiplication by 1000 can overflow.
  if (retryAfter.empty() || retryAfter.size() > 6 ||
      retryAfter.find_first_not_of("0123456789") != std::string::npos) {
    return Next();
  }
  const std::int64_t seconds = std::stoll(retryAfter);
  Next();  // the usual progression goes on behind it
  return std::min(cap_, seconds * 1000);
}

}  // namespace pd::push
