/*
 * Evaluates HTTP conditional request fields against the file on disk. StateOf turns a stat of the
 * target into existence, size, modification second and an entity tag. PreconditionsOf gathers
 * every If-Match, If-None-Match, If-Unmodified-Since and If-Modified-Since line, and Evaluate
 * checks them in a fixed order to yield pass, failed or not modified. HttpDate writes the
 * IMF-fixdate form of a Unix time, and ParseHttpDate reads that form as well as the RFC 850 and
 * asctime forms for the two date fields.
 */
#include "transfer/preconditions.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "base/text.h"

namespace pd::sim {
namespace {

// Indexed by weekday c_encoding (0 = Sunday) and by month minus one.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::uint64_t Nanoseconds(const timespec& t) {
  // Seconds times 1e9 plus nanoseconds, so the tag changes even when a rewrite falls within the
  // same second.
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Reads `digits` decimal digits at `at`.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t digits) {
  // Exactly `digits` ASCII digits with no sign: "0612" at 0 with 2 digits gives 6, while a short
  // text or any non-digit gives nullopt.
  if (at + digits > text.size()) return std::nullopt;
  int n = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

std::optional<int> MonthAt(std::string_view text, std::size_t at) {
  if (at + 3 > text.size()) return std::nullopt;
  for (int m = 0; m < 12; ++m) {
    // Case-sensitive three-letter names, so "Nov" gives 11.
    if (text.substr(at, 3) == kMonths[m]) return m + 1;
  }
  return std::nullopt;
}

// "HH:MM:SS" at `at`, as seconds of the day.
std::optional<int> TimeAt(std::string_view text, std::size_t at) {
  const auto h = Digits(text, at, 2);
  const auto m = Digits(text, at + 3, 2);
  const auto s = Digits(text, at + 6, 2);
  // Second 60 is accepted for a leap second; "08:49:37" gives 31777.
  if (!h || !m || !s || text[at + 2] != ':' || text[at + 5] != ':' || *h > 23 || *m > 59 ||
      *s > 60) {
    return std::nullopt;
  }
  return *h * 3600 + *m * 60 + *s;
}

std::optional<std::int64_t> Civil(int year, int month, int day, int seconds) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects impossible dates such as 31 Feb. 1994-11-06 is day 9075, so with 31777 seconds
  // the result is 784111777.
  if (!date.ok()) return std::nullopt;
  return sys_days(date).time_since_epoch().count() * std::int64_t{86400} + seconds;
}

// The day name before `rest` is one of `names` followed by `after`.
bool DayNameThen(std::string_view* text, const char* const* names, std::string_view after) {
  for (int d = 0; d < 7; ++d) {
    const std::string_view name = names[d];
    if (text->substr(0, name.size()) == name && text->substr(name.size(), after.size()) == after) {
      text->remove_prefix(name.size() + after.size());
      return true;
    }
  }
  return false;
}

// Entity tags of a field value: "*" alone, or a list of [W/]"opaque" (elements that are not
// entity tags never match).
struct TagList {
  bool any = false;
  std::vector<std::pair<bool, std::string>> tags;  // (weak, opaque with quotes)
};

TagList TagsOf(const std::vector<std::string>& lines) {
  TagList list;
  for (const auto& line : lines) {
    std::string_view rest = line;
    for (;;) {
      const auto comma = rest.find(',');
      // Each line is split at every comma, and each element is trimmed.
      std::string_view item = Trim(rest.substr(0, comma));
      if (item == "*") {
        list.any = true;
      } else {
        // The opaque tag keeps its quotes so it compares directly with the tag StateOf builds; an
        // element with an inner quote or without quotes is dropped.
        const bool weak = item.substr(0, 2) == "W/";
        if (weak) item.remove_prefix(2);
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"' &&
            item.substr(1, item.size() - 2).find('"') == std::string_view::npos) {
          list.tags.emplace_back(weak, std::string(item));
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return list;
}

// The date of a field given on exactly one line, else nullopt (and the field is ignored).
std::optional<std::int64_t> DateOf(const std::vector<std::string>& lines) {
  // A field repeated over several lines is ignored rather than guessed at.
  if (lines.size() != 1) return std::nullopt;
  return ParseHttpDate(Trim(lines.front()));
}

}  // namespace

StoredState StateOf(const std::filesystem::path& file) {
  StoredState state;
  struct stat st {};
  // A missing path, or anything other than a regular file, leaves exists false and the other
  // fields at their defaults.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return state;
  state.exists = true;
  state.size = static_cast<std::uint64_t>(st.st_size);
  state.modifiedSeconds = st.st_mtim.tv_sec;
  char tag[96];
  // The tag is the inode, size, modification time and change time in nanoseconds, in hex and
  // quoted; inode 26 with size 1024 begins it with "1a-400-". Replacing or rewriting the file
  // changes the tag, and four 16-digit numbers plus separators fit in 96 bytes.
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx-%llx\"",
                static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(Nanoseconds(st.st_mtim)),
                static_cast<unsigned long long>(Nanoseconds(st.st_ctim)));
  state.etag = tag;
  return state;
}

Preconditions PreconditionsOf(const std::vector<std::pair<std::string, std::string>>& headers) {
  Preconditions p;
  for (const auto& [name, value] : headers) {
    const std::string lower = Lower(name);
    // Names compare case-insensitively, and every occurrence is kept as its own line with the
    // value unparsed.
    if (lower == "if-match") p.ifMatch.push_back(value);
    else if (lower == "if-none-match") p.ifNoneMatch.push_back(value);
    else if (lower == "if-unmodified-since") p.ifUnmodifiedSince.push_back(value);
    else if (lower == "if-modified-since") p.ifModifiedSince.push_back(value);
  }
  return p;
}

Condition Evaluate(const Preconditions& c, const StoredState& state, bool readOnly) {
  // 1. If-Match: strong comparison; "*" needs a current file.
  if (!c.ifMatch.empty()) {
    const TagList tags = TagsOf(c.ifMatch);
    // A weak tag never satisfies If-Match, and with no current file nothing does, so a conditional
    // overwrite of a missing file fails.
    bool match = tags.any && state.exists;
    for (const auto& [weak, tag] : tags.tags) {
      match = match || (state.exists && !weak && tag == state.etag);
    }
    if (!match) return Condition::kFailed;
  } else if (!c.ifUnmodifiedSince.empty() && state.exists) {
    // 2. If-Unmodified-Since, only without If-Match; an invalid date is ignored.
    if (const auto date = DateOf(c.ifUnmodifiedSince); date && state.modifiedSeconds > *date) {
      // Only a file modified after the date fails; equal seconds pass, since the dates have
      // one-second resolution and modifiedSeconds drops the fraction.
      return Condition::kFailed;
    }
  }
  // 3. If-None-Match: weak comparison.
  if (!c.ifNoneMatch.empty()) {
    const TagList tags = TagsOf(c.ifNoneMatch);
    // The weak flag is ignored here. A match gives not modified for GET and HEAD and failed
    // otherwise, so "If-None-Match: *" on an upload refuses to replace an existing file.
    bool match = tags.any && state.exists;
    for (const auto& tag : tags.tags) match = match || (state.exists && tag.second == state.etag);
    if (match) return readOnly ? Condition::kNotModified : Condition::kFailed;
  } else if (readOnly && !c.ifModifiedSince.empty() && state.exists) {
    // 4. If-Modified-Since, only for GET and HEAD and only without If-None-Match.
    if (const auto date = DateOf(c.ifModifiedSince); date && state.modifiedSeconds <= *date) {
      // A file modified no later than the given date is reported unchanged.
      return Condition::kNotModified;
    }
  }
  return Condition::kPass;
}

std::string HttpDate(std::int64_t unixSeconds) {
  using namespace std::chrono;
  // Floor division puts negative times on the previous day: -1 gives day -1 and second 86399,
  // which is "Wed, 31 Dec 1969 23:59:59 GMT".
  const std::int64_t dayNumber = unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
  const sys_days day{days{dayNumber}};
  const year_month_day date{day};
  const int second = static_cast<int>(unixSeconds - dayNumber * 86400);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                second / 3600, second / 60 % 60, second % 60);
  return text;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  std::string_view rest = text;
  // The three forms are told apart by the shape of the day name: short name with a comma, long
  // name with a comma, short name with a space. Each form must fill the rest of the text exactly.
  if (DayNameThen(&rest, kDays, ", ")) {
    // IMF-fixdate: "06 Nov 1994 08:49:37 GMT".
    const auto day = Digits(rest, 0, 2);
    const auto month = MonthAt(rest, 3);
    const auto year = Digits(rest, 7, 4);
    // "06 Nov 1994 08:49:37 GMT" is exactly 24 bytes; the length check runs after the digit reads,
    // which check their own bounds.
    if (rest.size() != 24 || !day || !month || !year || rest[2] != ' ' || rest[6] != ' ' ||
        rest[11] != ' ' || rest.substr(20) != " GMT") {
      return std::nullopt;
    }
    const auto time = TimeAt(rest, 12);
    if (!time) return std::nullopt;
    return Civil(*year, *month, *day, *time);
  }
  if (DayNameThen(&rest, kLongDays, ", ")) {
    // RFC 850: "06-Nov-94 08:49:37 GMT"; a two-digit year is the latest that is not more than
    // 50 years ahead, which for the terminal's dates means 1970-2069.
    const auto day = Digits(rest, 0, 2);
    const auto month = MonthAt(rest, 3);
    const auto year = Digits(rest, 7, 2);
    if (rest.size() != 22 || !day || !month || !year || rest[2] != '-' || rest[6] != '-' ||
        rest[9] != ' ' || rest.substr(18) != " GMT") {
      return std::nullopt;
    }
    const auto time = TimeAt(rest, 10);
    if (!time) return std::nullopt;
    // 94 gives 1994, 69 gives 2069 and 70 gives 1970.
    return Civil(*year < 70 ? 2000 + *year : 1900 + *year, *month, *day, *time);
  }
  if (DayNameThen(&rest, kDays, " ")) {
    // asctime: "Nov  6 08:49:37 1994".
    const auto month = MonthAt(rest, 0);
    if (rest.size() != 20 || !month || rest[3] != ' ' || rest[6] != ' ' || rest[15] != ' ') {
      return std::nullopt;
    }
    // A space-padded day such as "Nov  6" is one digit at offset 5; otherwise the day is two
    // digits at offset 4.
    const auto day = rest[4] == ' ' ? Digits(rest, 5, 1) : Digits(rest, 4, 2);
    const auto time = TimeAt(rest, 7);
    const auto year = Digits(rest, 16, 4);
    if (!day || !time || !year) return std::nullopt;
    return Civil(*year, *month, *day, *time);
  }
  return std::nullopt;
}

}  // namespace pd::sim
