/*
 * Simulates the terminal's vendor library on a shared TerminalState guarded by mutex_. Every qx
 * call first passes through Enter, which records it, shows it to the call hook and may return an
 * injected fault in place of running the call. Calls that change the state do so under the lock
 * and then call StateChanged outside it, which pushes the bound routes to an attached transfer
 * service and notifies the state observer. qxComm2ListenCB has three paths: the transfer service,
 * queued scripts, or a plain wait in simulated time. Link losses and cancels reach a waiting
 * listen through counters and cv_.
 */
#include "terminal/sim_terminal_library.h"

#include <algorithm>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "terminal/ini_file.h"

namespace pd::sim {
namespace {

// Returned for arguments the simulation refuses and for adapters or states that are not active.
constexpr std::int32_t kGeneralFailure = -1;

// What qxUSBGetConnectStatus reports: 1 while the unit is open in COM mode and the terminal
// sits in its cradle.
std::int32_t UsbConnectStatus(const TerminalState& s) {
  // An override set in the state wins over the value derived from the unit and cradle.
  if (s.usbConnectStatusOverride) return *s.usbConnectStatusOverride;
  return s.usbOpen == 1 && s.usbMode == kUsbModeCom && s.cradleDocked ? 1 : 0;
}

// Null is recorded as a bare null, so a call record tells a null pointer apart from an empty
// string, which shows as "".
std::string Quote(const WChar* text) {
  return text == nullptr ? std::string("null") : "\"" + ToUtf8(text) + "\"";
}

// Joins its arguments with ", " through a fold expression. For example, Join(3, 0) gives "3, 0"
// and Join() gives "".
template <typename... Args>
std::string Join(Args... args) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : ", ") << args, first = false), ...);
  return out.str();
}

// The listen in progress on this thread, for the callback handed to the transfer service.
struct TransferListen {
  SimTerminalLibrary* library = nullptr;
  Comm2ListenCallback callback = nullptr;
};
// CallBackFromTransfer is a plain function pointer with no context, so it reads the current listen
// from here. Each listening thread has its own copy.
thread_local TransferListen tlsTransferListen;

}  // namespace

// The library's own thread for listen callbacks: started at the first callback, it runs one
// callback at a time for whichever thread hands it one, and that thread waits for the result,
// so no callback outlives the listen that made it.
class SimTerminalLibrary::CallbackThread {
 public:
  // thread_ is declared last, so the mutex, condition variable and flags exist before Run starts
  // on the new thread.
  CallbackThread() : thread_([this] { Run(); }) {}
  // Run returns once stopping_ is set and no job is pending, so a job already posted still runs
  // before the join.
  ~CallbackThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // The caller claims busy_, posts its job and sleeps until done_. Resetting done_ under the lock
  // means a result left from an earlier job cannot end this wait.
  std::int32_t Call(Comm2ListenCallback callback, std::int32_t event, std::int32_t param) {
    std::unique_lock lock(mutex_);
    // One callback at a time: a second listening thread waits its turn.
    cv_.wait(lock, [&] { return !busy_; });
    busy_ = true;
    job_ = Job{callback, event, param};
    done_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
    const std::int32_t result = result_;
    busy_ = false;
    cv_.notify_all();
    return result;
  }

 private:
  struct Job {
    Comm2ListenCallback callback;
    std::int32_t event;
    std::int32_t param;
  };

  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stopping_ || job_.has_value(); });
      if (!job_) return;
      const Job job = *job_;
      job_.reset();
      // The callback runs without mutex_ held, so further callers can queue on busy_ meanwhile.
      lock.unlock();
      const std::int32_t result = job.callback(job.event, job.param);
      lock.lock();
      result_ = result;
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Job> job_;
  std::int32_t result_ = 0;
  bool busy_ = false;
  bool done_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

SimTerminalLibrary::SimTerminalLibrary(SimClock& clock, PathResolver resolver)
    : clock_(clock), resolver_(std::move(resolver)) {}

SimTerminalLibrary::~SimTerminalLibrary() = default;

// The choice of thread is made under mutex_, but the callback runs after the lock is released.
// This lets the callback call library functions that take mutex_.
std::int32_t SimTerminalLibrary::CallBack(Comm2ListenCallback callback, std::int32_t event,
                                          std::int32_t param) {
  CallbackThread* thread = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (callbackWhere_ == ListenCallbackThread::Library) {
      // Created lazily on the first callback that needs it, and kept until the library is
      // destroyed.
      if (!callbackThread_) callbackThread_ = std::make_unique<CallbackThread>();
      thread = callbackThread_.get();
    }
  }
  return thread != nullptr ? thread->Call(callback, event, param) : callback(event, param);
}

std::int32_t SimTerminalLibrary::CallBackFromTransfer(std::int32_t event, std::int32_t param) {
  // Copied from this thread's slot. When no listen is active on this thread, the event is dropped
  // and 0 is returned.
  const TransferListen listen = tlsTransferListen;
  if (listen.library == nullptr || listen.callback == nullptr) return 0;
  return listen.library->CallBack(listen.callback, event, param);
}

void SimTerminalLibrary::SetListenEndObserver(ListenEndObserver observer) {
  std::lock_guard lock(mutex_);
  listenEndObserver_ = std::move(observer);
}

void SimTerminalLibrary::SetListenCallbackThread(ListenCallbackThread where) {
  std::lock_guard lock(mutex_);
  callbackWhere_ = where;
}

void SimTerminalLibrary::SetDrivePathResult(std::int32_t result) {
  std::lock_guard lock(mutex_);
  drivePathResult_ = result;
}

// Builds the record "name(args)" and passes it to the hook before storing it, with the hook called
// outside the lock. A FailNext fault is consumed by its first match, while a FailAlways fault
// stays. For example, after FailNext("qxUSBOpen", 5), the next qxUSBOpen returns 5 without
// touching the state, and the call after that runs normally.
std::optional<std::int32_t> SimTerminalLibrary::Enter(const std::string& name,
                                                      const std::string& args) {
  const std::string record = name + "(" + args + ")";
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = callHook_;
  }
  if (hook) hook(record);
  std::lock_guard lock(mutex_);
  calls_.push_back(record);
  auto it = faults_.find(name);
  if (it == faults_.end()) return std::nullopt;
  const std::int32_t result = it->second.result;
  if (!it->second.always) faults_.erase(it);
  return result;
}

// Routes as configured by the program, whatever the physical link: the unit open in the matching
// mode with the matching comm device, or the WLAN on with the network device.
BoundRoutes SimTerminalLibrary::SetUpRoutesOf(const TerminalState& s) {
  BoundRoutes r;
  r.usb = s.usbOpen == 1 && s.usbMode == kUsbModeCom && s.commDevice == kCommDevUsb;
  r.lan = s.usbOpen == 1 && s.usbMode == kUsbModeLan && s.commDevice == kCommDevNetwork;
  r.wlan = s.wlanOn && s.commDevice == kCommDevNetwork;
  return r;
}

// Narrows the configured routes to those whose link is present: cradle connection for USB, cable
// for LAN, association for WLAN.
BoundRoutes SimTerminalLibrary::BoundRoutesOf(const TerminalState& s) {
  BoundRoutes r = SetUpRoutesOf(s);
  r.usb = r.usb && UsbConnectStatus(s) == 1;
  r.lan = r.lan && s.lanCablePlugged;
  r.wlan = r.wlan && s.wlanAssociated;
  return r;
}

// True when something is configured but nothing is linked. For example, the unit open in COM mode
// with the USB device chosen but the terminal undocked gives configured usb and no bound routes.
bool SimTerminalLibrary::OnlyLinkDown(const TerminalState& s) {
  return SetUpRoutesOf(s) != BoundRoutes{} && BoundRoutesOf(s) == BoundRoutes{};
}

// Caller holds mutex_. A route counts as lost only if it was bound before, is not bound now and is
// still configured. Closing the unit or switching devices therefore never counts as a link loss,
// but undocking or unplugging does. Each loss wakes listens that are waiting on cv_.
void SimTerminalLibrary::ReplaceStateLocked(const TerminalState& next) {
  const BoundRoutes before = BoundRoutesOf(state_);
  state_ = next;
  const BoundRoutes after = BoundRoutesOf(state_);
  const BoundRoutes setUp = SetUpRoutesOf(state_);
  BoundRoutes lostRoutes;
  lostRoutes.usb = before.usb && !after.usb && setUp.usb;
  lostRoutes.lan = before.lan && !after.lan && setUp.lan;
  lostRoutes.wlan = before.wlan && !after.wlan && setUp.wlan;
  if (lostRoutes != BoundRoutes{}) {
    ++linkLosses_;
    lastLinkLoss_ = LinkDownCause(state_, lostRoutes);
    cv_.notify_all();
  }
}

// Describes the first lost route in the order USB, LAN, WLAN, and returns an empty string when
// none of the given routes is unbound.
std::string SimTerminalLibrary::LinkDownCause(const TerminalState& s, const BoundRoutes& routes) {
  const BoundRoutes bound = BoundRoutesOf(s);
  if (routes.usb && !bound.usb) {
    return s.cradleDocked ? "the cradle reports no connection" : "cradle undocked";
  }
  if (routes.lan && !bound.lan) return "cable unplugged";
  if (routes.wlan && !bound.wlan) return "wireless association lost";
  return {};
}

// The observer and service are copied under the lock and called without it, so they may call back
// into the library.
void SimTerminalLibrary::StateChanged() {
  std::function<void()> observer;
  ITransferService* transfer = nullptr;
  BoundRoutes routes;
  {
    std::lock_guard lock(mutex_);
    observer = stateObserver_;
    transfer = transfer_;
    routes = BoundRoutesOf(state_);
  }
  if (transfer != nullptr) transfer->SetBoundRoutes(routes);
  if (observer) observer();
}

std::int32_t SimTerminalLibrary::qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                                                 std::int32_t* option) {
  if (auto r = Enter("qxUSBGetSetting", "")) return *r;
  std::lock_guard lock(mutex_);
  if (open) *open = state_.usbOpen;
  if (mode) *mode = state_.usbMode;
  if (option) *option = state_.usbOption;
  return 0;
}

std::int32_t SimTerminalLibrary::qxUSBOpen(std::int32_t mode, std::int32_t option) {
  if (auto r = Enter("qxUSBOpen", Join(mode, option))) return *r;
  {
    std::lock_guard lock(mutex_);
    // Only the LAN, COM and mode 4 settings are accepted. Other modes fail and leave the state
    // unchanged.
    if (mode != kUsbModeLan && mode != kUsbModeCom && mode != 4) return kGeneralFailure;
    state_.usbOpen = 1;
    state_.usbMode = mode;
    state_.usbOption = option;
  }
  StateChanged();
  return 0;
}

std::int32_t SimTerminalLibrary::qxUSBClose() {
  if (auto r = Enter("qxUSBClose", "")) return *r;
  {
    std::lock_guard lock(mutex_);
    state_.usbOpen = 0;
  }
  StateChanged();
  return 0;
}

std::int32_t SimTerminalLibrary::qxUSBGetConnectStatus(std::int32_t* status) {
  if (auto r = Enter("qxUSBGetConnectStatus", "")) return *r;
  std::lock_guard lock(mutex_);
  if (status) *status = UsbConnectStatus(state_);
  return 0;
}

std::int32_t SimTerminalLibrary::qxWLANOpen() {
  if (auto r = Enter("qxWLANOpen", "")) return *r;
  bool wasOn = false;
  {
    std::lock_guard lock(mutex_);
    wasOn = state_.wlanOn;
    state_.wlanOn = true;
  }
  // A second open reports kWlanAlreadyOpen and skips StateChanged, since nothing changed.
  if (wasOn) return kWlanAlreadyOpen;
  StateChanged();
  return 0;
}

std::int32_t SimTerminalLibrary::qxWLANClose() {
  if (auto r = Enter("qxWLANClose", "")) return *r;
  {
    std::lock_guard lock(mutex_);
    state_.wlanOn = false;
  }
  StateChanged();
  return 0;
}

std::int32_t SimTerminalLibrary::qxWLANGetStatus(std::int32_t* status) {
  if (auto r = Enter("qxWLANGetStatus", "")) return *r;
  std::lock_guard lock(mutex_);
  if (status) *status = state_.wlanOn ? 1 : 0;
  // The status is written even when the call reports failure.
  return state_.wlanOn ? 0 : kGeneralFailure;
}

std::int32_t SimTerminalLibrary::qxIsAdapterActive(std::int32_t adapterKind) {
  if (auto r = Enter("qxIsAdapterActive", Join(adapterKind))) return *r;
  std::lock_guard lock(mutex_);
  // The LAN unit counts as active without regard to the comm device. Any adapter kind other than
  // LAN or WLAN fails.
  if (adapterKind == kAdapterLanUnit) {
    return state_.usbOpen == 1 && state_.usbMode == kUsbModeLan && state_.lanCablePlugged
               ? 0
               : kGeneralFailure;
  }
  if (adapterKind == kAdapterWlan) {
    return state_.wlanOn && state_.wlanAssociated ? 0 : kGeneralFailure;
  }
  return kGeneralFailure;
}

std::int32_t SimTerminalLibrary::qxComm2SetDev(std::int32_t device) {
  if (auto r = Enter("qxComm2SetDev", Join(device))) return *r;
  {
    std::lock_guard lock(mutex_);
    // 0 deselects; the terminal knows devices 4 (network) and 6 (USB unit).
    if (device != 0 && device != kCommDevNetwork && device != kCommDevUsb) return kGeneralFailure;
    state_.commDevice = device;
  }
  StateChanged();
  return 0;
}

std::int32_t SimTerminalLibrary::qxComm2GetDev(std::int32_t* device) {
  if (auto r = Enter("qxComm2GetDev", "")) return *r;
  std::lock_guard lock(mutex_);
  if (device) *device = state_.commDevice;
  return 0;
}

std::int32_t SimTerminalLibrary::qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                                                 Comm2ListenCallback callback) {
  if (auto r = Enter("qxComm2ListenCB", Join(waitSeconds, reserved))) return *r;
  std::unique_lock lock(mutex_);
  ITransferService* transfer = transfer_;
  // Scripts queued by a test take precedence over an attached transfer service.
  if (scripts_.empty() && transfer != nullptr) {
    ++listenersWaiting_;
    const std::uint64_t losses = linkLosses_;
    // The service calls back on this thread; the stand-in passes the call on to where the
    // callbacks run.
    const TransferListen outer = tlsTransferListen;
    tlsTransferListen = TransferListen{this, callback};
    // Unlocked during the service's Listen, so state changes and qxComm2Cancel can proceed
    // meanwhile.
    lock.unlock();
    std::int32_t result =
        transfer->Listen(waitSeconds, callback != nullptr ? &CallBackFromTransfer : nullptr);
    tlsTransferListen = outer;
    lock.lock();
    --listenersWaiting_;
    // The service sees a lost link as its route closing (a transfer in flight is dropped with
    // it); the library tells the two apart.
    std::string linkLoss;
    // A loss counted during this listen turns "no route" into a link loss with the cause recorded
    // then. Otherwise a link that was already down when the service gave up is reported the same
    // way.
    if (result == kListenNoRoute && linkLosses_ != losses) {
      result = kListenLinkLost;
      linkLoss = lastLinkLoss_;
    } else if (result == kListenNoRoute && OnlyLinkDown(state_)) {
      result = kListenLinkLost;
      linkLoss = LinkDownCause(state_, SetUpRoutesOf(state_));
    }
    // The observer is copied under the lock and called after it is released, with an empty cause
    // unless a link loss was found.
    const ListenEndObserver observer = listenEndObserver_;
    lock.unlock();
    if (observer) observer(result, linkLoss);
    return result;
  }
  // With holding on, an unscripted listen waits for a script or for a cancel. A cancel returns
  // kListenCancelled, and a script is played by the next block.
  if (scripts_.empty() && holdForScripts_) {
    ++listenersWaiting_;
    const std::uint64_t generation = cancelGeneration_;
    cv_.wait(lock, [&] { return !scripts_.empty() || cancelGeneration_ != generation; });
    --listenersWaiting_;
    if (scripts_.empty()) return kListenCancelled;
  }
  if (!scripts_.empty()) {
    ListenScript script = std::move(scripts_.front());
    scripts_.pop_front();
    lock.unlock();
    // A script invokes the callback once with event 1 and parameter 0 when asked, then runs its
    // during hook, then returns its result, all outside the lock.
    if (script.callCallback && callback != nullptr) CallBack(callback, 1, 0);
    if (script.during) script.during();
    return script.result;
  }
  // Unscripted: wait for the limit, a cancel or the loss of the link, in simulated time.
  if (OnlyLinkDown(state_)) return kListenLinkLost;
  ++listenersWaiting_;
  const std::uint64_t generation = cancelGeneration_;
  std::uint64_t losses = linkLosses_;
  const std::uint32_t start = clock_.GetTickCount();
  // Negative waits count as 0 and end at once with kListenTimeout. For example, waitSeconds 5
  // gives a limit of 5000 simulated ms.
  const std::uint64_t limitMs = static_cast<std::uint64_t>(std::max(waitSeconds, 0)) * 1000;
  std::int32_t result = kListenTimeout;
  while (true) {
    if (cancelGeneration_ != generation) {
      result = kListenCancelled;
      break;
    }
    if (linkLosses_ != losses) {
      // Another route may still be bound; the listen goes on there.
      if (BoundRoutesOf(state_) == BoundRoutes{}) {
        result = kListenLinkLost;
        break;
      }
      losses = linkLosses_;
    }
    // Subtracting as uint32 survives the tick counter wrapping. For example, start 0xFFFFFF00 and
    // now 0x00000100 give 0x200, which is 512 ms elapsed.
    const std::uint64_t elapsed = static_cast<std::uint32_t>(clock_.GetTickCount() - start);
    if (elapsed >= limitMs) break;
    const auto remaining = static_cast<std::uint32_t>(limitMs - elapsed);
    // Waits in real time for the remaining simulated ms converted by the clock. If the wait runs
    // out with no cancel or loss, the clock is told so outside mutex_, and the loop re-reads the
    // tick count.
    if (!cv_.wait_for(lock, clock_.RealDuration(remaining), [&] {
          return cancelGeneration_ != generation || linkLosses_ != losses;
        })) {
      lock.unlock();
      clock_.AfterTimedOutWait(remaining);
      lock.lock();
    }
  }
  --listenersWaiting_;
  return result;
}

std::int32_t SimTerminalLibrary::qxComm2Cancel() {
  if (auto r = Enter("qxComm2Cancel", "")) return *r;
  ITransferService* transfer = nullptr;
  {
    std::lock_guard lock(mutex_);
    // A listen captures the generation when it starts, so this cancels only listens already
    // waiting, never one started later.
    ++cancelGeneration_;
    transfer = transfer_;
  }
  cv_.notify_all();
  // The service is cancelled outside the lock, after local waiters have been woken.
  if (transfer != nullptr) transfer->Cancel();
  return 0;
}

std::int32_t SimTerminalLibrary::qxGetDrivePath(std::int32_t drive, WChar* folder) {
  if (auto r = Enter("qxGetDrivePath", Join(drive))) return *r;
  if (drive != 1 || folder == nullptr) return kGeneralFailure;
  const std::u16string_view path = kReceiveDrivePath;
  // Only drive 1 is known. The caller's buffer must hold the path plus its terminating zero. The
  // path is written even when drivePathResult_, a value a test can set, reports failure.
  std::copy(path.begin(), path.end(), folder);
  folder[path.size()] = 0;
  std::lock_guard lock(mutex_);
  return drivePathResult_;
}

std::int32_t SimTerminalLibrary::qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits) {
  if (auto r = Enter("qxGetStatusBarDisplay", "")) return *r;
  std::lock_guard lock(mutex_);
  if (shown) *shown = state_.statusBarShown;
  if (bits) *bits = state_.statusBarBits;
  return 0;
}

std::int32_t SimTerminalLibrary::qxGetStatusBarSize(std::int32_t* height, std::int32_t* second) {
  if (auto r = Enter("qxGetStatusBarSize", "")) return *r;
  std::lock_guard lock(mutex_);
  if (height) *height = state_.statusBarHeight;
  // The second size is always reported as 0.
  if (second) *second = 0;
  return 0;
}

std::int32_t SimTerminalLibrary::qxMaintenance() {
  if (auto r = Enter("qxMaintenance", "")) return *r;
  MaintenanceRequest request;
  // A request counts as found only when the file resolves and has a FileName entry in its
  // Maintenance section. Missing PkxDelete and NoDispEnd values read as empty.
  if (auto host = resolver_(kRequestFilePath)) {
    auto read = [&](std::u16string_view key) {
      return ReadIniString(*host, u"Maintenance", key);
    };
    if (auto name = read(u"FileName")) {
      request.requestFileFound = true;
      request.fileName = *name;
      request.pkxDelete = read(u"PkxDelete").value_or(u"");
      request.noDispEnd = read(u"NoDispEnd").value_or(u"");
    }
  }
  if (request.requestFileFound) {
    // The service installs the package it names, and deletes it when asked to.
    if (auto package = resolver_(request.fileName)) {
      std::error_code ec;
      request.packageFound = std::filesystem::is_regular_file(*package, ec);
      // The package is removed only when it is a regular file and PkxDelete is exactly "1". A
      // removal error leaves packageDeleted false.
      if (request.packageFound && request.pkxDelete == u"1") {
        request.packageDeleted = std::filesystem::remove(*package, ec);
      }
    }
  }
  // The request is recorded and the observers are copied under the lock, then called outside it,
  // the single observer before the added ones.
  std::vector<std::function<void(const MaintenanceRequest&)>> observers;
  {
    std::lock_guard lock(mutex_);
    maintenance_.push_back(request);
    if (maintenanceObserver_) observers.push_back(maintenanceObserver_);
    for (const auto& [id, added] : addedMaintenanceObservers_) observers.push_back(added);
  }
  for (const auto& observer : observers) observer(request);
  return 0;
}

std::int32_t SimTerminalLibrary::qxIniWriteString(const WChar* section, const WChar* key,
                                                  const WChar* value, const WChar* filePath) {
  if (auto r = Enter("qxIniWriteString",
                     Join(Quote(section), Quote(key), Quote(value), Quote(filePath)))) {
    return *r;
  }
  // Null arguments still appear in the call record as null, but they fail here before any path is
  // resolved.
  if (section == nullptr || key == nullptr || value == nullptr || filePath == nullptr) {
    return kGeneralFailure;
  }
  const auto host = resolver_(filePath);
  if (!host) return kGeneralFailure;
  // A rejected section, key or value, or a failed write, maps to kGeneralFailure, and the file is
  // then left as it was.
  return WriteIniString(*host, section, key, value) ? 0 : kGeneralFailure;
}

std::vector<std::string> SimTerminalLibrary::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SimTerminalLibrary::SetCallHook(std::function<void(const std::string& call)> hook) {
  std::lock_guard lock(mutex_);
  callHook_ = std::move(hook);
}

void SimTerminalLibrary::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void SimTerminalLibrary::FailNext(const std::string& call, std::int32_t result) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier fault for the same call, a FailAlways one included.
  faults_[call] = Fault{result, false};
}

void SimTerminalLibrary::FailAlways(const std::string& call, std::int32_t result) {
  std::lock_guard lock(mutex_);
  faults_[call] = Fault{result, true};
}

void SimTerminalLibrary::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void SimTerminalLibrary::ScriptListen(ListenScript script) {
  {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  // Wakes listens held for scripts, so one of them takes the new script.
  cv_.notify_all();
}

void SimTerminalLibrary::HoldListensForScripts(bool hold) {
  {
    std::lock_guard lock(mutex_);
    holdForScripts_ = hold;
  }
  // Waiters are woken so a changed hold flag is seen. A listen that is already held keeps waiting
  // for a script or a cancel.
  cv_.notify_all();
}

std::size_t SimTerminalLibrary::PendingListenScripts() const {
  std::lock_guard lock(mutex_);
  return scripts_.size();
}

int SimTerminalLibrary::ListenersWaiting() const {
  std::lock_guard lock(mutex_);
  return listenersWaiting_;
}

void SimTerminalLibrary::AttachTransferService(ITransferService* service) {
  {
    std::lock_guard lock(mutex_);
    transfer_ = service;
  }
  // Attaching pushes the current bound routes to the new service at once.
  StateChanged();
}

TerminalState SimTerminalLibrary::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SimTerminalLibrary::SetState(const TerminalState& state) {
  {
    std::lock_guard lock(mutex_);
    ReplaceStateLocked(state);
  }
  StateChanged();
}

void SimTerminalLibrary::Modify(const std::function<void(TerminalState&)>& change) {
  {
    std::lock_guard lock(mutex_);
    TerminalState next = state_;
    // change runs with mutex_ held, so the read, change and replace happen as one step relative to
    // other threads.
    change(next);
    ReplaceStateLocked(next);
  }
  StateChanged();
}

BoundRoutes SimTerminalLibrary::CurrentBoundRoutes() const {
  std::lock_guard lock(mutex_);
  return BoundRoutesOf(state_);
}

void SimTerminalLibrary::SetStateObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  stateObserver_ = std::move(observer);
}

std::vector<MaintenanceRequest> SimTerminalLibrary::MaintenanceRequests() const {
  std::lock_guard lock(mutex_);
  return maintenance_;
}

void SimTerminalLibrary::SetMaintenanceObserver(
    std::function<void(const MaintenanceRequest&)> observer) {
  std::lock_guard lock(mutex_);
  maintenanceObserver_ = std::move(observer);
}

int SimTerminalLibrary::AddMaintenanceObserver(
    std::function<void(const MaintenanceRequest&)> observer) {
  std::lock_guard lock(mutex_);
  // Ids come from a counter, so each added observer gets its own id to remove it by.
  const int id = nextMaintenanceObserver_++;
  addedMaintenanceObservers_[id] = std::move(observer);
  return id;
}

void SimTerminalLibrary::RemoveMaintenanceObserver(int id) {
  std::lock_guard lock(mutex_);
  addedMaintenanceObservers_.erase(id);
}

}  // namespace pd::sim
