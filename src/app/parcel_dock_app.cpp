#include "app/parcel_dock_app.h"

#include "support/program_context.h"
#include "ui/standby_dialog.h"

namespace pd {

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

bool RunParcelDock(const Platform& platform) {
  ProgramContext ctx(platform);
  ParcelDockApp app(ctx);
  app.InitInstance();
  return app.ranDialog();
}

}  // namespace pd
