// Clock port: millisecond tick count, sleeping, local time and time conversions.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace pd {

class IClock {
 public:
  virtual ~IClock() = default;

  // Milliseconds since an arbitrary start; wraps after 2^32 ms.
  virtual std::uint32_t GetTickCount() = 0;
  // Suspends the calling thread; Sleep(0) gives up the rest of the time slice.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual SystemTime GetLocalTime() = 0;
  virtual bool SystemTimeToFileTime(const SystemTime& time, FileTime* out) = 0;
  virtual bool LocalFileTimeToFileTime(const FileTime& local, FileTime* utc) = 0;
  virtual bool FileTimeToLocalFileTime(const FileTime& utc, FileTime* local) = 0;
};

}  // namespace pd
