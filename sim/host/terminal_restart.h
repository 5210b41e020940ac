// The terminal's restart after an update. The update service (the terminal library's
// qxMaintenance) has installed the package; a little later the terminal restarts: Parcel
// Dock is asked to close as at shutdown, the other programs end, the boot applications start
// again, and Parcel Dock with them when it is one of them. The program that called the
// service meanwhile finishes its hand-off, so the restart runs on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace pd::sim {
class SimClock;
}

namespace pd::sim::frontend {

class TerminalRestart {
 public:
  // What the host does at each step.
  struct Steps {
    std::function<bool()> closeProgram;  // as at shutdown; waits for the end
    std::function<void()> endOtherPrograms;
    std::function<std::string()> startBootApps;
    std::function<bool()> programIsBootApp;
    std::function<bool()> startProgram;
    // {"event": "terminal", "state": "restarting"} and {..., "state": "restarted",
    // "program": "running" | "not started", "bootApps": why they did not start or ""}.
    std::function<void(const nlohmann::json&)> emit;
  };

  // Simulated time between the service's call and the restart (the install).
  static constexpr std::uint32_t kInstallMs = 20'000;

  TerminalRestart(SimClock& clock, Steps steps);
  ~TerminalRestart();
  TerminalRestart(const TerminalRestart&) = delete;
  TerminalRestart& operator=(const TerminalRestart&) = delete;

  // Schedules a restart; nothing while one is pending or running, or after Stop.
  void Schedule();
  // The terminal powers off: a pending restart is dropped, a running one starts nothing
  // more. Returns once the restart's thread has ended. Final.
  void Stop();

 private:
  void Run();

  SimClock& clock_;
  const Steps steps_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace pd::sim::frontend
