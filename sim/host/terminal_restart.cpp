#include "host/terminal_restart.h"

#include "base/sim_clock.h"

namespace pd::sim::frontend {

TerminalRestart::TerminalRestart(SimClock& clock, Steps steps)
    : clock_(clock), steps_(std::move(steps)) {}

TerminalRestart::~TerminalRestart() { Stop(); }

void TerminalRestart::Schedule() {
  std::lock_guard lock(mutex_);
  if (stopped_ || busy_) return;
  // A thread of an earlier restart has ended its work (busy_ is clear): join it here.
  if (thread_.joinable()) thread_.join();
  busy_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TerminalRestart::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TerminalRestart::Run() {
  {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, clock_.RealDuration(kInstallMs), [&] { return stopped_; });
    if (stopped_) {
      busy_ = false;
      return;
    }
  }
  steps_.emit({{"event", "terminal"}, {"state", "restarting"}});
  steps_.closeProgram();
  steps_.endOtherPrograms();
  std::string bootApps;
  bool started = false;
  {
    // Held while programs start, so that a power-off either comes first or finds them.
    std::lock_guard lock(mutex_);
    busy_ = false;
    if (stopped_) return;
    bootApps = steps_.startBootApps();
    if (steps_.programIsBootApp()) started = steps_.startProgram();
  }
  steps_.emit({{"event", "terminal"},
               {"state", "restarted"},
               {"program", started ? "running" : "not started"},
               {"bootApps", bootApps}});
}

}  // namespace pd::sim::frontend
