// Time as parceldock-push sees it: a monotonic millisecond count and a sleep. The tool uses
// the steady clock; tests use a manual clock that advances on sleep, so no test waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace pd::push {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t NowMs() = 0;
  virtual void SleepMs(std::int64_t ms) = 0;
};

class SteadyClock final : public Clock {
 public:
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(std::int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

// Advances only when slept on (or by Advance); safe to share between threads.
class ManualClock final : public Clock {
 public:
  std::int64_t NowMs() override { return now_.load(); }
  void SleepMs(std::int64_t ms) override {
    if (ms > 0) now_.fetch_add(ms);
  }
  void Advance(std::int64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<std::int64_t> now_{0};
};

}  // namespace pd::push
