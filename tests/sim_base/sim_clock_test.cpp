// Civil dates, file times and time-zone conversion of the simulated clocks.
#include "base/sim_clock.h"

#include <gtest/gtest.h>

namespace pd::sim {
namespace {

// Builds a SystemTime from civil fields; dayOfWeek is not set here.
SystemTime Civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SystemTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(mo);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(h);
  t.minute = static_cast<std::uint16_t>(mi);
  t.second = static_cast<std::uint16_t>(s);
  t.milliseconds = static_cast<std::uint16_t>(ms);
  return t;
}

// Compares every civil field except dayOfWeek, which callers check on its own.
void ExpectSameCivil(const SystemTime& a, const SystemTime& b) {
  EXPECT_EQ(a.year, b.year);
  EXPECT_EQ(a.month, b.month);
  EXPECT_EQ(a.day, b.day);
  EXPECT_EQ(a.hour, b.hour);
  EXPECT_EQ(a.minute, b.minute);
  EXPECT_EQ(a.second, b.second);
  EXPECT_EQ(a.milliseconds, b.milliseconds);
}

TEST(SimClockTest, CivilDatesAndFileTimesConvertBothWays) {
  struct Case {
    SystemTime civil;
    std::uint64_t fileTime;
    int dayOfWeek;  // 0 = Sunday
  };
  // File times count 100 ns ticks from 1601-01-01, a Monday; 1970-01-01 is 11644473600 s later,
  // 116444736000000000 ticks. 1900-03-01 follows 1900-02-28, as 1900 is not a leap year, while
  // 2000-02-29 exists.
  const Case cases[] = {
      {Civil(1601, 1, 1), 0, 1},
      {Civil(1900, 3, 1), 94405824000000000, 4},
      {Civil(1970, 1, 1), 116444736000000000, 4},
      {Civil(2000, 2, 29, 12, 34, 56, 789), 125963012967890000, 2},
      {Civil(2025, 1, 1), 133801632000000000, 3},
      {Civil(2038, 1, 19, 3, 14, 8), 137919572480000000, 2},
      {Civil(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileTime);
    EXPECT_EQ(FileTimeFromCivil(c.civil), c.fileTime);
    const SystemTime back = CivilFromFileTime(c.fileTime);
    ExpectSameCivil(back, c.civil);
    EXPECT_EQ(back.dayOfWeek, c.dayOfWeek);
  }
  // Sub-millisecond parts are dropped on the way to civil time.
  ExpectSameCivil(CivilFromFileTime(116444736000000000 + 9999), Civil(1970, 1, 1));
  // 1'000'000'123 ns is 10'000'001.23 ticks of 100 ns; the fraction is dropped, leaving 10'000'001
  // added to the 1970 offset.
  EXPECT_EQ(FileTimeFromUnixNanos(1'000'000'123), 116444736000000000u + 10'000'001);
}

TEST(SimClockTest, SystemTimeToFileTimeRefusesImpossibleDates) {
  ManualClock clock;
  // out starts at 42 so the checks below can prove that a refused date leaves it unwritten.
  FileTime out = FileTime::FromValue(42);
  // Each date breaks one range: a year before 1601, month 13 or 0, day 0 or 32, hour 24, minute
  // 60, second 60, millisecond 1000.
  const SystemTime bad[] = {
      Civil(1600, 12, 31),      Civil(2025, 13, 1),          Civil(2025, 0, 1),
      Civil(2025, 1, 0),        Civil(2025, 1, 32),          Civil(2025, 1, 1, 24),
      Civil(2025, 1, 1, 0, 60), Civil(2025, 1, 1, 0, 0, 60), Civil(2025, 1, 1, 0, 0, 0, 1000)};
  for (const auto& t : bad) {
    EXPECT_FALSE(clock.SystemTimeToFileTime(t, &out));
    EXPECT_EQ(out.Value(), 42u);
  }
  ASSERT_TRUE(clock.SystemTimeToFileTime(Civil(2025, 1, 1), &out));
  EXPECT_EQ(out.Value(), 133801632000000000u);
}

// UTC = local + bias, so local = UTC - bias: with bias -540, 00:30 UTC is 09:30 local; with 300 it
// is 19:30 on the day before.
TEST(SimClockTest, TimeZoneBiasConvertsLocalAndUtc) {
  struct Case {
    std::int32_t bias;  // minutes to add to local time for UTC
    SystemTime local;   // local time at UTC 2025-01-01 00:30
    int dayOfWeek;
  };
  const Case cases[] = {
      {0, Civil(2025, 1, 1, 0, 30), 3},
      {-540, Civil(2025, 1, 1, 9, 30), 3},    // UTC+9
      {300, Civil(2024, 12, 31, 19, 30), 2},  // UTC-5, the day before
      {-330, Civil(2025, 1, 1, 6, 0), 3},     // UTC+5:30
  };
  const std::uint64_t utc = FileTimeFromCivil(Civil(2025, 1, 1, 0, 30));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bias);
    // The first argument sets the tick count and the second the starting UTC file time.
    ManualClock clock(1000, utc);
    clock.SetTimeZoneBiasMinutes(c.bias);
    const SystemTime now = clock.GetLocalTime();
    ExpectSameCivil(now, c.local);
    EXPECT_EQ(now.dayOfWeek, c.dayOfWeek);

    FileTime local;
    ASSERT_TRUE(clock.SystemTimeToFileTime(now, &local));
    FileTime back;
    ASSERT_TRUE(clock.LocalFileTimeToFileTime(local, &back));
    EXPECT_EQ(back.Value(), utc);
    FileTime again;
    ASSERT_TRUE(clock.FileTimeToLocalFileTime(back, &again));
    // Converting the UTC time back to local gives the same file time as the local civil time.
    EXPECT_EQ(again, local);
  }
  // Nothing before 1601 exists.
  ManualClock clock;
  clock.SetTimeZoneBiasMinutes(-540);
  FileTime out;
  // File time 0 is 1601-01-01 00:00; with bias -540 the UTC time would lie 9 hours before it, and
  // with bias 540 the local time would, so both conversions fail.
  EXPECT_FALSE(clock.LocalFileTimeToFileTime(FileTime::FromValue(0), &out));
  clock.SetTimeZoneBiasMinutes(540);
  EXPECT_FALSE(clock.FileTimeToLocalFileTime(FileTime::FromValue(0), &out));
}

TEST(SimClockTest, ManualClockMovesOnlyWhenSleptOrAdvanced) {
  // The tick count starts 256 ms below 2^32.
  ManualClock clock(0xFFFFFF00u, 133801632000000000);
  EXPECT_EQ(clock.GetTickCount(), 0xFFFFFF00u);
  clock.Sleep(0x100);
  EXPECT_EQ(clock.GetTickCount(), 0u);  // wraps after 2^32 ms
  clock.Advance(1500);
  EXPECT_EQ(clock.GetTickCount(), 1500u);
  // ElapsedMs does not wrap: it counts all 256 + 1500 = 1756 ms the clock moved.
  EXPECT_EQ(clock.ElapsedMs(), 0x100u + 1500);
  // UTC time moved by the same 1756 ms, that is 17'560'000 ticks of 100 ns.
  EXPECT_EQ(clock.NowUtc(), 133801632000000000u + (0x100u + 1500) * 10'000);
  // A timed-out wait of 50 ms moves the tick count too: 1500 + 50 = 1550.
  clock.AfterTimedOutWait(50);
  EXPECT_EQ(clock.GetTickCount(), 1550u);
}

}  // namespace
}  // namespace pd::sim
