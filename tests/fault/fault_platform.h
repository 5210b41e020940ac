// Decorators of the platform's ports for fault injection: each implements a port, hands
// every call to the simulated terminal's implementation, and makes call number N of one
// chosen operation fail the way the real platform fails it (null handle or FALSE with the
// platform's last error, a registry error code, a message box that returns 0). One
// FaultPlan counts the calls of every operation and says which one fails.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"

namespace pd::testing {

// Shared by every decorator below, so one Arm picks one failing call across all ports. Operations
// are told apart only by the string each decorator passes to Fails, such as "RegOpenKeyEx" or
// "WaitForSingleObject(process)", and that string is what a test must arm. Counting goes on
// whether or not a failure is armed, so an unarmed plan still records which operations a run made.
class FaultPlan {
 public:
  // Counts a call of `operation`; true when it is the call chosen to fail.
  bool Fails(const std::string& operation) {
    std::lock_guard lock(mutex_);
    // Post-increment gives the first call index 0. Counts only grow until the next Arm, so at most
    // one call per Arm can match: after Arm("RegOpenKeyEx", 1) the first call gets 0 and passes,
    // the second gets 1 and fails, and the third gets 2 and passes again.
    const int index = counts_[operation]++;
    // Both the name and the index must match; calls of every other operation are still counted but
    // never fail.
    if (armed_ && armed_->first == operation && armed_->second == index) {
      fired_ = true;
      return true;
    }
    return false;
  }
  // Call `index` (from 0) of `operation` fails; counts start again.
  void Arm(const std::string& operation, int index) {
    std::lock_guard lock(mutex_);
    armed_ = {operation, index};
    fired_ = false;
    // Clearing the counts makes the armed index count only calls made after Arm, not calls made
    // since the plan was built. Arm and Fails take the same mutex, so a call on another thread
    // sees either the old plan or the new one, never a mix.
    counts_.clear();
  }
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // counting.
  std::map<std::string, int> Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  // False after a run means the armed index was never reached; for example, Arm("MessageBox", 3)
  // stays unfired when only three boxes were requested (indices 0 to 2).
  bool Fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  // Mutable so the const readers Counts and Fired can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::optional<std::pair<std::string, int>> armed_;
  bool fired_ = false;
};

// Threads, the named mutex, process snapshots and the shell.
class FaultyKernel final : public IKernel {
 public:
  // Both references are held, not owned, so the inner kernel and the plan must outlive the
  // decorator.
  FaultyKernel(IKernel& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

  Handle CreateThread(ThreadProc proc, void* param, bool suspended,
                      std::uint32_t* threadId) override {
    // Fail sets the error through the inner kernel, so GetLastError, which forwards there, reports
    // it as after a real failure. The explicit Handle makes nullptr convert to the handle type
    // instead of being deduced as std::nullptr_t.
    if (plan_.Fails("CreateThread")) return Fail<Handle>(nullptr, kErrorNotEnoughMemory);
    return inner_.CreateThread(proc, param, suspended, threadId);
  }
  Handle CreateMutex(const void* security, bool initialOwner, const WChar* name) override {
    if (plan_.Fails("CreateMutex")) return Fail<Handle>(nullptr, kErrorAccessDenied);
    return inner_.CreateMutex(security, initialOwner, name);
  }
  Handle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) override {
    if (plan_.Fails("CreateToolhelp32Snapshot")) {
      // Unlike the other creators, a failed snapshot is InvalidHandle(), not nullptr.
      return Fail<Handle>(InvalidHandle(), kErrorNotEnoughMemory);
    }
    return inner_.CreateToolhelp32Snapshot(flags, processId);
  }
  bool Process32First(Handle snapshot, ProcessEntry32* entry) override {
    // The error set is no-more-files, the same one that ends a snapshot walk.
    if (plan_.Fails("Process32First")) return Fail(false, kErrorNoMoreFiles);
    return inner_.Process32First(snapshot, entry);
  }
  Handle OpenProcess(std::uint32_t access, bool inherit, std::uint32_t processId) override {
    if (plan_.Fails("OpenProcess")) return Fail<Handle>(nullptr, kErrorInvalidParameter);
    const Handle process = inner_.OpenProcess(access, inherit, processId);
    if (process != nullptr) {
      std::lock_guard lock(mutex_);
      // Only handles the inner call really gave out are recorded. An injected failure returns
      // before this point and a nullptr result is skipped, so WaitForSingleObject never treats
      // null as a process.
      processes_.insert(process);
    }
    return process;
  }
  bool ShellExecuteEx(ShellExecuteInfo* info) override {
    if (plan_.Fails("ShellExecuteEx")) {
      // instApp is written before returning, so a caller that inspects it instead of the bool
      // still sees the failure; a null info only skips that write.
      if (info != nullptr) info->instApp = 2;  // file not found
      return Fail(false, kErrorFileNotFound);
    }
    return inner_.ShellExecuteEx(info);
  }

  // These three pass through uncounted and can never be made to fail.
  std::uint32_t ResumeThread(Handle thread) override { return inner_.ResumeThread(thread); }
  std::uint32_t GetCurrentThreadId() override { return inner_.GetCurrentThreadId(); }
  std::uint32_t GetCurrentProcessId() override { return inner_.GetCurrentProcessId(); }
  // Only waits on process handles can fail here; a failing wait on a thread or the mutex
  // says nothing about how the program treats other programs.
  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
    // IsProcess is tested first, so by short-circuit the waits on threads and the mutex are not
    // counted at all. Index 0 of "WaitForSingleObject(process)" is therefore the first wait on an
    // opened process, however many other waits came before it.
    if (IsProcess(handle) && plan_.Fails("WaitForSingleObject(process)")) {
      return Fail(kWaitFailed, kErrorInvalidHandle);
    }
    return inner_.WaitForSingleObject(handle, milliseconds);
  }
  bool CloseHandle(Handle handle) override {
    {
      std::lock_guard lock(mutex_);
      // The handle leaves the set before the inner close, whether or not that close succeeds. A
      // closed value is then no longer treated as a process, even if the simulated terminal later
      // gives it out for a thread or the mutex. Erasing a handle that was never recorded does
      // nothing.
      processes_.erase(handle);
    }
    return inner_.CloseHandle(handle);
  }
  // Real and injected kernel errors share one place, the inner kernel.
  std::uint32_t GetLastError() override { return inner_.GetLastError(); }
  void SetLastError(std::uint32_t error) override { inner_.SetLastError(error); }
  bool Process32Next(Handle snapshot, ProcessEntry32* entry) override {
    // Failing a later call with no-more-files ends a process walk early, so the program sees only
    // the entries read so far.
    if (plan_.Fails("Process32Next")) return Fail(false, kErrorNoMoreFiles);
    return inner_.Process32Next(snapshot, entry);
  }
  // Closing a snapshot is never failed, so a walk cut short by an injected error can still release
  // its handle.
  bool CloseToolhelp32Snapshot(Handle snapshot) override {
    return inner_.CloseToolhelp32Snapshot(snapshot);
  }

 private:
  // Sets the inner last error, then hands back the caller's failure value unchanged.
  template <typename T>
  T Fail(T result, std::uint32_t error) {
    inner_.SetLastError(error);
    return result;
  }
  // Locked because OpenProcess, CloseHandle and waits may come from different threads.
  bool IsProcess(Handle handle) {
    std::lock_guard lock(mutex_);
    return processes_.count(handle) != 0;
  }
  IKernel& inner_;
  FaultPlan& plan_;
  // Guards only processes_. The plan has its own lock, so holding this one never blocks counting.
  std::mutex mutex_;
  std::set<Handle> processes_;  // handles OpenProcess gave out and that are still open
};

// Registry calls that can fail answer with the platform's error code.
class FaultyRegistry final : public IRegistry {
 public:
  // Registry calls report failure through their return code, so no last error is set. On an
  // injected failure the inner call is skipped, and out parameters such as result, disposition,
  // type, data and size are left as the caller passed them.
  FaultyRegistry(IRegistry& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

  long CreateKeyEx(HKey parent, const WChar* subKey, std::uint32_t reserved,
                   const WChar* className, std::uint32_t options, std::uint32_t access,
                   const void* security, HKey* result, std::uint32_t* disposition) override {
    // The operation names carry the Reg prefix, unlike the method names, and must be armed in this
    // form.
    if (plan_.Fails("RegCreateKeyEx")) return kErrorAccessDenied;
    return inner_.CreateKeyEx(parent, subKey, reserved, className, options, access, security,
                              result, disposition);
  }
  long OpenKeyEx(HKey parent, const WChar* subKey, std::uint32_t options, std::uint32_t access,
                 HKey* result) override {
    if (plan_.Fails("RegOpenKeyEx")) return kErrorAccessDenied;
    return inner_.OpenKeyEx(parent, subKey, options, access, result);
  }
  long QueryValueEx(HKey key, const WChar* valueName, std::uint32_t* reserved,
                    std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override {
    if (plan_.Fails("RegQueryValueEx")) return kErrorAccessDenied;
    return inner_.QueryValueEx(key, valueName, reserved, type, data, size);
  }
  long SetValueEx(HKey key, const WChar* valueName, std::uint32_t reserved, std::uint32_t type,
                  const std::uint8_t* data, std::uint32_t size) override {
    if (plan_.Fails("RegSetValueEx")) return kErrorAccessDenied;
    return inner_.SetValueEx(key, valueName, reserved, type, data, size);
  }
  // Closing and deleting pass through uncounted, so cleanup after an injected failure reaches the
  // inner registry.
  long CloseKey(HKey key) override { return inner_.CloseKey(key); }
  long DeleteValue(HKey key, const WChar* valueName) override {
    return inner_.DeleteValue(key, valueName);
  }
  long DeleteKey(HKey parent, const WChar* subKey) override {
    return inner_.DeleteKey(parent, subKey);
  }

 private:
  IRegistry& inner_;
  FaultPlan& plan_;
};

// Directory search, deletion and folder creation; the last error of a failed call is the
// one the platform sets.
class FaultyFileSystem final : public IFileSystem {
 public:
  // Unlike the kernel decorator, this one keeps the injected error itself and answers GetLastError
  // from it, leaving the inner file system's error untouched.
  FaultyFileSystem(IFileSystem& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

  HFind FindFirstFile(const WChar* pattern, FindData* data) override {
    if (plan_.Fails("FindFirstFile")) return Fail(InvalidFind(), kErrorPathNotFound);
    // Pass clears the pending injected error on every real call, so GetLastError then reports the
    // inner error. After an injected FindFirstFile failure, GetLastError gives kErrorPathNotFound;
    // after a following real DeleteFile, it forwards to the inner file system again.
    return Pass(inner_.FindFirstFile(pattern, data));
  }
  bool FindNextFile(HFind find, FindData* data) override {
    if (plan_.Fails("FindNextFile")) return Fail(false, kErrorNoMoreFiles);
    return Pass(inner_.FindNextFile(find, data));
  }
  bool DeleteFile(const WChar* path) override {
    if (plan_.Fails("DeleteFile")) return Fail(false, kErrorAccessDenied);
    return Pass(inner_.DeleteFile(path));
  }
  bool CreateDirectory(const WChar* path) override {
    if (plan_.Fails("CreateDirectory")) return Fail(false, kErrorAccessDenied);
    return Pass(inner_.CreateDirectory(path));
  }
  std::uint32_t GetFileAttributes(const WChar* path) override {
    // Never failed, but still routed through Pass so a stale injected error does not outlive the
    // call.
    return Pass(inner_.GetFileAttributes(path));
  }
  bool FindClose(HFind find) override { return Pass(inner_.FindClose(find)); }
  std::uint32_t GetLastError() override {
    // Zero means no injected error is pending on this thread.
    return injected_ != 0 ? injected_ : inner_.GetLastError();
  }

 private:
  // The last error belongs to the calling thread, as on the platform.
  static thread_local std::uint32_t injected_;
  template <typename T>
  T Fail(T result, std::uint32_t error) {
    injected_ = error;
    return result;
  }
  template <typename T>
  T Pass(T result) {
    injected_ = 0;
    return result;
  }
  IFileSystem& inner_;
  FaultPlan& plan_;
};
// The inline definition lets the header be included in several translation units while sharing one
// variable; each thread starts with no pending error.
inline thread_local std::uint32_t FaultyFileSystem::injected_ = 0;

// Every window call goes through; a message box can fail to appear (it then returns 0), and
// a message posted to a window of another process (or broadcast) can fail to be queued.
class FaultyWindowSystem final : public IWindowSystem {
 public:
  // Only PostMessage and MessageBox consult the plan, and ownProcess_ stays 0 until SetOwnProcess
  // is called.
  FaultyWindowSystem(IWindowSystem& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

  // The process whose own windows' messages always go through.
  void SetOwnProcess(std::uint32_t processId) { ownProcess_ = processId; }

  bool PostMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
    std::uint32_t processId = 0;
    // A null target is not looked up. processId starts at 0, so it stays 0 if the inner call does
    // not write it.
    if (hwnd != nullptr) inner_.GetWindowThreadProcessId(hwnd, &processId);
    // Fails is asked last, so only posts to a non-null window of another process are counted.
    // Posts to the program's own windows and posts with a null target never advance
    // "PostMessage(other process)". No last error is set on this failure.
    if (hwnd != nullptr && processId != ownProcess_ && plan_.Fails("PostMessage(other process)")) {
      return false;  // the platform's answer when the target's queue is full
    }
    return inner_.PostMessage(hwnd, msg, wParam, lParam);
  }
  // From here on only MessageBox can fail. SendMessage to another process, like every other call
  // here, goes straight to the inner window system uncounted.
  std::intptr_t SendMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override { return inner_.SendMessage(hwnd, msg, wParam, lParam); }
  void PostQuitMessage(int exitCode) override { inner_.PostQuitMessage(exitCode); }
  bool PeekMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin, std::uint32_t filterMax, std::uint32_t removeFlags) override { return inner_.PeekMessage(msg, hwnd, filterMin, filterMax, removeFlags); }
  int GetMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin, std::uint32_t filterMax) override { return inner_.GetMessage(msg, hwnd, filterMin, filterMax); }
  bool TranslateMessage(const Msg* msg) override { return inner_.TranslateMessage(msg); }
  std::intptr_t DispatchMessage(const Msg* msg) override { return inner_.DispatchMessage(msg); }
  std::intptr_t DefWindowProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override { return inner_.DefWindowProc(hwnd, msg, wParam, lParam); }
  bool RegisterClass(const WChar* className, WndProc proc) override { return inner_.RegisterClass(className, proc); }
  Hwnd CreateWindowEx(std::uint32_t exStyle, const WChar* className, const WChar* text, std::uint32_t style, int x, int y, int width, int height, Hwnd parent, std::uintptr_t idOrMenu, void* param) override { return inner_.CreateWindowEx(exStyle, className, text, style, x, y, width, height, parent, idOrMenu, param); }
  bool DestroyWindow(Hwnd hwnd) override { return inner_.DestroyWindow(hwnd); }
  bool IsWindow(Hwnd hwnd) override { return inner_.IsWindow(hwnd); }
  Hwnd GetParent(Hwnd hwnd) override { return inner_.GetParent(hwnd); }
  Hwnd GetWindow(Hwnd hwnd, std::uint32_t relation) override { return inner_.GetWindow(hwnd, relation); }
  Hwnd GetDesktopWindow() override { return inner_.GetDesktopWindow(); }
  Hwnd GetDlgItem(Hwnd dialog, int id) override { return inner_.GetDlgItem(dialog, id); }
  int GetDlgCtrlID(Hwnd hwnd) override { return inner_.GetDlgCtrlID(hwnd); }
  std::intptr_t GetWindowLong(Hwnd hwnd, int index) override { return inner_.GetWindowLong(hwnd, index); }
  std::intptr_t SetWindowLong(Hwnd hwnd, int index, std::intptr_t value) override { return inner_.SetWindowLong(hwnd, index, value); }
  WString GetClassName(Hwnd hwnd) override { return inner_.GetClassName(hwnd); }
  WString GetWindowText(Hwnd hwnd) override { return inner_.GetWindowText(hwnd); }
  bool SetWindowText(Hwnd hwnd, const WChar* text) override { return inner_.SetWindowText(hwnd, text); }
  bool EnableWindow(Hwnd hwnd, bool enable) override { return inner_.EnableWindow(hwnd, enable); }
  bool IsWindowEnabled(Hwnd hwnd) override { return inner_.IsWindowEnabled(hwnd); }
  bool IsWindowVisible(Hwnd hwnd) override { return inner_.IsWindowVisible(hwnd); }
  bool ShowWindow(Hwnd hwnd, int showCommand) override { return inner_.ShowWindow(hwnd, showCommand); }
  bool GetWindowRect(Hwnd hwnd, Rect* rect) override { return inner_.GetWindowRect(hwnd, rect); }
  bool GetClientRect(Hwnd hwnd, Rect* rect) override { return inner_.GetClientRect(hwnd, rect); }
  bool MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint) override { return inner_.MoveWindow(hwnd, x, y, width, height, repaint); }
  Hwnd SetFocus(Hwnd hwnd) override { return inner_.SetFocus(hwnd); }
  Hwnd GetFocus() override { return inner_.GetFocus(); }
  bool SetForegroundWindow(Hwnd hwnd) override { return inner_.SetForegroundWindow(hwnd); }
  Hwnd GetForegroundWindow() override { return inner_.GetForegroundWindow(); }
  std::uint32_t GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId) override { return inner_.GetWindowThreadProcessId(hwnd, processId); }
  Hwnd FindWindow(const WChar* className, const WChar* title) override { return inner_.FindWindow(className, title); }
  Hwnd CreateDialogIndirectParam(const DialogTemplate& tmpl, Hwnd parent, WndProc proc, std::intptr_t param) override { return inner_.CreateDialogIndirectParam(tmpl, parent, proc, param); }
  std::intptr_t DialogBoxIndirectParam(const DialogTemplate& tmpl, Hwnd parent, WndProc proc, std::intptr_t param, PreTranslateHook hook, void* hookContext) override { return inner_.DialogBoxIndirectParam(tmpl, parent, proc, param, hook, hookContext); }
  std::intptr_t DialogBoxParam(std::uint32_t templateId, Hwnd parent, WndProc proc, std::intptr_t param, PreTranslateHook hook, void* hookContext) override { return inner_.DialogBoxParam(templateId, parent, proc, param, hook, hookContext); }
  bool EndDialog(Hwnd dialog, std::intptr_t result) override { return inner_.EndDialog(dialog, result); }
  bool IsDialogMessage(Hwnd dialog, Msg* msg) override { return inner_.IsDialogMessage(dialog, msg); }
  Hwnd GetNextDlgTabItem(Hwnd dialog, Hwnd control, bool previous) override { return inner_.GetNextDlgTabItem(dialog, control, previous); }
  std::intptr_t DefDlgProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override { return inner_.DefDlgProc(hwnd, msg, wParam, lParam); }
  // Every message box is counted, whatever its owner or type, so index N is the (N+1)th box
  // requested since Arm.
  int MessageBox(Hwnd owner, const WChar* text, const WChar* caption, std::uint32_t type) override {
    if (plan_.Fails("MessageBox")) return 0;  // the platform's answer when no box could be shown
    return inner_.MessageBox(owner, text, caption, type);
  }
  void KeybdEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags, std::uintptr_t extraInfo) override { inner_.KeybdEvent(virtualKey, scanCode, flags, extraInfo); }
  std::int16_t GetAsyncKeyState(int virtualKey) override { return inner_.GetAsyncKeyState(virtualKey); }
  std::int16_t GetKeyState(int virtualKey) override { return inner_.GetKeyState(virtualKey); }
  int GetSystemMetrics(int index) override { return inner_.GetSystemMetrics(index); }
  std::uint16_t GetSystemDefaultLangID() override { return inner_.GetSystemDefaultLangID(); }
  HFont CreateFontIndirect(const LogFont& font) override { return inner_.CreateFontIndirect(font); }
  bool GetFontDescription(HFont font, LogFont* out) override { return inner_.GetFontDescription(font, out); }
  bool DeleteFont(HFont font) override { return inner_.DeleteFont(font); }
  HIcon LoadIcon(std::uint32_t id) override { return inner_.LoadIcon(id); }
  int LoadString(std::uint32_t id, WString* text) override { return inner_.LoadString(id, text); }

 private:
  IWindowSystem& inner_;
  FaultPlan& plan_;
  // Atomic because SetOwnProcess and PostMessage may run on different threads.
  std::atomic<std::uint32_t> ownProcess_{0};
};

}  // namespace pd::testing
