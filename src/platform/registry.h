// Registry port: hierarchical keys below predefined roots, with typed values.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace pd {

// Predefined roots.
inline HKey HkeyClassesRoot() { return HandleFromId<HKey>(0x80000000u); }
inline HKey HkeyCurrentUser() { return HandleFromId<HKey>(0x80000001u); }
inline HKey HkeyLocalMachine() { return HandleFromId<HKey>(0x80000002u); }
inline HKey HkeyUsers() { return HandleFromId<HKey>(0x80000003u); }

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// Create-or-open dispositions.
inline constexpr std::uint32_t kRegCreatedNewKey = 1;
inline constexpr std::uint32_t kRegOpenedExistingKey = 2;

inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Every call returns a platform error code: 0 (kErrorSuccess) on success.
class IRegistry {
 public:
  virtual ~IRegistry() = default;

  // Creates `subKey` (and every missing key on its path) below `parent`, or opens it.
  // `disposition` (may be null) receives kRegCreatedNewKey or kRegOpenedExistingKey.
  virtual long CreateKeyEx(HKey parent, const WChar* subKey, std::uint32_t reserved,
                           const WChar* className, std::uint32_t options, std::uint32_t access,
                           const void* security, HKey* result, std::uint32_t* disposition) = 0;
  virtual long OpenKeyEx(HKey parent, const WChar* subKey, std::uint32_t options,
                         std::uint32_t access, HKey* result) = 0;
  virtual long CloseKey(HKey key) = 0;

  // Win32 query semantics: `type` and `data` may be null. With `data` null the needed size
  // is stored in `*size`. With a buffer smaller than the value, kErrorMoreData is returned
  // and `*size` receives the needed size. A missing value gives kErrorFileNotFound.
  virtual long QueryValueEx(HKey key, const WChar* valueName, std::uint32_t* reserved,
                            std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) = 0;
  virtual long SetValueEx(HKey key, const WChar* valueName, std::uint32_t reserved,
                          std::uint32_t type, const std::uint8_t* data, std::uint32_t size) = 0;
  virtual long DeleteValue(HKey key, const WChar* valueName) = 0;
  // Deletes a key that has no subkeys.
  virtual long DeleteKey(HKey parent, const WChar* subKey) = 0;
};

}  // namespace pd
