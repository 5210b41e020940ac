// Helpers for the window-system conformance tests: a thread-safe log of the messages the
// simulator delivers to window procedures, compared against expected sequences in the
// manner of Wine's message tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sim_clock.h"
#include "test_dialogs.h"
#include "window/sim_window_system.h"

namespace pd::testing {

using sim::ManualClock;
using sim::RecordedMessage;
using sim::SimWindowSystem;

// One expected message: window, message number, and optionally the parameters.
struct Expect {
  Hwnd hwnd;
  std::uint32_t message;
  std::optional<std::uintptr_t> wParam = std::nullopt;
  std::optional<std::intptr_t> lParam = std::nullopt;
};

class MessageLog {
 public:
  void Attach(SimWindowSystem& ws) {
    ws.SetMessageRecorder([this](const RecordedMessage& m) { Add(m); });
  }
  void Add(const RecordedMessage& m) {
    std::lock_guard lk(mu_);
    if (!ignored_.count(m.message)) entries_.push_back(m);
  }
  // Messages of these numbers are not recorded (noise for a given test).
  void Ignore(std::initializer_list<std::uint32_t> messages) {
    std::lock_guard lk(mu_);
    ignored_.insert(messages.begin(), messages.end());
  }
  void Clear() {
    std::lock_guard lk(mu_);
    entries_.clear();
  }
  std::vector<RecordedMessage> Take() {
    std::lock_guard lk(mu_);
    auto out = std::move(entries_);
    entries_.clear();
    return out;
  }
  // The recorded messages of the given windows only.
  std::vector<RecordedMessage> TakeFor(std::initializer_list<Hwnd> windows) {
    std::set<Hwnd> keep(windows);
    std::vector<RecordedMessage> out;
    for (const auto& m : Take()) {
      if (keep.count(m.hwnd)) out.push_back(m);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<RecordedMessage> entries_;
  std::set<std::uint32_t> ignored_;
};

inline std::string Describe(const std::vector<RecordedMessage>& got) {
  std::ostringstream os;
  for (const auto& m : got) {
    os << "  hwnd=" << m.hwnd << " msg=0x" << std::hex << m.message << " w=0x" << m.wParam
       << " l=0x" << m.lParam << std::dec << "\n";
  }
  return os.str();
}

// The recorded sequence must be exactly `expected` (parameters compared where given).
inline ::testing::AssertionResult SequenceIs(const std::vector<RecordedMessage>& got,
                                             const std::vector<Expect>& expected) {
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << "expected " << expected.size() << " messages, got "
                                         << got.size() << ":\n"
                                         << Describe(got);
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& g = got[i];
    const auto& e = expected[i];
    if (g.hwnd != e.hwnd || g.message != e.message || (e.wParam && *e.wParam != g.wParam) ||
        (e.lParam && *e.lParam != g.lParam)) {
      return ::testing::AssertionFailure() << "message " << i << " differs (expected hwnd="
                                           << e.hwnd << " msg=0x" << std::hex << e.message
                                           << std::dec << "):\n"
                                           << Describe(got);
    }
  }
  return ::testing::AssertionSuccess();
}

// Polls `condition` for at most two seconds of real time (only reached when a test fails).
template <typename F>
bool Eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Dispatches everything queued for the calling thread.
inline void Pump(SimWindowSystem& ws) {
  Msg m;
  while (ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
    ws.TranslateMessage(&m);
    ws.DispatchMessage(&m);
  }
}

// A modeless dialog's message loop: IsDialogMessage first, as a dialog's loop does.
inline void PumpDialog(SimWindowSystem& ws, Hwnd dlg) {
  Msg m;
  while (ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
    if (!ws.IsDialogMessage(dlg, &m)) {
      ws.TranslateMessage(&m);
      ws.DispatchMessage(&m);
    }
  }
}

// Message sequences that several tests expect, named by what happens.

// `first`, then `then`.
inline std::vector<Expect> Followed(std::vector<Expect> first, const std::vector<Expect>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// A key pressed and let go on `window`, translated: down, its character, up.
inline std::vector<Expect> KeyTyped(Hwnd window, std::uint8_t vk, WChar ch) {
  return {{window, kWmKeyDown, vk}, {window, kWmChar, ch}, {window, kWmKeyUp, vk}};
}

// An unchecked push-like check box let go (Space released, or the stylus lifted): it is no
// longer pushed, becomes checked and tells its dialog it was clicked.
inline std::vector<Expect> PushLikeCheckBoxReleased(Hwnd dialog, Hwnd box, std::uint16_t id) {
  return {{box, kBmSetState, 0},
          {box, kBmSetCheck, kBstChecked},
          {dialog, kWmCommand, MakeWParam(id, kBnClicked), reinterpret_cast<std::intptr_t>(box)}};
}

// A window procedure for test classes: everything goes to the default procedure of the
// window system set with SetTestWindowSystem.
SimWindowSystem*& TestWindowSystem();
std::intptr_t DefaultTestProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l);

}  // namespace pd::testing
