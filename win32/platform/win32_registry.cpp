/*
 * Adapts the registry port to advapi32's wide-character calls: each method converts the port's key
 * with W and its strings with Wide, forwards the call, and turns a returned key back into a port
 * handle with P. Outputs are written only when the call succeeds (queries also on
 * ERROR_MORE_DATA), and the Win32 status is returned unchanged.
 */
#include "platform/win32_registry.h"

#include "platform/windows_api.h"

namespace pd::win32 {
namespace {

const wchar_t* Wide(const WChar* s) { return reinterpret_cast<const wchar_t*>(s); }

// The predefined roots 0x80000000-0x8000000F are sign-extended 32-bit values on Win64.
HKEY W(HKey key) {
  const std::uintptr_t id = IdFromHandle(key);
  // Only the predefined-root range is rewritten: 0x80000002 becomes int32 -2147483646, which
  // widens to 0xFFFFFFFF80000002, the value Win64 expects.
  if (id >= 0x80000000u && id <= 0x8000000Fu) {
    return reinterpret_cast<HKEY>(
        static_cast<std::intptr_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(id))));
  }
  // Every other key is an opened key's pointer and passes through as it is.
  return reinterpret_cast<HKEY>(key);
}

HKey P(HKEY key) { return reinterpret_cast<HKey>(key); }

}  // namespace

long Win32Registry::CreateKeyEx(HKey parent, const WChar* subKey, std::uint32_t reserved,
                                const WChar* className, std::uint32_t options,
                                std::uint32_t access, const void* security, HKey* result,
                                std::uint32_t* disposition) {
  HKEY key = nullptr;
  DWORD disp = 0;
  const LONG r = ::RegCreateKeyExW(
      W(parent), Wide(subKey), reserved, const_cast<wchar_t*>(Wide(className)), options, access,
      static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(security)), &key, &disp);
  if (r == ERROR_SUCCESS) {
    // Null out-pointers are skipped, and on failure the caller's values stay untouched.
    if (result != nullptr) *result = P(key);
    if (disposition != nullptr) *disposition = disp;
  }
  return r;
}

long Win32Registry::OpenKeyEx(HKey parent, const WChar* subKey, std::uint32_t options,
                              std::uint32_t access, HKey* result) {
  HKEY key = nullptr;
  const LONG r = ::RegOpenKeyExW(W(parent), Wide(subKey), options, access, &key);
  if (r == ERROR_SUCCESS && result != nullptr) *result = P(key);
  return r;
}

long Win32Registry::CloseKey(HKey key) { return ::RegCloseKey(W(key)); }

long Win32Registry::QueryValueEx(HKey key, const WChar* valueName, std::uint32_t* reserved,
                                 std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
  (void)reserved;  // must be null for the platform
  DWORD t = 0;
  // The caller's buffer size goes in; the size reported back replaces it.
  DWORD s = size != nullptr ? *size : 0;
  const LONG r = ::RegQueryValueExW(W(key), Wide(valueName), nullptr, type != nullptr ? &t : nullptr,
                                    data, size != nullptr ? &s : nullptr);
  // On ERROR_MORE_DATA the data buffer was too small and s holds the size needed, so type and size
  // are still reported to let the caller retry.
  if (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) {
    if (type != nullptr) *type = t;
    if (size != nullptr) *size = s;
  }
  return r;
}

long Win32Registry::SetValueEx(HKey key, const WChar* valueName, std::uint32_t reserved,
                               std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
  return ::RegSetValueExW(W(key), Wide(valueName), reserved, type, data, size);
}

long Win32Registry::DeleteValue(HKey key, const WChar* valueName) {
  return ::RegDeleteValueW(W(key), Wide(valueName));
}

long Win32Registry::DeleteKey(HKey parent, const WChar* subKey) {
  return ::RegDeleteKeyW(W(parent), Wide(subKey));
}

}  // namespace pd::win32
