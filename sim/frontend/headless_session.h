// parceldock-sim --headless: reads commands (headless_protocol.h) from a stream, runs them on
// the terminal and writes one JSON object per line: an answer for every command, carrying
// "ok", and events, carrying "event", whenever something happens on the terminal by itself.
#pragma once

#include <atomic>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "frontend/headless_protocol.h"
#include "frontend/screen_render.h"
#include "host/terminal_host.h"

namespace pd::sim::frontend {

// Writes whole lines to a stream from any thread.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void Write(const nlohmann::json& object);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

class HeadlessSession {
 public:
  // `scale` is used by the "render" command. `ready`, when given, is written first; the route
  // that takes pushes follows as a "route" event once it is open, and again on each change.
  HeadlessSession(TerminalHost& host, std::istream& in, LineWriter& out, CellScale scale = {},
                  nlohmann::json ready = nullptr);
  ~HeadlessSession();

  // Runs until "quit" or the end of the input; powers the terminal off at the end.
  // Returns the exit status.
  int Run();

  // Runs one command and returns its answer (without writing it).
  nlohmann::json Execute(const Command& command);

 private:
  nlohmann::json Wait(const Command& command);
  // Writes the `standby` event of an end not reported yet.
  void ReportStandbyEnd();
  // Writes a `warning` event when the registry file starts lacking the terminal's changes.
  void ReportRegistry();
  void WatchProgram();

  TerminalHost& host_;
  std::istream& in_;
  LineWriter& out_;
  const CellScale scale_;
  // Update-service calls already reported by "wait maintenance".
  std::size_t maintenanceSeen_ = 0;
  std::string lastCurl_;        // the watcher's: the route open as last reported
  std::uint64_t standbyEnds_ = 0;  // the watcher's: standby ends already reported
  std::string registryProblem_;    // the watcher's: the registry problem last reported
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace pd::sim::frontend
