// Pushes a list of host files to one terminal: waits for a listen (retrying refusals with
// backoff up to the timeout), sends each file with its sha-256 Repr-Digest and the
// precondition the options ask for, goes on after an interruption, and checks each stored
// name with HEAD. Every step goes through a Transport and a Clock, so tests drive it whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "push/clock.h"
#include "push/push_plan.h"
#include "push/target.h"
#include "push/transport.h"

namespace pd::push {

// The resumable upload protocol's interop version the tool speaks (docs/resumable-uploads.md).
inline constexpr const char* kUploadInteropVersion = "8";

// What the target's progress line shows.
struct TargetProgress {
  std::string phase;      // "waiting for a listen", "pushing", "verifying", "done", "failed"
  std::string file;       // the file being pushed
  std::uint64_t done = 0;   // bytes of all files on the terminal so far
  std::uint64_t total = 0;  // bytes of all files
};
using ProgressSink = std::function<void(const TargetProgress&)>;

class TargetPush {
 public:
  TargetPush(const Target& target, const std::vector<HostFile>& files, const PushOptions& options,
             Transport& transport, Clock& clock, ProgressSink progress = {});
  TargetResult Run();

 private:
  bool PushFile(const HostFile& file, FileResult& result);
  bool PushTogether(TargetResult& result);
  // Sends `request`, retrying refusals (503, no connection) with backoff while the time
  // without progress stays within the timeout. False when the timeout ran out (`why` says
  // what the terminal last said).
  bool SendWaiting(const HttpRequest& request, HttpResponse* response, std::uint64_t base,
                   std::string* why);
  void Verify(const HostFile& file, const HttpResponse& answer, FileResult& result);
  void Report(const std::string& phase, const std::string& file);
  bool OutOfTime(std::int64_t wait) const;
  void MadeProgress();

  const Target& target_;
  const std::vector<HostFile>& files_;
  const PushOptions& options_;
  Transport& transport_;
  Clock& clock_;
  ProgressSink progress_;
  std::uint64_t doneBytes_ = 0;   // of files already on the terminal
  std::uint64_t inFlight_ = 0;    // of the file being sent
  std::uint64_t totalBytes_ = 0;
  std::int64_t quietSince_ = 0;   // when progress was last made
};

// A file on the host, with its size and sha-256 (nullopt-like: empty name and `error` set
// when it cannot be read).
HostFile ReadHostFile(const std::string& path, std::string* error);

// "sha-256=:BASE64:"
std::string ReprDigestOf(const std::string& sha256);

}  // namespace pd::push
