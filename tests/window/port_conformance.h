// Conformance cases of the window-system and kernel ports that need nothing but the ports:
// they run against the simulated terminal (Linux test binary) and against the Win32
// adapters (Windows test binary, run under Wine), and both must pass them.
//
// Messages are seen through the window procedure of a test class, as a program sees them;
// nothing here inspects an implementation from the side.
//
// The simulator's own cases (the other files of this folder) stay on the simulator where
// they need what only it has: operator input and scripted answers (PressKey, Tap, TapAt,
// AnswerMessageBox, box observers), snapshots of the screen, the message recorder (exact
// sequences including the controls' internal messages), simulated applications, the system
// menu and the shell's records, time on a manual clock, named mutexes shared between host
// processes through lock files; and where the simulator keeps the platform's documented
// behaviour that Wine does not have (Escape on a box without Cancel, a close request while
// Cancel is disabled, CB_SETCURSEL out of range clearing the selection, a dialog procedure
// that calls DefDlgProc itself).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/window_system.h"
#include "test_dialogs.h"

namespace pd::testing {

// The two ports of one implementation, made fresh for each case.
class PortPair {
 public:
  virtual ~PortPair() = default;
  virtual IWindowSystem& Windows() = 0;
  virtual IKernel& Kernel() = 0;
  // The executable name the process list shows for the test process.
  virtual WString ProgramName() = 0;
};

// Defined once per test binary by the implementation it is built for.
std::unique_ptr<PortPair> MakePortPair();
// "sim" or "win32": for messages only, never for branching a case.
const char* ImplementationName();

// A message as a window procedure received it, with the receiving thread.
struct Seen {
  Hwnd hwnd = nullptr;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::uint32_t threadId = 0;
};

std::string Describe(const std::vector<Seen>& seen);
std::string Narrow(const WString& text);

inline constexpr const WChar* kLogClass = u"PdConformanceWindow";

// Base fixture: the ports, a logging window class, and windows that are destroyed at the
// end of the case (the Win32 implementation keeps windows of one case into the next).
class PortTest : public ::testing::Test {
 protected:
  PortTest();
  ~PortTest() override;

  // A window of the logging class; top-level windows are destroyed at the end of the case.
  Hwnd NewWindow(const WChar* title, std::uint32_t style, int x, int y, int width, int height,
                 Hwnd parent = nullptr, std::uintptr_t id = 0);
  Hwnd NewDialog(const DialogTemplate& tmpl, WndProc proc, std::intptr_t param = 0,
                 Hwnd parent = nullptr);
  // Dispatches everything queued for the calling thread.
  void Pump();
  // The same through a dialog's IsDialogMessage first, as a dialog's loop does.
  void PumpDialog(Hwnd dialog);
  // Only these messages are logged (all when empty).
  void Watch(std::initializer_list<std::uint32_t> messages);
  std::vector<Seen> Take();
  std::vector<Seen> TakeFor(std::initializer_list<Hwnd> windows);
  // A top-level window owned by `owner`, found by walking the top-level windows.
  Hwnd OwnedWindow(Hwnd owner);

  // Polls `condition` for at most two seconds of real time, pumping the calling thread
  // (only reached when a case fails or while another thread is on its way).
  template <typename F>
  bool Eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      Pump();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  static PortTest*& Current();
  static std::intptr_t LoggingProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l);
  void Log(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l);

  std::unique_ptr<PortPair> ports;
  IWindowSystem& ws;
  IKernel& kernel;

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::set<std::uint32_t> watched_;
  std::vector<Hwnd> owned_;
};

// The lParam of a key message as the input queue makes it: a repeat count of one; a release
// also has the previous-state and transition bits set.
inline constexpr std::intptr_t kKeyDownLParam = 1;
inline constexpr std::intptr_t kKeyUpLParam = static_cast<std::intptr_t>(0xC0000001u);

// A key pressed and let go, posted to `target` as the input queue would deliver it.
inline void PostKeyPress(IWindowSystem& ws, Hwnd target, std::uint8_t vk) {
  ws.PostMessage(target, kWmKeyDown, vk, kKeyDownLParam);
  ws.PostMessage(target, kWmKeyUp, vk, kKeyUpLParam);
}

// Runs `body` on a thread made by the kernel port and waits for its end.
class PortThread {
 public:
  template <typename F>
  PortThread(IKernel& kernel, F body) : kernel_(kernel), body_(std::move(body)) {
    handle_ = kernel_.CreateThread(&PortThread::Main, this, false, &id_);
  }
  ~PortThread() { Join(); }
  // Waits for the end of the thread (real time; the thread ends on its own).
  bool Join() {
    if (!handle_) return true;
    const bool ended = kernel_.WaitForSingleObject(handle_, kInfinite) == kWaitObject0;
    kernel_.CloseHandle(handle_);
    handle_ = nullptr;
    return ended;
  }
  std::uint32_t Id() const { return id_; }
  Handle NativeHandle() const { return handle_; }

 private:
  static std::uint32_t Main(void* self) {
    static_cast<PortThread*>(self)->body_();
    return 0;
  }
  IKernel& kernel_;
  std::function<void()> body_;
  Handle handle_ = nullptr;
  std::uint32_t id_ = 0;
};


}  // namespace pd::testing
