// File system port: the terminal's backslash paths, attributes, directory search.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace pd {

inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

// One entry of a directory search, as the platform reports it.
struct FindData {
  std::uint32_t attributes = 0;
  FileTime creationTime;
  FileTime lastAccessTime;
  FileTime lastWriteTime;
  std::uint32_t fileSizeHigh = 0;
  std::uint32_t fileSizeLow = 0;
  std::uint32_t oid = 0;
  WChar fileName[kMaxPath] = {};  // bare name, zero-terminated
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // kInvalidFileAttributes when the path does not exist; the last error is then set.
  virtual std::uint32_t GetFileAttributes(const WChar* path) = 0;
  // Starts a search; InvalidFind() when nothing matches or the folder is missing.
  virtual HFind FindFirstFile(const WChar* pattern, FindData* data) = 0;
  virtual bool FindNextFile(HFind find, FindData* data) = 0;
  virtual bool FindClose(HFind find) = 0;
  virtual bool DeleteFile(const WChar* path) = 0;
  virtual bool CreateDirectory(const WChar* path) = 0;
  virtual std::uint32_t GetLastError() = 0;
};

}  // namespace pd
