// The file-system port on the Win32 API (kernel32). Search handles pass through unchanged;
// the find data is copied field by field (the terminal's object id has no desktop
// counterpart and stays 0).
#pragma once

#include "platform/file_system.h"

namespace pd::win32 {

class Win32FileSystem final : public IFileSystem {
 public:
  std::uint32_t GetFileAttributes(const WChar* path) override;
  HFind FindFirstFile(const WChar* pattern, FindData* data) override;
  bool FindNextFile(HFind find, FindData* data) override;
  bool FindClose(HFind find) override;
  bool DeleteFile(const WChar* path) override;
  bool CreateDirectory(const WChar* path) override;
  std::uint32_t GetLastError() override;
};

}  // namespace pd::win32
