// What parceldock-push was asked to do, and what it found, for every target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pd::push {

// A name already on the terminal:
//   kRefuse  (default) the push is refused (If-None-Match: *), the target fails
//   kKeep    (--if-absent) the same precondition, but the name present counts as kept
//   kReplace (--replace) the file is replaced
enum class Existing { kRefuse, kKeep, kReplace };

struct HostFile {
  std::string path;    // on the host
  std::string name;    // stored as (the host's file name)
  std::uint64_t size = 0;
  std::string sha256;  // raw digest bytes
};

struct PushOptions {
  Existing existing = Existing::kRefuse;
  bool together = false;           // all files as one all-or-nothing transfer
  std::int64_t timeoutMs = 120'000;  // longest stretch without progress (waits for a listen)
  bool resume = true;              // ask to resume an interrupted upload where the terminal can
};

enum class FileState { kPending, kStored, kReplaced, kKept, kFailed };
const char* FileStateName(FileState state);

struct FileResult {
  std::string name;
  std::uint64_t bytes = 0;
  FileState state = FileState::kPending;
  int status = 0;      // the terminal's last answer for the file
  int resumes = 0;     // times the push went on from the offset the terminal had
  int restarts = 0;    // times it had to start again from the first byte
  std::string verified;  // "head" (the stored name's HEAD agrees), "digest" (the terminal
                         // checked Repr-Digest; its HEAD tells nothing more), "" not stored
  std::string reason;
};

struct TargetResult {
  std::string target;
  bool ok = false;
  std::vector<FileResult> files;
  std::int64_t elapsedMs = 0;
  std::string reason;  // why the target failed ("" when ok)

  int Stored() const;              // files now on the terminal as pushed (stored, replaced)
  std::uint64_t BytesStored() const;
  int Resumes() const;
};

}  // namespace pd::push
