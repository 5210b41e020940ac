// The settings store: registry values below a selected root key and path, and the step that
// dispatches every pending message of the calling thread. One store per program instance,
// reached through ProgramContext::Settings(). Operations return 1 on success and 0 on failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"

namespace pd {

// Root keys selectable by index in SetRoot.
inline constexpr std::int32_t kRootClassesRoot = 0;
inline constexpr std::int32_t kRootCurrentUser = 1;
inline constexpr std::int32_t kRootLocalMachine = 2;
inline constexpr std::int32_t kRootUsers = 3;

class SettingsStore {
 public:
  explicit SettingsStore(const Platform& platform);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Selects the root (0 classes root, 1 current user, 2 local machine, 3 users; any other
  // index selects none, so every later access fails) and the key path below it. Touches no
  // registry key.
  void SetRoot(std::int32_t rootIndex, WString path);

  // Reads up to 4 raw bytes of the value into `value` (a shorter value leaves the remaining
  // bytes as they were; a longer one fails). Base key and subkey are created when missing.
  int ReadDword(const WChar* subKey, const WChar* valueName, std::uint32_t* value);
  // Writes a double-word value (4 bytes, little-endian).
  int WriteDword(const WChar* subKey, const WChar* valueName, std::uint32_t value);
  // Reads a value of at most 2048 bytes as text. `text` becomes the value's characters up to
  // the first null, also when the read fails after the keys were opened (a missing value
  // gives an empty text); it stays unchanged when the base key cannot be opened.
  int ReadString(const WChar* subKey, const WChar* valueName, WString* text);

  // Removes, translates and dispatches every message of the calling thread's queue,
  // yielding after each one; `busy` is 1 meanwhile (a flag, not a counter).
  void PumpMessages();

  // The current selection. Null root: none selected.
  HKey RootKey() const;
  WString BasePath() const;

  // 1 while PumpMessages runs; read by the dialog on any thread.
  std::atomic<std::int32_t> busy{0};

 private:
  // Opens (creating when missing) the base key; null when no root is selected, the path is
  // empty or the key could not be created or opened.
  HKey OpenBaseKey();
  // Opens (creating when missing) `subKey` below `base`; null on failure.
  HKey OpenSubKey(HKey base, const WChar* subKey);

  IRegistry& registry_;
  IWindowSystem& windows_;
  IClock& clock_;

  // The dialog thread and the listen worker each select their own root immediately before
  // their accesses; the lock only keeps the pair itself consistent between threads.
  mutable std::mutex selectionLock_;
  HKey rootKey = nullptr;
  WString basePath;
};

// Reads one value of `expectedType` below `root`\`subKey` (the key is created when missing)
// into `buffer`, whose size in bytes is `*size`. A null buffer only asks for the size: the
// needed size is stored in `*size` and the result is 1 whatever the type. A wrong type or a
// buffer that is too small gives 0 with the needed size in `*size`. On success the buffer is
// zeroed over its whole size before the data is copied and `*size` is the data size.
int ReadRegistryValue(IRegistry& registry, HKey root, const WChar* subKey,
                      const WChar* valueName, std::uint32_t expectedType, std::uint8_t* buffer,
                      std::uint32_t* size);

}  // namespace pd
