/*
 * Implements the clock port on kernel32, with a speed factor for the tick count and sleeps. The
 * default constructor reads that factor from PD_TIME_SCALE. A scaled tick count is measured from
 * the real 64-bit count taken at construction and added to the 32-bit count reported then. It
 * starts at the real value and runs faster. Local time and the file-time conversions pass straight
 * through with field-by-field copies.
 */
#include "platform/win32_clock.h"

#include "platform/windows_api.h"

#include <cmath>
#include <cwchar>

namespace pd::win32 {
namespace {

double ScaleFromEnvironment() {
  wchar_t text[64] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"PD_TIME_SCALE", text, 64);
  // A result of 64 or more means the value does not fit the buffer, and it falls back to 1 like an
  // unset variable.
  if (n == 0 || n >= 64) return 1.0;
  wchar_t* end = nullptr;
  const double value = std::wcstod(text, &end);
  // Trailing text, infinity, NaN, zero or a negative number all give 1; e.g. "10" gives 10.
  if (end == text || *end != L'\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
  return value;
}

FILETIME W(const FileTime& t) { return FILETIME{t.low, t.high}; }
FileTime P(const FILETIME& t) { return FileTime{t.dwLowDateTime, t.dwHighDateTime}; }

}  // namespace

Win32Clock::Win32Clock() : Win32Clock(ScaleFromEnvironment()) {}

Win32Clock::Win32Clock(double scale)
    : scale_(scale > 0.0 && std::isfinite(scale) ? scale : 1.0),
      startTicks_(::GetTickCount64()),
      startTick_(::GetTickCount()) {}

std::uint32_t Win32Clock::GetTickCount() {
  // At scale 1 the real count is returned unchanged.
  if (scale_ == 1.0) return ::GetTickCount();
  // At scale 10, 500 real milliseconds after construction give startTick_ + 5000.
  const double elapsed = static_cast<double>(::GetTickCount64() - startTicks_) * scale_;
  // The 32-bit count wraps as the platform's does.
  return startTick_ + static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed));
}

void Win32Clock::Sleep(std::uint32_t milliseconds) {
  // Zero and INFINITE keep their special meanings and pass through unscaled. Any other value is
  // divided and rounded up; e.g. 25 ms at scale 10 sleeps ceil(2.5) = 3 ms.
  if (scale_ == 1.0 || milliseconds == 0 || milliseconds == INFINITE) {
    ::Sleep(milliseconds);
    return;
  }
  // A sleep of at least one simulated millisecond sleeps at least one real one.
  ::Sleep(static_cast<DWORD>(std::ceil(milliseconds / scale_)));
}

SystemTime Win32Clock::GetLocalTime() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  return SystemTime{st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
                    st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
}

bool Win32Clock::SystemTimeToFileTime(const SystemTime& time, FileTime* out) {
  const SYSTEMTIME st{time.year, time.month,  time.dayOfWeek, time.day,
                      time.hour, time.minute, time.second,    time.milliseconds};
  FILETIME ft{};
  if (!::SystemTimeToFileTime(&st, &ft)) return false;
  *out = P(ft);
  return true;
}

bool Win32Clock::LocalFileTimeToFileTime(const FileTime& local, FileTime* utc) {
  const FILETIME in = W(local);
  FILETIME ft{};
  if (!::LocalFileTimeToFileTime(&in, &ft)) return false;
  *utc = P(ft);
  return true;
}

bool Win32Clock::FileTimeToLocalFileTime(const FileTime& utc, FileTime* local) {
  const FILETIME in = W(utc);
  FILETIME ft{};
  if (!::FileTimeToLocalFileTime(&in, &ft)) return false;
  *local = P(ft);
  return true;
}

}  // namespace pd::win32
