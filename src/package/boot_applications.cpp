#include "package/boot_applications.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "standby/standby_session.h"
#include "support/localized_strings.h"
#include "support/program_context.h"
#include "support/scoped_handle.h"
#include "support/settings_store.h"

namespace pd {
namespace {

constexpr const WChar* kBootKeyBase = u"SOFTWARE\\VELMORA\\SYSMENU";
constexpr const WChar* kBootKeyGroup = u"BaseSetting";
constexpr const WChar* kBootKeyName = u"SystemSetting";
constexpr const WChar* kBootSubKey = u"BootApl";
constexpr int kBootApplicationCount = 5;
constexpr std::uint32_t kBootWaitSliceMs = 100;
constexpr int kBootWaitTimeouts = 100;
constexpr std::uint32_t kProcessPauseMs = 200;
constexpr std::uint32_t kBroadcastPauseMs = 100;

struct BootEntryNames {
  const WChar* select;
  const WChar* path;
};

constexpr BootEntryNames kBootEntries[kBootApplicationCount] = {
    {u"BootApl1Select", u"BootApl1Path"}, {u"BootApl2Select", u"BootApl2Path"},
    {u"BootApl3Select", u"BootApl3Path"}, {u"BootApl4Select", u"BootApl4Path"},
    {u"BootApl5Select", u"BootApl5Path"},
};

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  auto fold = [](char16_t c) -> char16_t {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// The first visible top-level window of the process, or null.
Hwnd FindProcessWindow(IWindowSystem& windows, std::uint32_t processId) {
  for (Hwnd w = windows.GetWindow(windows.GetDesktopWindow(), kGwChild); w != nullptr;
       w = windows.GetWindow(w, kGwHwndNext)) {
    std::uint32_t owner = 0;
    windows.GetWindowThreadProcessId(w, &owner);
    if (windows.IsWindowVisible(w) && owner == processId) return w;
  }
  return nullptr;
}

// 1 when the entry is in use and its command (at most 259 characters) was copied into
// `command` (kMaxPath wide characters), else 0.
int ReadBootApplication(ProgramContext& ctx, const WChar* selectName, const WChar* pathName,
                        WChar* command) {
  SettingsStore& settings = ctx.Settings();
  settings.SetRoot(kRootLocalMachine,
                   FormatText(u"%s\\%s\\%s", {kBootKeyBase, kBootKeyGroup, kBootKeyName}));
  std::uint32_t select = 0;
  if (settings.ReadDword(kBootSubKey, selectName, &select) != 1 || select != 1) return 0;
  WString path;
  if (settings.ReadString(kBootSubKey, pathName, &path) != 1) return 0;
  // A longer command is refused rather than cut: a cut path could name another program.
  if (path.size() >= kMaxPath) return 0;
  std::copy(path.begin(), path.end(), command);
  command[path.size()] = 0;
  return 1;
}

// The executable path of a command: the whole command when it is not quoted, the text
// between the quotes when it is (empty when the closing quote is missing or stands beyond
// the terminal's path length). At most 259 characters.
WString StripCommandQuotes(std::u16string_view command) {
  if (command.empty()) return {};
  if (command.front() != u'"') return WString(command.substr(0, kMaxPath - 1));
  for (std::size_t p = 1; p <= kMaxPath && p < command.size(); ++p) {
    if (command[p] == u'"') return WString(command.substr(1, p - 1));
  }
  return {};
}

// 0 when a running process with the path's executable name was found, -1 when none was or
// the process list cannot be read. Fills `slot` with a waitable handle when a close request
// was posted to the process's window.
std::int32_t CloseProcessByName(StandbySession& session, std::u16string_view path,
                                ScopedHandle* slot) {
  ProgramContext& ctx = session.context();
  const Platform& platform = ctx.platform();
  IKernel& kernel = platform.kernel;

  // The executable's name is what a running process is known by.
  const std::size_t backslash = path.rfind(u'\\');
  const std::u16string_view name =
      backslash == std::u16string_view::npos ? path : path.substr(backslash + 1);
  // An empty name (empty or unterminated quoted command) names no program.
  if (name.empty()) return -1;

  // Find the process by that name, ignoring case. The snapshot is held until the request
  // has been taken in.
  const ToolhelpSnapshot snapshot(kernel, kernel.CreateToolhelp32Snapshot(kTh32csSnapProcess, 0));
  if (!snapshot) return -1;
  ProcessEntry32 entry;
  if (!kernel.Process32First(snapshot.get(), &entry)) return -1;
  bool matched = false;
  do {
    entry.exeFile[kMaxPath - 1] = 0;
    if (EqualsIgnoreCase(entry.exeFile, name)) {
      matched = true;
      break;
    }
  } while (kernel.Process32Next(snapshot.get(), &entry));
  if (!matched) return -1;

  // Ask its window to close and keep a handle to wait on.
  const Hwnd window = FindProcessWindow(platform.windows, entry.processId);
  if (window != nullptr) {
    if (session.closeBroadcastPending != 0) {
      session.closeBroadcastPending = 0;
      platform.windows.PostMessage(HwndBroadcast(), kPrepareCloseMessage, 0, 0);
      platform.clock.Sleep(kBroadcastPauseMs);
    }
    ScopedHandle process(kernel, kernel.OpenProcess(kSynchronize, false, entry.processId));
    if (process) *slot = std::move(process);
    platform.windows.PostMessage(window, kWmClose, 0, kCloseRequestMarker);
  }

  // Give the application time to take the request in.
  ctx.Settings().PumpMessages();
  platform.clock.Sleep(kProcessPauseMs);
  return 0;
}

}  // namespace

void ShutdownBootApplications(StandbySession& session) {
  ProgramContext& ctx = session.context();
  IKernel& kernel = ctx.platform().kernel;

  // Ask each configured application to close; the first one found is preceded by the
  // prepare-to-close broadcast. Handles still held when the wait ends are closed on the way
  // out: applications still running are left to themselves.
  session.closeBroadcastPending = 1;
  ScopedHandle slots[kBootApplicationCount];
  bool anyFound = false;
  for (int entry = 0; entry < kBootApplicationCount; ++entry) {
    WChar command[kMaxPath] = {};
    if (ReadBootApplication(ctx, kBootEntries[entry].select, kBootEntries[entry].path,
                            command) != 1) {
      continue;
    }
    const WString path = StripCommandQuotes(command);
    if (CloseProcessByName(session, path, &slots[entry]) == 0) anyFound = true;
  }
  if (!anyFound) return;

  // Wait for them, 100 ms per slot and pass, until 100 waits have timed out (about 10 s).
  int timeouts = 0;
  while (true) {
    bool anyFilled = false;
    for (auto& slot : slots) {
      if (!slot) continue;
      anyFilled = true;
      if (kernel.WaitForSingleObject(slot.get(), kBootWaitSliceMs) == kWaitTimeout) {
        ++timeouts;
      } else {
        slot.reset();  // exited, or the wait failed: nothing more to wait for
      }
    }
    if (timeouts >= kBootWaitTimeouts || !anyFilled) break;
  }
}

}  // namespace pd
