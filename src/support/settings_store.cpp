#include "support/settings_store.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace pd {
namespace {

// Buffer size of ReadString, in bytes (1024 wide characters).
constexpr std::uint32_t kReadStringBufferBytes = 2048;

// Parameters of every create-or-open of this library: reserved 0, empty class, options 0,
// all access, no security attributes. Succeeds only when the platform reports a new or an
// existing key; the call's own return code is not consulted.
HKey CreateOrOpenKey(IRegistry& registry, HKey parent, const WChar* subKey) {
  HKey key = nullptr;
  std::uint32_t disposition = 0;
  registry.CreateKeyEx(parent, subKey, 0, u"", 0, kKeyAllAccess, nullptr, &key, &disposition);
  if (disposition != kRegCreatedNewKey && disposition != kRegOpenedExistingKey) {
    if (key != nullptr) registry.CloseKey(key);
    return nullptr;
  }
  return key;
}

HKey RootFromIndex(std::int32_t index) {
  switch (index) {
    case kRootClassesRoot:
      return HkeyClassesRoot();
    case kRootCurrentUser:
      return HkeyCurrentUser();
    case kRootLocalMachine:
      return HkeyLocalMachine();
    case kRootUsers:
      return HkeyUsers();
    default:
      return nullptr;
  }
}

}  // namespace

SettingsStore::SettingsStore(const Platform& platform)
    : registry_(platform.registry), windows_(platform.windows), clock_(platform.clock) {}

void SettingsStore::SetRoot(std::int32_t rootIndex, WString path) {
  std::lock_guard<std::mutex> lock(selectionLock_);
  rootKey = RootFromIndex(rootIndex);
  basePath = std::move(path);
}

HKey SettingsStore::RootKey() const {
  std::lock_guard<std::mutex> lock(selectionLock_);
  return rootKey;
}

WString SettingsStore::BasePath() const {
  std::lock_guard<std::mutex> lock(selectionLock_);
  return basePath;
}

HKey SettingsStore::OpenBaseKey() {
  HKey root;
  WString path;
  {
    std::lock_guard<std::mutex> lock(selectionLock_);
    root = rootKey;
    path = basePath;
  }
  if (root == nullptr) return nullptr;
  if (path.empty()) return nullptr;
  return CreateOrOpenKey(registry_, root, path.c_str());
}

HKey SettingsStore::OpenSubKey(HKey base, const WChar* subKey) {
  // The outcome is deliberately not tested beyond the handle: a null subkey makes the
  // following value access fail.
  HKey key = nullptr;
  std::uint32_t disposition = 0;
  registry_.CreateKeyEx(base, subKey, 0, u"", 0, kKeyAllAccess, nullptr, &key, &disposition);
  return key;
}

int SettingsStore::ReadDword(const WChar* subKey, const WChar* valueName,
                             std::uint32_t* value) {
  HKey base = OpenBaseKey();
  if (base == nullptr) return 0;
  HKey sub = OpenSubKey(base, subKey);
  int result = 0;
  if (sub != nullptr) {
    // Straight into the caller's value: the type is neither asked for nor tested.
    std::uint32_t size = sizeof(std::uint32_t);
    const long rc = registry_.QueryValueEx(sub, valueName, nullptr, nullptr,
                                           reinterpret_cast<std::uint8_t*>(value), &size);
    result = rc == static_cast<long>(kErrorSuccess) ? 1 : 0;
    registry_.CloseKey(sub);
  }
  registry_.CloseKey(base);
  return result;
}

int SettingsStore::WriteDword(const WChar* subKey, const WChar* valueName,
                              std::uint32_t value) {
  HKey base = OpenBaseKey();
  if (base == nullptr) return 0;
  HKey sub = OpenSubKey(base, subKey);
  int result = 0;
  if (sub != nullptr) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    const long rc = registry_.SetValueEx(sub, valueName, 0, kRegDword, bytes, sizeof bytes);
    result = rc == static_cast<long>(kErrorSuccess) ? 1 : 0;
    registry_.CloseKey(sub);
  }
  registry_.CloseKey(base);
  return result;
}

int SettingsStore::ReadString(const WChar* subKey, const WChar* valueName, WString* text) {
  constexpr std::size_t kChars = kReadStringBufferBytes / sizeof(WChar);
  WChar buffer[kChars] = {};
  HKey base = OpenBaseKey();
  if (base == nullptr) return 0;
  HKey sub = OpenSubKey(base, subKey);
  int result = 0;
  if (sub != nullptr) {
    std::uint32_t size = kReadStringBufferBytes;
    const long rc = registry_.QueryValueEx(sub, valueName, nullptr, nullptr,
                                           reinterpret_cast<std::uint8_t*>(buffer), &size);
    result = rc == static_cast<long>(kErrorSuccess) ? 1 : 0;
    registry_.CloseKey(sub);
  }
  registry_.CloseKey(base);
  // Up to the first null; a text that fills the whole buffer without one is cut at the
  // buffer's end (1024 characters), never read beyond it.
  WChar* end = std::find(buffer, buffer + kChars, WChar{0});
  if (text != nullptr) text->assign(buffer, static_cast<std::size_t>(end - buffer));
  return result;
}

void SettingsStore::PumpMessages() {
  busy.store(1);
  Msg msg;
  while (windows_.PeekMessage(&msg, nullptr, 0, 0, kPmRemove)) {
    // A quit message is removed and dispatched like any other.
    windows_.TranslateMessage(&msg);
    windows_.DispatchMessage(&msg);
    clock_.Sleep(0);
  }
  busy.store(0);
}

int ReadRegistryValue(IRegistry& registry, HKey root, const WChar* subKey,
                      const WChar* valueName, std::uint32_t expectedType, std::uint8_t* buffer,
                      std::uint32_t* size) {
  HKey key = nullptr;
  std::uint32_t disposition = 0;
  const long rc = registry.CreateKeyEx(root, subKey, 0, u"", 0, kKeyAllAccess, nullptr, &key,
                                       &disposition);
  if (rc != static_cast<long>(kErrorSuccess)) return 0;

  int result = 0;
  std::uint32_t type = kRegNone;
  std::uint32_t dataSize = 0;
  if (registry.QueryValueEx(key, valueName, nullptr, &type, nullptr, &dataSize) ==
      static_cast<long>(kErrorSuccess)) {
    if (buffer == nullptr) {
      *size = dataSize;
      result = 1;
    } else if (type != expectedType || *size < dataSize) {
      *size = dataSize;
    } else {
      // At least one byte, so that an empty value still gets a real block.
      std::unique_ptr<std::uint8_t[]> block(new (std::nothrow)
                                                std::uint8_t[std::max<std::uint32_t>(dataSize, 1)]);
      if (block != nullptr) {
        std::uint32_t readSize = dataSize;
        if (registry.QueryValueEx(key, valueName, nullptr, nullptr, block.get(), &readSize) ==
            static_cast<long>(kErrorSuccess)) {
          std::memset(buffer, 0, *size);
          std::memcpy(buffer, block.get(), std::min(readSize, dataSize));
          *size = dataSize;
          result = 1;
        }
      }
    }
  }
  registry.CloseKey(key);
  return result;
}

}  // namespace pd
