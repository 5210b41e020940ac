// The host's side of probe.exe (win32/probe): starts it in the Wine session, sends it one
// JSON request per line and reads its answers; turns its view of the real windows into the
// ScreenSnapshot the simulated window system gives, so rendering, waits and the panel work
// the same on both hosts.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/child_process.h"
#include "window/window_snapshot.h"

namespace pd::sim::frontend {

class ProbeClient {
 public:
  bool Start(const ChildSpec& spec, std::string* error);
  // One request and its answer; nullopt when the probe is gone or did not answer in time.
  // A probe that did not answer in time is started again at the next request.
  std::optional<nlohmann::json> Request(const nlohmann::json& request,
                                        std::chrono::milliseconds timeout =
                                            std::chrono::milliseconds(10000));
  void Stop();

 private:
  bool StartLocked(std::string* error);
  bool ReadLine(std::string* line, std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  ChildSpec spec_;
  bool stopped_ = false;
  ChildProcess child_;
  std::string buffer_;
  bool broken_ = false;
};

// The probe's "screen" answer as a snapshot.
ScreenSnapshot SnapshotFromProbe(const nlohmann::json& screen);
// One window of the probe's answer ("window" op) as a snapshot.
WindowSnapshot WindowFromProbe(const nlohmann::json& window, Hwnd parent);

}  // namespace pd::sim::frontend
