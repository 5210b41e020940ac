#include "app/parcel_dock_app.h"

#include "support/program_context.h"
#include "support/scoped_handle.h"
#include "ui/standby_dialog.h"

namespace pd {
namespace {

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

bool ParcelDockApp::InitInstance() {
  IKernel& kernel = ctx_.platform().kernel;
  ranDialog_ = false;
  singleInstanceMutex =
      ScopedHandle(kernel, kernel.CreateMutex(nullptr, false, kSingleInstanceMutexName));
  if (kernel.GetLastError() == kErrorAlreadyExists) {
    singleInstanceMutex.reset();
    return false;
  }
  {
    StandbyDialog dialog(ctx_);
    ranDialog_ = true;
    dialog.DoModal();
    // The dialog's destruction waits for a worker that outlived the stop; the mutex is held
    // until then, so no second copy takes the devices while this one still uses them.
  }
  singleInstanceMutex.reset();
  return false;
}

}  // namespace

bool RunParcelDock(const Platform& platform) {
  ProgramContext ctx(platform);
  ParcelDockApp app(ctx);
  app.InitInstance();
  return app.ranDialog();
}

}  // namespace pd
