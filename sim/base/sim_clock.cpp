/*
 * Converts between civil dates and 100-ns file times counted from 1601, applies the time-zone bias
 * for local-time conversions, and implements the two clocks. ManualClock keeps one atomic count of
 * elapsed milliseconds that drives both its tick count and its UTC time, and only Advance moves
 * that count (called from Sleep and AfterTimedOutWait). ScaledClock derives both from real
 * steady-clock time since construction times its scale, with UTC anchored at the system time read
 * at construction. The SimClock base methods use only NowUtc and bias_.
 */
#include "base/sim_clock.h"

#include <algorithm>
#include <thread>

namespace pd::sim {
namespace {

constexpr std::uint64_t kTicksPerMs = 10'000;
// 86,400 s × 1,000 ms × 10,000 ticks gives 864,000,000,000 ticks of 100 ns per day.
constexpr std::uint64_t kTicksPerDay = 86'400ull * 1000 * kTicksPerMs;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day falls at the end of a year; 146097 is the number
  // of days in 400 Gregorian years.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

std::uint64_t FileTimeFromCivil(const SystemTime& t) {
  const std::int64_t days = DaysFromCivil(t.year, t.month, t.day) + kDaysFrom1601To1970;
  return static_cast<std::uint64_t>(days) * kTicksPerDay +
         ((t.hour * 60ull + t.minute) * 60ull + t.second) * 1000 * kTicksPerMs +
         t.milliseconds * kTicksPerMs;
}

SystemTime CivilFromFileTime(std::uint64_t fileTime) {
  const std::int64_t days = static_cast<std::int64_t>(fileTime / kTicksPerDay);
  std::uint64_t rest = fileTime % kTicksPerDay;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days - kDaysFrom1601To1970, &y, &m, &d);
  SystemTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(m);
  t.day = static_cast<std::uint16_t>(d);
  // 1601-01-01 was a Monday (day of week 1).
  t.dayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);
  const std::uint64_t ms = rest / kTicksPerMs;
  t.hour = static_cast<std::uint16_t>(ms / 3'600'000);
  t.minute = static_cast<std::uint16_t>(ms / 60'000 % 60);
  t.second = static_cast<std::uint16_t>(ms / 1000 % 60);
  t.milliseconds = static_cast<std::uint16_t>(ms % 1000);
  return t;
}

std::uint64_t FileTimeFromUnixNanos(std::int64_t nanos) {
  // Unix time 0 maps to 134,774 × 864,000,000,000 = 116,444,736,000,000,000; nanoseconds are cut
  // to whole 100-ns units.
  return static_cast<std::uint64_t>(kDaysFrom1601To1970) * kTicksPerDay +
         static_cast<std::uint64_t>(nanos / 100);
}

SystemTime SimClock::GetLocalTime() {
  // The bias in minutes times 600,000,000 ticks per minute: a bias of -60 adds 36,000,000,000
  // ticks to UTC. A local time before 1601 is clamped to 0.
  const std::int64_t local = static_cast<std::int64_t>(NowUtc()) -
                             std::int64_t{bias_.load()} * 60 * 1000 * 10'000;
  return CivilFromFileTime(static_cast<std::uint64_t>(std::max<std::int64_t>(local, 0)));
}

bool SimClock::SystemTimeToFileTime(const SystemTime& t, FileTime* out) {
  // Years outside 1601..30827 and fields out of range fail; dayOfWeek is not read.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 59 || t.milliseconds > 999 || t.year < 1601 || t.year > 30827) {
    return false;
  }
  *out = FileTime::FromValue(FileTimeFromCivil(t));
  return true;
}

bool SimClock::LocalFileTimeToFileTime(const FileTime& local, FileTime* utc) {
  const std::int64_t v = static_cast<std::int64_t>(local.Value()) +
                         std::int64_t{bias_.load()} * 60 * 1000 * 10'000;
  // A result before 1601 fails rather than wrapping.
  if (v < 0) return false;
  *utc = FileTime::FromValue(static_cast<std::uint64_t>(v));
  return true;
}

bool SimClock::FileTimeToLocalFileTime(const FileTime& utc, FileTime* local) {
  const std::int64_t v = static_cast<std::int64_t>(utc.Value()) -
                         std::int64_t{bias_.load()} * 60 * 1000 * 10'000;
  if (v < 0) return false;
  *local = FileTime::FromValue(static_cast<std::uint64_t>(v));
  return true;
}

ManualClock::ManualClock(std::uint32_t startTick, std::uint64_t startUtc)
    : startTick_(startTick), startUtc_(startUtc) {}

std::uint32_t ManualClock::GetTickCount() {
  // The sum is cut to 32 bits, so the tick count wraps after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(startTick_ + elapsed_.load());
}

void ManualClock::Sleep(std::uint32_t ms) {
  // Time moves on at once, so a sleep costs no real time; the yield gives other threads a turn.
  Advance(ms);
  std::this_thread::yield();
}

std::chrono::nanoseconds ManualClock::RealDuration(std::uint32_t ms) const {
  // Real blocking is capped at realWaitCapMs_, however long the simulated wait.
  return std::chrono::milliseconds(std::min<std::int64_t>(ms, realWaitCapMs_.load()));
}

void ManualClock::AfterTimedOutWait(std::uint32_t ms) { Advance(ms); }

// Adds elapsed milliseconds at 10,000 ticks each to the start time.
std::uint64_t ManualClock::NowUtc() { return startUtc_ + elapsed_.load() * kTicksPerMs; }

void ManualClock::Advance(std::uint32_t ms) { elapsed_.fetch_add(ms); }

// A scale of zero or below falls back to 1.
ScaledClock::ScaledClock(double scale)
    : scale_(scale > 0 ? scale : 1.0),
      start_(std::chrono::steady_clock::now()),
      startUtc_(FileTimeFromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count())) {}

double ScaledClock::SimMs() const {
  const auto real = std::chrono::steady_clock::now() - start_;
  return std::chrono::duration<double, std::milli>(real).count() * scale_;
}

std::uint32_t ScaledClock::GetTickCount() {
  // Starts at 0 at construction and is cut to 32 bits, so it wraps like a real tick count.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(SimMs()));
}

void ScaledClock::Sleep(std::uint32_t ms) {
  // Sleep(0) only yields.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(RealDuration(ms));
}

std::chrono::nanoseconds ScaledClock::RealDuration(std::uint32_t ms) const {
  // With a scale of 100, a 50,000 ms wait becomes 500,000,000 ns, half a second.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1'000'000.0 / scale_));
}

std::uint64_t ScaledClock::NowUtc() {
  return startUtc_ + static_cast<std::uint64_t>(SimMs() * kTicksPerMs);
}

}  // namespace pd::sim
