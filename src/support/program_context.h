// The process-wide values of one program instance. On the terminal they are the process's
// globals; here they live in one object per instance so that two instances can run side by
// side in one host process (a second start, for example).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace pd {

class SettingsStore;
class FontCache;
class StandbySession;
struct NavigationState;

class ProgramContext {
 public:
  explicit ProgramContext(const Platform& platform);
  ~ProgramContext();
  ProgramContext(const ProgramContext&) = delete;
  ProgramContext& operator=(const ProgramContext&) = delete;

  const Platform& platform() const { return platform_; }

  // The settings store: created at the first call, lives as long as the instance.
  SettingsStore& Settings();
  FontCache& Fonts();
  NavigationState& Navigation();

  // The library's language identifier (never changed by this program: 0).
  std::int16_t libraryLanguageId = 0;

  // Display language offset (0, 2000 or 4000), chosen when the dialog opens.
  std::atomic<std::int32_t> languageOffset{0};
  // 1 when the open/close-mode marker file exists.
  std::atomic<std::int32_t> openCloseMode{0};
  // 2 on a screen 240 pixels wide, else 1.
  std::atomic<std::int32_t> screenLayoutMode{1};
  // The standby dialog's session, for the listen callback: set when the dialog opens,
  // cleared when it is destroyed.
  std::atomic<StandbySession*> dialogInstance{nullptr};
  // 1 while the listen worker is inside its transfer wait.
  std::atomic<std::int32_t> listenActive{0};
  // Language identifier cached by the system-menu check; -1 until read.
  std::atomic<std::int32_t> systemMenuLanguageId{-1};

 private:
  Platform platform_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<FontCache> fonts_;
  std::unique_ptr<NavigationState> navigation_;
};

}  // namespace pd
