// The terminal's durable transfer log: one line of JSON for every transfer's start, each
// resumption, its end (result, bytes, digest, route, peer), and every request to the update
// service. It lives in the terminal's root (transfer.log), so it outlasts restarts.
//
// Each line goes to the file in one append write followed by fdatasync, so a kill leaves
// whole lines only (a reader skips a last line without its newline). When the file passes
// maxBytes it is renamed to transfer.log.1 (the one before that is dropped) and a new one is
// begun: the log holds between maxBytes and twice that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pd::sim {

struct TransferLogEntry {
  std::string event;   // "start", "resume", "end", "update"
  std::int64_t utcMs = 0;  // the simulated clock's UTC time, ms since 1970
  int route = -1;
  std::string peer;    // the host's address and port ("usb-cradle" on the cradle's socket)
  std::string file;    // name(s) on the terminal, when known
  std::uint64_t bytes = 0;
  std::optional<std::int32_t> result;  // end: the Listen's result
  int http = 0;        // end: the answer's status
  std::string digest;  // end: the Repr-Digest the host sent, if any
  std::string detail;  // end: the answer's reason; update: what was asked
};

class TransferLog {
 public:
  static constexpr const char* kFileName = "transfer.log";
  explicit TransferLog(std::filesystem::path file, std::uint64_t maxBytes = 1 << 20);

  // Appends one line (errors are ignored: the log never stops a transfer).
  void Append(const TransferLogEntry& entry);
  // The whole lines of the rotated and the current file, oldest first.
  std::string Text() const;
  // The last "end" entry, read back from the file (also after a restart).
  std::optional<TransferLogEntry> LastEnd() const;

  static std::string Line(const TransferLogEntry& entry);
  static std::optional<TransferLogEntry> Parse(const std::string& line);

 private:
  std::filesystem::path file_;
  std::uint64_t maxBytes_;
  mutable std::mutex mutex_;
};

}  // namespace pd::sim
