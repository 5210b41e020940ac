// Named mutexes of the simulated kernel. A name exists while some handle to it is open.
// With a folder, every name is a lock file in it, held with flock() in shared mode while a
// handle exists; creation checks for other holders under an exclusive guard lock, so
// kernels in this and in other host processes that use the same folder see each other's
// names. Without a folder, names are shared by the kernels of this host process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/types.h"

namespace pd::sim::kdetail {

struct NamedMutex {
  WString name;
  int fd = -1;
  std::mutex m;  // guards owner and count
  std::condition_variable cv;
  std::uint32_t owner = 0;  // owning thread id, 0 when free
  std::uint32_t count = 0;  // recursion count of the owner
  NamedMutex() = default;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();
};

class NamedMutexTable {
 public:
  explicit NamedMutexTable(std::filesystem::path folder);

  // Opens the mutex of that name, creating it when no handle to it exists anywhere.
  // `existed` tells which; null (and `error`) on failure.
  std::shared_ptr<NamedMutex> Open(const WString& name, bool* existed, std::uint32_t* error);

  // The lock-file name of a mutex name: letters, digits, '-' and '_' stay, every other
  // 16-bit unit becomes %XXXX, so a name cannot leave the folder; long names are shortened
  // with a hash.
  static std::string EncodeName(const WString& name);

 private:
  std::filesystem::path folder_;
  std::mutex mu_;
  std::map<WString, std::weak_ptr<NamedMutex>> open_;
};

}  // namespace pd::sim::kdetail
