#include "listen/listen_worker.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "listen/route_config.h"
#include "package/package_check.h"
#include "resources/resources.h"
#include "resources/string_table.h"
#include "standby/standby_messages.h"
#include "standby/standby_session.h"
#include "standby/worker_thread.h"
#include "support/program_context.h"
#include "support/settings_store.h"
#include "terminal/terminal_library.h"

namespace pd {
namespace {

constexpr std::uint32_t kPollMs = 25;
constexpr std::uint32_t kUsbStableMs = 100;
constexpr std::uint32_t kLinkLimitSeconds = 50;
constexpr std::int32_t kListenLimitSeconds = 50;
constexpr std::int32_t kListenLimitFloor = 10;
constexpr int kStopRounds = 100;
constexpr std::uint32_t kStopWaitMs = 2000;
constexpr std::u16string_view kPackagePattern = u"TA_Package*.pkx";

// The program instance of this process whose dialog the listen callback posts to.
std::atomic<ProgramContext*> listenCallbackInstance{nullptr};

// Asks the dialog to show `text` in `control`, in the display language.
bool PostText(const ProgramContext& ctx, Hwnd window, int control, StringId text) {
  return ctx.platform().windows.PostMessage(
      window, UM_SET_CONTROL_TEXT, static_cast<std::uintptr_t>(control),
      LocalizedStringNumber(text, ctx.languageOffset.load()));
}

void PostText(StandbySession& session, int control, StringId text) {
  PostText(session.context(), session.window, control, text);
}

void PostFailure(StandbySession& session, std::int32_t code) {
  session.context().platform().windows.PostMessage(session.window, UM_LISTEN_FAILED,
                                                   kListenFailedTag, code);
}

// The dialog's idle look, then the message that releases the worker.
void PostEnd(StandbySession& session) {
  PostText(session, kIdcStandbyToggle, StringId::kStartStandby);
  PostText(session, kIdcStatusText, StringId::kStatusIdle);
  session.context().platform().windows.PostMessage(session.window, UM_LISTEN_FINISHED, 0, 0);
}

// Whole seconds elapsed since `start`, on unsigned 32-bit ticks.
std::uint32_t SecondsSince(std::uint32_t now, std::uint32_t start) {
  return static_cast<std::uint32_t>(now - start) / 1000;
}

// "<drive 1>\TA_Package*.pkx", or empty when the library reported no usable drive path or
// the pattern would not fit the terminal's path buffers: the package check is then skipped.
WString BuildSearchPattern(ITerminalLibrary& lib) {
  WString pattern = QueryReceiveDrive(lib);
  if (pattern.empty()) return {};
  pattern += u'\\';
  pattern += kPackagePattern;
  if (pattern.size() >= kMaxPath) return {};
  return pattern;
}

FileTime ListenStartTime(IClock& clock) {
  const SystemTime local = clock.GetLocalTime();
  FileTime localFileTime;
  clock.SystemTimeToFileTime(local, &localFileTime);
  FileTime utc;
  clock.LocalFileTimeToFileTime(localFileTime, &utc);
  return utc;
}

// The failure code of a non-zero listen result.
std::int32_t ListenFailureCode(std::int32_t result) {
  if (result <= -257 && result >= -268) return -result - 255;
  return kFailGeneral;
}

// The callback given to the listen: says "Connecting" while a host connects.
std::int32_t OnListenConnecting(std::int32_t, std::int32_t) {
  // Any thread: the worker's or one of the library's. The instance and its dialog stay
  // registered until the worker, and with it every listen, has ended.
  ProgramContext* ctx = listenCallbackInstance.load();
  if (ctx == nullptr) return 0;
  StandbySession* session = ctx->dialogInstance.load();
  if (session == nullptr) return 0;
  return PostText(*ctx, session->window, kIdcStatusText, StringId::kConnecting) ? 1 : 0;
}

// How the link wait ended: whether the link came up, and the failure code it leaves pending
// (kFailTimeout when the link limit passed, else 0).
struct LinkWait {
  bool up = false;
  std::int32_t pending = 0;
};

// The USB route's link: the connection must be seen without a break for more than 100 ms.
// A status other than 0 and 1 that stays that long ends the wait without a link and without
// a failure; the limit passing while the status reads 1 but is not yet stable leaves the link
// up with the timeout pending.
LinkWait WaitForUsbLink(StandbySession& session, std::uint32_t start) {
  const Platform& platform = session.context().platform();
  IClock& clock = platform.clock;
  std::uint32_t stable = start;
  std::int32_t status = 0;
  while (true) {
    status = 0;
    platform.terminal.qxUSBGetConnectStatus(&status);
    const std::uint32_t now = clock.GetTickCount();
    if (status == 0) stable = now;
    if (static_cast<std::uint32_t>(now - stable) > kUsbStableMs) return {status == 1, 0};
    if (SecondsSince(now, start) > kLinkLimitSeconds) return {status == 1, kFailTimeout};
    clock.Sleep(kPollMs);
    if (session.cancelRequested.load() != 0) return {status == 1, 0};
  }
}

// The LAN and wireless LAN routes' link: the adapter is up.
LinkWait WaitForAdapterLink(StandbySession& session, std::int32_t route, std::uint32_t start) {
  const Platform& platform = session.context().platform();
  IClock& clock = platform.clock;
  while (true) {
    const std::uint32_t now = clock.GetTickCount();
    if (IsRouteLinkUp(platform.terminal, route)) return {true, 0};
    if (SecondsSince(now, start) > kLinkLimitSeconds) return {false, kFailTimeout};
    clock.Sleep(kPollMs);
    if (session.cancelRequested.load() != 0) return {false, 0};
  }
}

// Polls every 25 ms until the link is up, the link limit (counted from `start`) has passed or
// a stop is asked for.
LinkWait WaitForLink(StandbySession& session, std::int32_t route, std::uint32_t start) {
  return route == kRouteUsb ? WaitForUsbLink(session, start)
                            : WaitForAdapterLink(session, route, start);
}

// Waits for transfers until a stop, a failed listen or a package hand-off that ends standby.
// The first wait gets what is left of the link limit (never less than the floor), each later
// one the whole limit; every completed transfer is checked for a package. Returns the failure
// code to report: `pending` (left by the link wait) unless a listen failed.
std::int32_t ListenForTransfers(StandbySession& session, std::uint32_t start,
                                std::int32_t pending) {
  ProgramContext& ctx = session.context();
  ITerminalLibrary& lib = ctx.platform().terminal;
  IClock& clock = ctx.platform().clock;
  const WString pattern = BuildSearchPattern(lib);
  std::int32_t waitLimit =
      kListenLimitSeconds - static_cast<std::int32_t>(SecondsSince(clock.GetTickCount(), start));
  waitLimit = std::max(waitLimit, kListenLimitFloor);
  while (session.cancelRequested.load() == 0) {
    PostText(session, kIdcStatusText, StringId::kOnStandby);
    ctx.listenActive = 1;
    const FileTime listenStart = ListenStartTime(clock);
    const std::int32_t result = lib.qxComm2ListenCB(waitLimit, 0, &OnListenConnecting);
    ctx.listenActive = 0;
    if (result != 0) {
      // A wait that ran to its own limit or was cancelled while a stop was asked for is the
      // stop itself (on the USB route the stop lets the wait run out), not a failure.
      const bool stopped = (result == kListenTimeout || result == kListenCancelled) &&
                           session.cancelRequested.load() != 0;
      return stopped ? 0 : ListenFailureCode(result);
    }
    // Without a usable drive path there is nowhere to look: standby goes on.
    if (!pattern.empty() &&
        CheckReceivedPackage(session, pattern, listenStart) == PackageOutcome::EndStandby) {
      break;
    }
    waitLimit = kListenLimitSeconds;
  }
  return pending;
}

// The route as the operator sees it now: the list's selection (no selection reads as -1), not
// the dialog's copy.
std::int32_t SelectedRoute(const StandbySession& session) {
  IWindowSystem& windows = session.context().platform().windows;
  return static_cast<std::int32_t>(windows.SendMessage(
      windows.GetDlgItem(session.window, kIdcRouteList), kCbGetCurSel, 0, 0));
}

// The thread body; `param` is the StandbySession. Opens the route, waits for the link, then
// for transfers; puts the devices back and returns the dialog to its idle look.
std::uint32_t ListenWorkerMain(void* param) {
  StandbySession& session = *static_cast<StandbySession*>(param);
  ProgramContext& ctx = session.context();
  ITerminalLibrary& lib = ctx.platform().terminal;

  // A stop asked for before this run does not end it.
  session.cancelRequested = 0;
  const std::int32_t route = SelectedRoute(session);

  // A route that does not open ends the run at once; nothing was changed to restore.
  const std::int32_t openCode =
      OpenRoute(lib, session.commState, ctx.openCloseMode.load(), route);
  if (openCode != kOpenRouteOk) {
    PostFailure(session, openCode);
    PostEnd(session);
    return 0;
  }

  // Standby has begun: the toggle now stops it. The link limit counts from here.
  PostText(session, kIdcStandbyToggle, StringId::kStopStandby);
  PostText(session, kIdcStatusText, StringId::kOnStandby);
  const std::uint32_t start = ctx.platform().clock.GetTickCount();
  std::int32_t pending = 0;
  if (session.cancelRequested.load() == 0) {
    const LinkWait link = WaitForLink(session, route, start);
    pending = link.pending;
    if (link.up) pending = ListenForTransfers(session, start, pending);
  }

  // The devices as they were before standby; a cancelled listen is no failure to report.
  RestoreCommState(lib, session.commState, false);
  if (pending != 0 && pending != kFailCancelled) PostFailure(session, pending);
  PostEnd(session);
  return 0;
}

}  // namespace

void RegisterListenCallbackInstance(ProgramContext& ctx) { listenCallbackInstance = &ctx; }

void WithdrawListenCallbackInstance(ProgramContext& ctx) {
  ProgramContext* expected = &ctx;
  listenCallbackInstance.compare_exchange_strong(expected, nullptr);
}

void StartListenWorker(StandbySession& session) {
  if (session.workerThread() != nullptr) return;
  // A click handled while the dialog is closing (dispatched by a pump inside the close
  // sequence) starts nothing: the worker would outlive the dialog.
  if (session.closing.load() != 0) return;
  const Platform& platform = session.context().platform();
  auto thread = std::make_unique<WorkerThread>(platform.kernel);
  if (!thread->CreateSuspended(&ListenWorkerMain, &session)) {
    // No thread: report it as a failed standby and let the dialog return to idle.
    PostFailure(session, kFailGeneral);
    PostEnd(session);
    return;
  }
  // The session owns the thread object until the dialog handles the finished message.
  WorkerThread& started = *thread;
  session.KeepWorkerThread(std::move(thread));
  started.Resume();
  platform.clock.Sleep(1);
}

void StopListenWorker(StandbySession& session) {
  if (session.workerThread() == nullptr) return;
  ProgramContext& ctx = session.context();
  const Platform& platform = ctx.platform();
  platform.terminal.qxComm2Cancel();
  session.cancelRequested = 1;
  for (int round = 0; round < kStopRounds; ++round) {
    ctx.Settings().PumpMessages();
    WorkerThread* thread = session.workerThread();
    if (thread == nullptr) break;
    if (platform.kernel.WaitForSingleObject(thread->handle(), kStopWaitMs) == kWaitObject0) break;
    platform.terminal.qxComm2Cancel();
  }
  ctx.Settings().PumpMessages();
}

namespace {

// Ends every open message box of the worker's thread; the worker shows no other windows.
void EndWorkerBoxes(IWindowSystem& windows, std::uint32_t workerThreadId) {
  std::vector<Hwnd> boxes;
  for (Hwnd w = windows.GetWindow(windows.GetDesktopWindow(), kGwChild); w != nullptr;
       w = windows.GetWindow(w, kGwHwndNext)) {
    if (windows.GetWindowThreadProcessId(w, nullptr) == workerThreadId) boxes.push_back(w);
  }
  for (Hwnd box : boxes) windows.EndDialog(box, kBoxEndedByClose);
}

}  // namespace

void EndRemainingWorker(StandbySession& session) {
  WorkerThread* thread = session.workerThread();
  if (thread == nullptr) return;
  const Platform& platform = session.context().platform();
  session.cancelRequested = 1;
  do {
    // A box may open after the last round (the request-file failure, say): end it too.
    EndWorkerBoxes(platform.windows, thread->threadId());
    platform.terminal.qxComm2Cancel();
  } while (platform.kernel.WaitForSingleObject(thread->handle(), kStopWaitMs) == kWaitTimeout);
  session.ReleaseWorkerThread();
}

void ReleaseFinishedWorker(StandbySession& session) {
  WorkerThread* thread = session.workerThread();
  if (thread == nullptr) return;
  // The finished message is posted just before the thread function returns.
  session.context().platform().kernel.WaitForSingleObject(thread->handle(), kInfinite);
  session.ReleaseWorkerThread();
}

void FlushMessages(ProgramContext& ctx) {
  IWindowSystem& windows = ctx.platform().windows;
  ctx.platform().clock.Sleep(0);
  Msg msg;
  while (windows.PeekMessage(&msg, nullptr, 0, 0, kPmNoRemove)) {
    if (windows.GetMessage(&msg, nullptr, 0, 0) != 0) {
      windows.TranslateMessage(&msg);
      windows.DispatchMessage(&msg);
    }
  }
}

}  // namespace pd
