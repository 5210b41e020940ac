// Clocks of the simulated terminal. ManualClock is for tests: time moves only when a thread
// sleeps on it or a test advances it. ScaledClock runs simulated time at a multiple of real
// time, so a 50-second limit can pass in half a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace pd::sim {

// 100-ns file time of a civil date and back (proleptic Gregorian, no leap seconds).
std::uint64_t FileTimeFromCivil(const SystemTime& t);
SystemTime CivilFromFileTime(std::uint64_t fileTime);
// File time of a Unix time in nanoseconds.
std::uint64_t FileTimeFromUnixNanos(std::int64_t nanos);

class SimClock : public IClock {
 public:
  // How long a simulated wait of `ms` may block the host thread in real time.
  virtual std::chrono::nanoseconds RealDuration(std::uint32_t ms) const = 0;
  // Called after a real wait of RealDuration(ms) ran out without the event: a manual clock
  // moves its time on by `ms` so that time-outs cost no real time.
  virtual void AfterTimedOutWait(std::uint32_t ms) = 0;
  // Current simulated time as a UTC file time.
  virtual std::uint64_t NowUtc() = 0;

  // Minutes to add to local time to get UTC (as the platform's time-zone bias); default 0.
  void SetTimeZoneBiasMinutes(std::int32_t bias) { bias_.store(bias); }
  std::int32_t TimeZoneBiasMinutes() const { return bias_.load(); }

  SystemTime GetLocalTime() override;
  bool SystemTimeToFileTime(const SystemTime& time, FileTime* out) override;
  bool LocalFileTimeToFileTime(const FileTime& local, FileTime* utc) override;
  bool FileTimeToLocalFileTime(const FileTime& utc, FileTime* local) override;

 private:
  std::atomic<std::int32_t> bias_{0};
};

class ManualClock final : public SimClock {
 public:
  // Ticks start at `startTick`; UTC time starts at `startUtc` (file time).
  explicit ManualClock(std::uint32_t startTick = 1000,
                       std::uint64_t startUtc = 133801632000000000ull /* 2025-01-01 00:00 UTC */);

  std::uint32_t GetTickCount() override;
  // Advances simulated time by `ms`, then yields the host thread.
  void Sleep(std::uint32_t ms) override;
  std::chrono::nanoseconds RealDuration(std::uint32_t ms) const override;
  void AfterTimedOutWait(std::uint32_t ms) override;
  std::uint64_t NowUtc() override;

  void Advance(std::uint32_t ms);
  std::uint64_t ElapsedMs() const { return elapsed_.load(); }
  // Longest real time a simulated wait blocks before it counts as timed out (default 20 ms).
  // Shorter makes many time-outs cheap; longer gives slow threads more room per wait.
  void SetRealWaitCap(std::chrono::milliseconds cap) { realWaitCapMs_.store(cap.count()); }

 private:
  const std::uint32_t startTick_;
  const std::uint64_t startUtc_;
  std::atomic<std::uint64_t> elapsed_{0};
  std::atomic<std::int64_t> realWaitCapMs_{20};
};

class ScaledClock final : public SimClock {
 public:
  // `scale` simulated milliseconds pass per real millisecond (1 = real time).
  explicit ScaledClock(double scale = 1.0);

  std::uint32_t GetTickCount() override;
  void Sleep(std::uint32_t ms) override;
  std::chrono::nanoseconds RealDuration(std::uint32_t ms) const override;
  void AfterTimedOutWait(std::uint32_t) override {}
  std::uint64_t NowUtc() override;
  double Scale() const { return scale_; }

 private:
  double SimMs() const;
  const double scale_;
  const std::chrono::steady_clock::time_point start_;
  const std::uint64_t startUtc_;
};

}  // namespace pd::sim
