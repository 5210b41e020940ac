// The progress lines on a terminal screen: one per target with bytes, rate and ETA, redrawn
// in place. Only drawn when standard error is a terminal and --quiet is not given.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "push/target_push.h"

namespace pd::push {

// One line: "TARGET  12.0 MiB/64.0 MiB  18%  5.2 MiB/s  ETA 10 s  pushing".
std::string ProgressLine(const std::string& target, const TargetProgress& progress,
                         double bytesPerSecond);

class ProgressBoard {
 public:
  ProgressBoard(std::vector<std::string> targets, Clock& clock);
  void Update(std::size_t target, const TargetProgress& progress);
  // The lines now; the rate of each target over its last few seconds.
  std::vector<std::string> Lines();
  // Escape sequences that draw `lines` over the ones drawn before (cursor up, clear line).
  std::string Redraw();

 private:
  struct Row {
    TargetProgress progress;
    std::int64_t sampleMs = -1;
    std::uint64_t sampleBytes = 0;
    double rate = 0;
  };
  std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<Row> rows_;
  Clock& clock_;
  std::size_t drawn_ = 0;
};

}  // namespace pd::push
