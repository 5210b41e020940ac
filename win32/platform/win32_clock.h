// The clock port on the Win32 API (kernel32). With PD_TIME_SCALE=X in the environment
// (end-to-end runs; default 1) the tick count runs X times as fast and sleeps last 1/X as
// long, so the program's 50-second limits pass in 50/X seconds. Local time and the time
// conversions stay real: received files carry real time stamps, and the program compares
// them with the local time at which its listen started.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace pd::win32 {

class Win32Clock final : public IClock {
 public:
  // Reads PD_TIME_SCALE; a missing, malformed or non-positive value is 1.
  Win32Clock();
  explicit Win32Clock(double scale);

  double scale() const { return scale_; }

  std::uint32_t GetTickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  SystemTime GetLocalTime() override;
  bool SystemTimeToFileTime(const SystemTime& time, FileTime* out) override;
  bool LocalFileTimeToFileTime(const FileTime& local, FileTime* utc) override;
  bool FileTimeToLocalFileTime(const FileTime& utc, FileTime* local) override;

 private:
  double scale_ = 1.0;
  std::uint64_t startTicks_ = 0;  // real 64-bit tick count at construction
  std::uint32_t startTick_ = 0;   // the 32-bit tick count reported at construction
};

}  // namespace pd::win32
