// The simulated terminal's registry: a tree of keys with typed values below the four
// predefined roots, kept in a registry-export text file (see reg_file.h) that is rewritten
// atomically after every change, or only in memory.
//
// Behaviour follows the platform's registry calls:
// - Key and value names compare without regard to case and keep the spelling they were
//   created with. Key paths are backslash-separated; an empty component (leading, trailing or
//   doubled backslash) or a control character gives kErrorBadPathname, a component longer
//   than 255 units kErrorInvalidParameter.
// - Handles are opaque and must be closed; an unknown or closed handle gives
//   kErrorInvalidHandle. The predefined roots need no opening, and closing one succeeds.
// - A key removed while a handle to it is open stays reachable through that handle only to
//   fail with kErrorKeyDeleted.
// - Options, access masks, class names and security attributes are accepted and ignored;
//   every key is kept (there are no volatile keys).
// - When saving fails the change stays in memory, the call returns kErrorRegistryIoFailed and
//   LastSaveError() tells why; the next successful save writes it.
// All calls are thread-safe (one internal lock, held while saving).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/atomic_file.h"
#include "base/reg_tree.h"
#include "platform/registry.h"

namespace pd::sim {

inline constexpr std::uint32_t kErrorRegistryIoFailed = 1016;
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;

class SimRegistry final : public IRegistry {
 public:
  struct OpenResult {
    std::unique_ptr<SimRegistry> registry;  // null when refused
    std::string error;                      // why it was refused
    explicit operator bool() const { return registry != nullptr; }
  };

  // Registry kept in `regFile`. A missing file is an empty registry; the file (and its
  // folder) is created by the first change. A file that cannot be read or parsed is refused
  // with a message such as "/x/registry.reg:12: bad dword value \"zz\"" and left as it is.
  // The temporary files of saves a killed process left beside it are removed: whoever opens
  // the file is its only writer.
  static OpenResult Open(std::filesystem::path regFile);
  // In-memory registry seeded from registry-export text; nothing is saved.
  static OpenResult FromText(std::string_view regText);
  // Empty in-memory registry.
  SimRegistry();
  ~SimRegistry() override;

  long CreateKeyEx(HKey parent, const WChar* subKey, std::uint32_t reserved, const WChar* className,
                   std::uint32_t options, std::uint32_t access, const void* security, HKey* result,
                   std::uint32_t* disposition) override;
  long OpenKeyEx(HKey parent, const WChar* subKey, std::uint32_t options, std::uint32_t access,
                 HKey* result) override;
  long CloseKey(HKey key) override;
  long QueryValueEx(HKey key, const WChar* valueName, std::uint32_t* reserved, std::uint32_t* type,
                    std::uint8_t* data, std::uint32_t* size) override;
  long SetValueEx(HKey key, const WChar* valueName, std::uint32_t reserved, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t size) override;
  long DeleteValue(HKey key, const WChar* valueName) override;
  long DeleteKey(HKey parent, const WChar* subKey) override;

  // Direct access for the simulator and tests, by full path starting with the root name
  // ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker"; "HKLM\\..." works too).
  std::optional<RegValue> GetValue(std::u16string_view keyPath,
                                   std::u16string_view valueName) const;
  // Creates the key path as needed and sets the value; returns a platform error code.
  long PutValue(std::u16string_view keyPath, std::u16string_view valueName, std::uint32_t type,
                std::vector<std::uint8_t> data);
  bool KeyExists(std::u16string_view keyPath) const;

  // The registry as the file would hold it.
  std::string ExportText() const;
  // Handles opened and not yet closed (predefined roots excluded).
  std::size_t OpenKeyCount() const;
  // Backing file; empty for an in-memory registry.
  const std::filesystem::path& File() const { return file_; }
  // Message of the last failed save; empty after a successful one.
  std::string LastSaveError() const;
  // Whether the file lacks changes held in memory (the last save failed).
  bool Unsaved() const;
  // Saves now when the file lacks changes; kErrorSuccess when it holds them all.
  long Flush();
  // Simulates a disk that fills up during every save from now on (kDiskFull), or none
  // (kNone); the other stops end each save as a crash would.
  void SetSaveFault(AtomicWriteStop fault);

 private:
  explicit SimRegistry(std::filesystem::path file);

  // All below run with mutex_ held.
  std::shared_ptr<RegKey> KeyOf(HKey key) const;
  long CheckKey(HKey key, std::shared_ptr<RegKey>* out) const;
  std::shared_ptr<RegKey> FindByPath(std::u16string_view keyPath) const;
  HKey NewHandle(std::shared_ptr<RegKey> key);
  long Save();

  mutable std::mutex mutex_;
  const std::filesystem::path file_;
  RegTree tree_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<RegKey>> handles_;
  std::uintptr_t nextHandleId_ = 0x1000;
  std::string lastSaveError_;
  bool unsaved_ = false;
  AtomicWriteStop saveFault_ = AtomicWriteStop::kNone;
};

}  // namespace pd::sim
