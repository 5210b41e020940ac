// The registry port on the Win32 API (advapi32). Keys pass through unchanged, except the
// predefined roots: the port numbers them 0x80000000..., Win64 sign-extends them.
#pragma once

#include "platform/registry.h"

namespace pd::win32 {

class Win32Registry final : public IRegistry {
 public:
  long CreateKeyEx(HKey parent, const WChar* subKey, std::uint32_t reserved,
                   const WChar* className, std::uint32_t options, std::uint32_t access,
                   const void* security, HKey* result, std::uint32_t* disposition) override;
  long OpenKeyEx(HKey parent, const WChar* subKey, std::uint32_t options, std::uint32_t access,
                 HKey* result) override;
  long CloseKey(HKey key) override;
  long QueryValueEx(HKey key, const WChar* valueName, std::uint32_t* reserved,
                    std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override;
  long SetValueEx(HKey key, const WChar* valueName, std::uint32_t reserved, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t size) override;
  long DeleteValue(HKey key, const WChar* valueName) override;
  long DeleteKey(HKey parent, const WChar* subKey) override;
};

}  // namespace pd::win32
