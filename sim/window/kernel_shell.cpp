// SimKernel: the shell's verb execution. Every call is recorded; "explore" opens an
// Explorer window (process explorer.exe) titled with the path a little later, from a thread
// of its own.
#include "base/text.h"
#include "window/kernel_state.h"

namespace pd::sim {

namespace {
constexpr std::intptr_t kShellOk = 42;  // any value above 32 means success
constexpr std::intptr_t kShellFileNotFound = 2;
}  // namespace

// The size field must match exactly. Every call is recorded before anything else, failing ones
// included. The swap takes the failure set by FailNextShellExecute, so it applies to one call
// only. The hProcess output is always null.
bool SimKernel::ShellExecuteEx(ShellExecuteInfo* info) {
  if (!info || info->size != sizeof(ShellExecuteInfo)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  ShellExecuteRecord record;
  record.mask = info->mask;
  record.hwnd = info->hwnd;
  // Null string fields are recorded as empty strings.
  record.verb = info->verb ? WString(info->verb) : WString();
  record.file = info->file ? WString(info->file) : WString();
  record.parameters = info->parameters ? WString(info->parameters) : WString();
  record.directory = info->directory ? WString(info->directory) : WString();
  record.show = info->show;
  std::optional<std::uint32_t> failure;
  {
    std::lock_guard lk(mu_);
    shellCalls_.push_back(record);
    std::swap(failure, shellFailure_);
  }
  info->process = nullptr;
  if (failure) {
    info->instApp = kShellFileNotFound;
    SetLastError(*failure);
    return false;
  }
  if (EqualsIgnoreCase(record.verb, u"explore")) {
    HostedWindowParams params;
    params.processId = explorerPid_;
    params.className = kClassExplorer;
    params.title = record.file;
    params.style = kWsPopup | kWsVisible | kWsCaption;
    params.rect = Rect{0, 0, windows_.GetSystemMetrics(kSmCxScreen),
                     windows_.GetSystemMetrics(kSmCyScreen)};
    // The Explorer window is activated only when show is nonzero.
    params.activate = info->show != 0;
    std::lock_guard lk(mu_);
    openers_.emplace_back([this, params] {
      {
        std::unique_lock l(mu_);
        // The predicate returns true once closing_ is set, so a shutdown inside the delay skips
        // the window's creation.
        if (cv_.wait_for(l, clock_.RealDuration(kExploreDelayMs), [this] { return closing_; })) {
          return;
        }
      }
      windows_.CreateHostedWindow(params);
    });
  }
  info->instApp = kShellOk;
  return true;
}

std::vector<ShellExecuteRecord> SimKernel::ShellExecuteCalls() {
  std::lock_guard lk(mu_);
  return shellCalls_;
}

// A one-shot: the next ShellExecuteEx consumes it and fails with this error code.
void SimKernel::FailNextShellExecute(std::uint32_t error) {
  std::lock_guard lk(mu_);
  shellFailure_ = error;
}

}  // namespace pd::sim
