// The simulated terminal's platform libraries: USB communication unit, LAN unit, wireless
// LAN, transfer-service device selection, status bar, update service and INI writer.
// Every call is recorded with its arguments; a test can make any call return a chosen
// result once or always, and script the results of qxComm2ListenCB.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sim_clock.h"
#include "terminal/terminal_library.h"
#include "terminal/transfer_service.h"

namespace pd::sim {

// The simulated hardware and library state. Link conditions (cradle, cable, association) are
// the environment; the rest is what the library calls change.
struct TerminalState {
  // USB communication unit.
  std::int32_t usbOpen = 0;
  std::int32_t usbMode = 4;
  std::int32_t usbOption = 1;
  bool cradleDocked = true;     // the terminal sits in the USB cradle
  bool lanCablePlugged = true;  // the LAN cradle's cable is plugged
  // When set, qxUSBGetConnectStatus reports this value instead of the derived one.
  std::optional<std::int32_t> usbConnectStatusOverride;
  // Wireless LAN.
  bool wlanOn = false;
  bool wlanAssociated = true;
  // Transfer-service device (0 = none selected).
  std::int32_t commDevice = 0;
  // Status bar.
  std::int32_t statusBarShown = 1;
  std::int32_t statusBarBits = 0x1;
  std::int32_t statusBarHeight = 26;
};

// Where qxComm2ListenCB calls its callback when a host connects: on a thread of the
// library's own, as the terminal's library does (the listening thread waits until the
// callback has returned), or on the thread that called qxComm2ListenCB.
enum class ListenCallbackThread { Library, Caller };

// One qxMaintenance call and the request file it found. The update service installs the
// package the request names and, with PkxDelete=1, deletes it; the terminal then restarts
// (the simulator's host does that part).
struct MaintenanceRequest {
  bool requestFileFound = false;
  std::u16string fileName;   // Maintenance/FileName
  std::u16string pkxDelete;  // Maintenance/PkxDelete
  std::u16string noDispEnd;  // Maintenance/NoDispEnd
  bool packageFound = false;    // the named package was on the terminal
  bool packageDeleted = false;  // ...and was deleted (PkxDelete=1)
};

// What a scripted qxComm2ListenCB does.
struct ListenScript {
  std::int32_t result = 0;
  bool callCallback = true;
  // Runs on the listening thread after the callback and before returning (a test can put
  // received files in place here).
  std::function<void()> during;
};

class SimTerminalLibrary final : public ITerminalLibrary {
 public:
  // Maps a terminal path to a host path; nullopt refuses the path.
  using PathResolver = std::function<std::optional<std::filesystem::path>(std::u16string_view)>;

  static constexpr const char16_t* kReceiveDrivePath = u"\\FlashDisk\\QX_FILES\\drv1";
  static constexpr const char16_t* kRequestFilePath = u"\\FlashDisk\\Windows\\__mainteapi.tmp";

  SimTerminalLibrary(SimClock& clock, PathResolver resolver);
  ~SimTerminalLibrary() override;

  // ---- ITerminalLibrary ----
  std::int32_t qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                               std::int32_t* option) override;
  std::int32_t qxUSBOpen(std::int32_t mode, std::int32_t option) override;
  std::int32_t qxUSBClose() override;
  std::int32_t qxUSBGetConnectStatus(std::int32_t* status) override;
  std::int32_t qxWLANOpen() override;
  std::int32_t qxWLANClose() override;
  std::int32_t qxWLANGetStatus(std::int32_t* status) override;
  std::int32_t qxIsAdapterActive(std::int32_t adapterKind) override;
  std::int32_t qxComm2SetDev(std::int32_t device) override;
  std::int32_t qxComm2GetDev(std::int32_t* device) override;
  std::int32_t qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                               Comm2ListenCallback callback) override;
  std::int32_t qxComm2Cancel() override;
  std::int32_t qxGetDrivePath(std::int32_t drive, WChar* folder) override;
  std::int32_t qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits) override;
  std::int32_t qxGetStatusBarSize(std::int32_t* height, std::int32_t* second) override;
  std::int32_t qxMaintenance() override;
  std::int32_t qxIniWriteString(const WChar* section, const WChar* key, const WChar* value,
                                const WChar* filePath) override;

  // ---- Call trace ----
  // Calls in order, each as "name(arg, arg)" with the input arguments (texts in UTF-8).
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // Runs on the calling thread at the start of every call, with the call's record, before
  // the call does anything (a test can change the environment at a chosen moment).
  void SetCallHook(std::function<void(const std::string& call)> hook);

  // ---- Fault injection: the named call returns `result` without doing anything ----
  void FailNext(const std::string& call, std::int32_t result);
  void FailAlways(const std::string& call, std::int32_t result);
  void ClearFaults();

  // ---- Scripted listen (used when no transfer service is attached) ----
  // Queued outcomes, one per qxComm2ListenCB call. With the queue empty, the listen waits
  // (in simulated time) for its limit (-262), a cancel (-261) or the loss of the link of the
  // route it listens on (kListenLinkLost; at once when that link is down at the start).
  void ScriptListen(ListenScript script);
  std::size_t PendingListenScripts() const;
  // With `hold` set, an unscripted listen waits for the next script (or a cancel) instead of
  // timing out, so a test decides when a transfer happens whatever the clock does.
  void HoldListensForScripts(bool hold);
  // Number of callers currently blocked in qxComm2ListenCB.
  int ListenersWaiting() const;

  // ---- Transfer service ----
  // The service gets the routes bound (unit, device and link all up); a listen it ends because
  // the routes closed returns kListenLinkLost when a link went down meanwhile, or is down.
  void AttachTransferService(ITransferService* service);
  // Where the listen callback runs (default: the library's own thread). Applies to the
  // scripted listens and to the attached transfer service alike.
  void SetListenCallbackThread(ListenCallbackThread where);
  // Told, on the listening thread, how each listen handed to the transfer service ended: the
  // result the caller gets and, when that is kListenLinkLost, which link went down
  // ("cradle undocked", "cable unplugged", "wireless association lost", "the cradle reports
  // no connection"), else "".
  using ListenEndObserver = std::function<void(std::int32_t result, const std::string& linkLoss)>;
  void SetListenEndObserver(ListenEndObserver observer);

  // ---- Drive path ----
  // qxGetDrivePath fills in the folder as usual but returns `result` (a library that reports
  // success its own way).
  void SetDrivePathResult(std::int32_t result);

  // ---- Environment and state ----
  TerminalState State() const;
  void SetState(const TerminalState& state);
  void Modify(const std::function<void(TerminalState&)>& change);
  BoundRoutes CurrentBoundRoutes() const;
  // Called (outside the library's lock) after any change of state.
  void SetStateObserver(std::function<void()> observer);

  // ---- Update service ----
  std::vector<MaintenanceRequest> MaintenanceRequests() const;
  // Observers run on the thread that called qxMaintenance, after the service has done its
  // part; the one set here and every one added below.
  void SetMaintenanceObserver(std::function<void(const MaintenanceRequest&)> observer);
  int AddMaintenanceObserver(std::function<void(const MaintenanceRequest&)> observer);
  void RemoveMaintenanceObserver(int id);

 private:
  struct Fault {
    std::int32_t result = 0;
    bool always = false;
  };

  // Records the call; returns the injected result when a fault applies.
  std::optional<std::int32_t> Enter(const std::string& name, const std::string& args);
  void StateChanged();
  static BoundRoutes BoundRoutesOf(const TerminalState& s);
  // Routes whose unit and device are set up for a listen, whether or not their link is up.
  static BoundRoutes SetUpRoutesOf(const TerminalState& s);
  // A route is set up but its link is down, and no route is bound.
  static bool OnlyLinkDown(const TerminalState& s);
  // Replaces the state; counts a link loss when a bound route closed though still set up.
  void ReplaceStateLocked(const TerminalState& next);
  // Which link of the routes in `routes` is down in `s`, in words ("" when none is).
  static std::string LinkDownCause(const TerminalState& s, const BoundRoutes& routes);

  class CallbackThread;
  // Calls `callback` where the listen callbacks run; returns its result.
  std::int32_t CallBack(Comm2ListenCallback callback, std::int32_t event, std::int32_t param);
  // Handed to the transfer service in place of the program's callback when the callback
  // runs on the library's thread; finds the listen in progress on the calling thread.
  static std::int32_t CallBackFromTransfer(std::int32_t event, std::int32_t param);

  SimClock& clock_;
  PathResolver resolver_;
  std::unique_ptr<CallbackThread> callbackThread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  TerminalState state_;
  std::vector<std::string> calls_;
  std::map<std::string, Fault> faults_;
  std::deque<ListenScript> scripts_;
  std::uint64_t cancelGeneration_ = 0;
  std::uint64_t linkLosses_ = 0;  // bound routes that closed because their link went down
  std::string lastLinkLoss_;      // which link went down at the last of them
  ListenEndObserver listenEndObserver_;
  bool holdForScripts_ = false;
  int listenersWaiting_ = 0;
  ITransferService* transfer_ = nullptr;
  ListenCallbackThread callbackWhere_ = ListenCallbackThread::Library;
  std::int32_t drivePathResult_ = 0;
  std::function<void()> stateObserver_;
  std::function<void(const std::string&)> callHook_;
  std::vector<MaintenanceRequest> maintenance_;
  std::function<void(const MaintenanceRequest&)> maintenanceObserver_;
  std::map<int, std::function<void(const MaintenanceRequest&)>> addedMaintenanceObservers_;
  int nextMaintenanceObserver_ = 1;
};

}  // namespace pd::sim
