// Start-up: one running copy per terminal, the standby dialog run modally, then the end.
#pragma once

#include "platform/platform.h"
#include "support/scoped_handle.h"

namespace pd {

class ProgramContext;

inline constexpr const WChar* kSingleInstanceMutexName = u"VtouztUppw_2717076267";

// The framework's application object: its per-instance initialisation hook holds the whole
// start-up sequence.
class AppBase {
 public:
  virtual ~AppBase() = default;
  // Returns whether the framework should run an application message loop afterwards.
  virtual bool InitInstance() = 0;
};

class ParcelDockApp : public AppBase {
 public:
  explicit ParcelDockApp(ProgramContext& ctx) : ctx_(ctx) {}
  ~ParcelDockApp() override = default;

  bool InitInstance() override;

  // Held from start-up until the dialog has ended.
  ScopedHandle singleInstanceMutex;

  // Whether the last InitInstance ran the dialog (false: a copy was already running).
  bool ranDialog() const { return ranDialog_; }

 private:
  ProgramContext& ctx_;
  bool ranDialog_ = false;
};

// Runs the program on `platform` as the terminal's process would: start-up, the dialog, the
// end. Returns false when another copy was already running.
bool RunParcelDock(const Platform& platform);

}  // namespace pd
