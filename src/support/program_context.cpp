#include "support/program_context.h"

#include <cstdlib>
#include <new>

#include "support/font_cache.h"
#include "support/key_navigation.h"
#include "support/settings_store.h"

namespace pd {

ProgramContext::ProgramContext(const Platform& platform)
    : platform_(platform),
      fonts_(std::make_unique<FontCache>(*this)),
      navigation_(std::make_unique<NavigationState>()) {}

ProgramContext::~ProgramContext() = default;

SettingsStore& ProgramContext::Settings() {
  // Created at the first call, on the main thread during the dialog's initialisation, before
  // any worker exists; later calls from other threads only read the pointer.
  if (settings_ == nullptr) {
    settings_.reset(new (std::nothrow) SettingsStore(platform_));
    if (settings_ == nullptr) {
      // No caller can work without the store: say so and end the process.
      platform_.windows.MessageBox(nullptr, u"Out of memory.", u"", kMbOk | kMbIconHand);
      std::abort();
    }
  }
  return *settings_;
}

FontCache& ProgramContext::Fonts() { return *fonts_; }

NavigationState& ProgramContext::Navigation() { return *navigation_; }

}  // namespace pd
