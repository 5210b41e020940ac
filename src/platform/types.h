// Basic types shared by every port: opaque handles, 16-bit text, rectangles, file times.
// The shapes follow the terminal's Win32-style API so a native adapter stays thin.
#pragma once

#include <cstdint>
#include <string>

namespace pd {

using WString = std::u16string;
using WChar = char16_t;

// Opaque handles. The implementation behind a port decides what the value means; the
// program only stores, compares and passes them back. A null handle is nullptr.
struct WindowHandleTag;
struct KernelHandleTag;
struct FontHandleTag;
struct IconHandleTag;
struct RegistryKeyTag;
struct FindHandleTag;
using Hwnd = WindowHandleTag*;
using Handle = KernelHandleTag*;
using HFont = FontHandleTag*;
using HIcon = IconHandleTag*;
using HKey = RegistryKeyTag*;
using HFind = FindHandleTag*;

// Turns an integer identifier into a handle of the given kind and back.
template <typename H>
inline H HandleFromId(std::uintptr_t id) { return reinterpret_cast<H>(id); }
template <typename H>
inline std::uintptr_t IdFromHandle(H h) { return reinterpret_cast<std::uintptr_t>(h); }

inline constexpr std::uintptr_t kInvalidHandleId = ~std::uintptr_t{0};
inline Handle InvalidHandle() { return HandleFromId<Handle>(kInvalidHandleId); }
inline HFind InvalidFind() { return HandleFromId<HFind>(kInvalidHandleId); }

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// 100-nanosecond intervals since 1 January 1601.
struct FileTime {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint64_t Value() const { return (std::uint64_t{high} << 32) | low; }
  static FileTime FromValue(std::uint64_t v) {
    return FileTime{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
  }
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// Returns -1, 0 or 1 like the platform's file-time comparison.
inline int CompareFileTime(const FileTime& a, const FileTime& b) {
  const auto x = a.Value();
  const auto y = b.Value();
  return x < y ? -1 : (x > y ? 1 : 0);
}

struct SystemTime {
  std::uint16_t year = 1601;
  std::uint16_t month = 1;
  std::uint16_t dayOfWeek = 1;
  std::uint16_t day = 1;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// Error codes the ports report through their results or the last-error value.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorResourceNameNotFound = 1814;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorDiskFull = 112;

// Buffers of paths and file names hold this many wide characters, terminator included.
inline constexpr std::size_t kMaxPath = 260;

}  // namespace pd
