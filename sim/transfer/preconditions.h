// Conditional requests on a stored file: its entity tag and last-modified time, and the
// evaluation of If-Match, If-None-Match, If-Unmodified-Since and If-Modified-Since in the
// order HTTP gives them (RFC 9110 section 13.2.2).
//
// The entity tag is strong and made from the file's metadata, not its content: inode, size,
// last-write time and status-change time (both in nanoseconds). Every file the service stores
// is a new inode renamed into place, and a rename or a change of the content sets the
// status-change time, which no host can set; so the tag changes whenever the content
// changes, through the service or by hand, and costs no second pass over the data. (Only a
// replaced file's inode number reused by the next file within one tick of the file system's
// clock, with the same size and stamped time, could repeat a tag.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pd::sim {

struct StoredState {
  bool exists = false;
  std::string etag;               // with its quotes
  std::int64_t modifiedSeconds = 0;  // Unix time of the last write
  std::uint64_t size = 0;
};

// The state of the regular file at `file` (exists false when there is none).
StoredState StateOf(const std::filesystem::path& file);

// The conditional fields of a request (every field line of each).
struct Preconditions {
  std::vector<std::string> ifMatch;
  std::vector<std::string> ifNoneMatch;
  std::vector<std::string> ifUnmodifiedSince;
  std::vector<std::string> ifModifiedSince;
  bool Any() const {
    return !ifMatch.empty() || !ifNoneMatch.empty() || !ifUnmodifiedSince.empty() ||
           !ifModifiedSince.empty();
  }
};

Preconditions PreconditionsOf(const std::vector<std::pair<std::string, std::string>>& headers);

enum class Condition { kPass, kFailed /* 412 */, kNotModified /* 304 */ };

// `readOnly` for GET and HEAD (If-None-Match then answers 304, and If-Modified-Since counts).
Condition Evaluate(const Preconditions& conditions, const StoredState& state, bool readOnly);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::int64_t unixSeconds);
// Any of the three HTTP-date forms (IMF-fixdate, RFC 850, asctime); nullopt otherwise.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace pd::sim
