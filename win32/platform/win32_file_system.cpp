/*
 * Implements the file-system port by forwarding each call to the matching kernel32 wide-character
 * function. It converts the port's string, search-handle and find-data types at the boundary.
 * Search results are copied into the port's FindData by CopyFindData.
 */
#include "platform/win32_file_system.h"

#include "platform/windows_api.h"

#include <algorithm>

namespace pd::win32 {
namespace {

const wchar_t* Wide(const WChar* s) { return reinterpret_cast<const wchar_t*>(s); }
HANDLE W(HFind h) { return reinterpret_cast<HANDLE>(h); }

FileTime FromFileTime(const FILETIME& t) { return FileTime{t.dwLowDateTime, t.dwHighDateTime}; }

// The name buffer is zeroed first and its last element forced to 0. At most the smaller of
// kMaxPath and MAX_PATH characters are copied, so the copied name is terminated even when it fills
// the buffer.
void CopyFindData(const WIN32_FIND_DATAW& from, FindData* to) {
  to->attributes = from.dwFileAttributes;
  to->creationTime = FromFileTime(from.ftCreationTime);
  to->lastAccessTime = FromFileTime(from.ftLastAccessTime);
  to->lastWriteTime = FromFileTime(from.ftLastWriteTime);
  to->fileSizeHigh = from.nFileSizeHigh;
  to->fileSizeLow = from.nFileSizeLow;
  to->oid = 0;
  std::fill(std::begin(to->fileName), std::end(to->fileName), WChar{0});
  std::copy_n(reinterpret_cast<const WChar*>(from.cFileName),
              std::min<std::size_t>(kMaxPath, MAX_PATH), to->fileName);
  to->fileName[kMaxPath - 1] = 0;
}

}  // namespace

std::uint32_t Win32FileSystem::GetFileAttributes(const WChar* path) {
  return ::GetFileAttributesW(Wide(path));
}

HFind Win32FileSystem::FindFirstFile(const WChar* pattern, FindData* data) {
  WIN32_FIND_DATAW fd{};
  const HANDLE find = ::FindFirstFileW(Wide(pattern), &fd);
  // A failed search becomes the port's InvalidFind value, not the Win32 invalid handle, and data
  // is left untouched; the reason is read through GetLastError.
  if (find == INVALID_HANDLE_VALUE) return InvalidFind();
  // data may be null, in which case only the handle is returned.
  if (data != nullptr) CopyFindData(fd, data);
  return reinterpret_cast<HFind>(find);
}

bool Win32FileSystem::FindNextFile(HFind find, FindData* data) {
  WIN32_FIND_DATAW fd{};
  if (!::FindNextFileW(W(find), &fd)) return false;
  if (data != nullptr) CopyFindData(fd, data);
  return true;
}

bool Win32FileSystem::FindClose(HFind find) { return ::FindClose(W(find)) != FALSE; }
bool Win32FileSystem::DeleteFile(const WChar* path) { return ::DeleteFileW(Wide(path)) != FALSE; }
bool Win32FileSystem::CreateDirectory(const WChar* path) {
  return ::CreateDirectoryW(Wide(path), nullptr) != FALSE;
}
std::uint32_t Win32FileSystem::GetLastError() { return ::GetLastError(); }

}  // namespace pd::win32
