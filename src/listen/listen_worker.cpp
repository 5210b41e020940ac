#include "listen/listen_worker.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

#include "listen/route_config.h"
#include "package/package_check.h"
#include "support/program_context.h"
#include "support/settings_store.h"
#include "ui/resources.h"
#include "ui/standby_dialog.h"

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

void PostText(StandbyDialog& dialog, int control, std::int32_t stringId) {
  const ProgramContext& ctx = dialog.context();
  ctx.platform().windows.PostMessage(dialog.listenWindow, UM_SET_CONTROL_TEXT,
                                     static_cast<std::uintptr_t>(control),
                                     stringId + ctx.languageOffset.load());
}

void PostFailure(StandbyDialog& dialog, std::int32_t code) {
  dialog.context().platform().windows.PostMessage(dialog.listenWindow, UM_LISTEN_FAILED, 102,
                                                  code);
}

void PostEnd(StandbyDialog& dialog) {
  PostText(dialog, kIdcStandbyToggle, 133);
  PostText(dialog, kIdcStatusText, 132);
  dialog.context().platform().windows.PostMessage(dialog.listenWindow, UM_LISTEN_FINISHED, 0, 0);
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

}  // namespace

WorkerThread::~WorkerThread() {
  if (handle_ != nullptr) kernel_.CloseHandle(handle_);
}

bool WorkerThread::CreateSuspended(ThreadProc proc, void* param) {
  handle_ = kernel_.CreateThread(proc, param, true, &threadId_);
  return handle_ != nullptr;
}

void WorkerThread::Resume() { kernel_.ResumeThread(handle_); }

std::int32_t ListenFailureCode(std::int32_t result) {
  if (result <= -257 && result >= -268) return -result - 255;
  return kFailGeneral;
}

std::uint32_t ListenWorkerMain(void* param) {
  StandbyDialog& dialog = *static_cast<StandbyDialog*>(param);
  ProgramContext& ctx = dialog.context();
  const Platform& platform = ctx.platform();
  ITerminalLibrary& lib = platform.terminal;
  IClock& clock = platform.clock;

  // 1-2. Clear the stop request; read the route from the list itself.
  dialog.cancelRequested = 0;
  const auto route = static_cast<std::int32_t>(platform.windows.SendMessage(
      platform.windows.GetDlgItem(dialog.listenWindow, kIdcRouteList), kCbGetCurSel, 0, 0));

  // 3. Open the route.
  const std::int32_t openCode = OpenRoute(lib, dialog.commState, ctx.openCloseMode.load(), route);
  if (openCode != 0) {
    PostFailure(dialog, openCode);
    PostEnd(dialog);
    return 0;
  }

  // 4-5.
  PostText(dialog, kIdcStandbyToggle, 138);
  PostText(dialog, kIdcStatusText, 139);
  const std::uint32_t start = clock.GetTickCount();
  std::int32_t pending = 0;
  std::int32_t link = 0;

  // 6-7. Wait for the link.
  if (dialog.cancelRequested.load() == 0) {
    if (route == kRouteUsb) {
      std::uint32_t stable = start;
      while (true) {
        std::int32_t status = 0;
        lib.qxUSBGetConnectStatus(&status);
        const std::uint32_t now = clock.GetTickCount();
        link = status;
        if (status == 0) stable = now;
        if (static_cast<std::uint32_t>(now - stable) > kUsbStableMs) break;
        if (SecondsSince(now, start) > kLinkLimitSeconds) {
          pending = kFailTimeout;
          break;
        }
        clock.Sleep(kPollMs);
        if (dialog.cancelRequested.load() != 0) break;
      }
    } else {
      while (true) {
        const std::uint32_t now = clock.GetTickCount();
        if (IsRouteLinkUp(lib, route)) {
          link = 1;
          break;
        }
        if (SecondsSince(now, start) > kLinkLimitSeconds) {
          pending = kFailTimeout;
          break;
        }
        clock.Sleep(kPollMs);
        if (dialog.cancelRequested.load() != 0) break;
      }
    }

    // 8-10. Listen for transfers.
    if (link == 1) {
      const WString pattern = BuildSearchPattern(lib);
      std::int32_t waitLimit =
          kListenLimitSeconds - static_cast<std::int32_t>(SecondsSince(clock.GetTickCount(), start));
      waitLimit = std::max(waitLimit, kListenLimitFloor);
      while (dialog.cancelRequested.load() == 0) {
        PostText(dialog, kIdcStatusText, 139);
        ctx.listenActive = 1;
        const FileTime listenStart = ListenStartTime(clock);
        const std::int32_t result = lib.qxComm2ListenCB(waitLimit, 0, &OnListenConnecting);
        ctx.listenActive = 0;
        if (result != 0) {
          // A wait that ran to its own limit or was cancelled while a stop was asked for is
          // the stop itself (on the USB route the stop lets the wait run out), not a failure.
          const bool stopped = (result == kListenTimeout || result == kListenCancelled) &&
                               dialog.cancelRequested.load() != 0;
          pending = stopped ? 0 : ListenFailureCode(result);
          break;
        }
        // Without a usable drive path there is nowhere to look: standby goes on.
        if (!pattern.empty() &&
            CheckReceivedPackage(dialog, pattern, listenStart) == PackageOutcome::EndStandby) {
          break;
        }
        waitLimit = kListenLimitSeconds;
      }
    }
  }

  // 11-12.
  RestoreCommState(lib, dialog.commState, false);
  if (pending != 0 && pending != kFailCancelled) PostFailure(dialog, pending);
  PostEnd(dialog);
  return 0;
}

std::int32_t OnListenConnecting(std::int32_t, std::int32_t) {
  // Any thread: the worker's or one of the library's. The instance and its dialog stay
  // registered until the worker, and with it every listen, has ended.
  ProgramContext* ctx = listenCallbackInstance.load();
  if (ctx == nullptr) return 0;
  StandbyDialog* dialog = ctx->dialogInstance.load();
  if (dialog == nullptr) return 0;
  return ctx->platform().windows.PostMessage(dialog->listenWindow, UM_SET_CONTROL_TEXT,
                                             kIdcStatusText, 143 + ctx->languageOffset.load())
             ? 1
             : 0;
}

void RegisterListenCallbackInstance(ProgramContext& ctx) { listenCallbackInstance = &ctx; }

void WithdrawListenCallbackInstance(ProgramContext& ctx) {
  ProgramContext* expected = &ctx;
  listenCallbackInstance.compare_exchange_strong(expected, nullptr);
}

void StartListenWorker(StandbyDialog& dialog) {
  if (dialog.workerThread.load() != nullptr) return;
  // A click handled while the dialog is closing (dispatched by a pump inside the close
  // sequence) starts nothing: the worker would outlive the dialog.
  if (dialog.closing.load() != 0) return;
  const Platform& platform = dialog.context().platform();
  auto* thread = new WorkerThread(platform.kernel);
  if (!thread->CreateSuspended(&ListenWorkerMain, &dialog)) {
    // No thread: report it as a failed standby and let the dialog return to idle.
    delete thread;
    PostFailure(dialog, kFailGeneral);
    PostEnd(dialog);
    return;
  }
  dialog.workerThread = thread;
  thread->autoDelete = false;
  thread->Resume();
  platform.clock.Sleep(1);
}

void StopListenWorker(StandbyDialog& dialog) {
  if (dialog.workerThread.load() == nullptr) return;
  ProgramContext& ctx = dialog.context();
  const Platform& platform = ctx.platform();
  platform.terminal.qxComm2Cancel();
  dialog.cancelRequested = 1;
  for (int round = 0; round < kStopRounds; ++round) {
    ctx.Settings()->PumpMessages();
    WorkerThread* thread = dialog.workerThread.load();
    if (thread == nullptr) break;
    if (platform.kernel.WaitForSingleObject(thread->handle(), kStopWaitMs) == kWaitObject0) break;
    platform.terminal.qxComm2Cancel();
  }
  ctx.Settings()->PumpMessages();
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

void EndRemainingWorker(StandbyDialog& dialog) {
  WorkerThread* thread = dialog.workerThread.load();
  if (thread == nullptr) return;
  const Platform& platform = dialog.context().platform();
  dialog.cancelRequested = 1;
  do {
    // A box may open after the last round (the request-file failure, say): end it too.
    EndWorkerBoxes(platform.windows, thread->threadId());
    platform.terminal.qxComm2Cancel();
  } while (platform.kernel.WaitForSingleObject(thread->handle(), kStopWaitMs) == kWaitTimeout);
  dialog.workerThread = nullptr;
  delete thread;
}

void ReleaseFinishedWorker(StandbyDialog& dialog) {
  WorkerThread* thread = dialog.workerThread.load();
  if (thread == nullptr) return;
  // The finished message is posted just before the thread function returns.
  dialog.context().platform().kernel.WaitForSingleObject(thread->handle(), kInfinite);
  dialog.workerThread = nullptr;
  delete thread;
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
