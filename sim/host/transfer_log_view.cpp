/*
 * Reads the terminal's transfer log under a root to rebuild the panel's last push, and appends one
 * "update" line to that log for each update-service request.
 */
#include "host/transfer_log_view.h"

#include "base/text.h"
#include "transfer/transfer_log.h"

namespace pd::sim::frontend {

std::optional<PushRecord> LastPushFromLog(const std::filesystem::path& root) {
  const auto end = TransferLog(root / TransferLog::kFileName).LastEnd();
  if (!end) return std::nullopt;
  PushRecord push;
  push.fileName = end->file;
  // A missing result counts as 0 and gives the reason "stored"; an http value of 0 leaves
  // httpStatus unset.
  push.listenResult = end->result.value_or(0);
  if (end->http != 0) push.httpStatus = end->http;
  push.reason = push.listenResult == 0 ? "stored" : end->detail;
  return push;
}

void LogUpdateRequest(const std::filesystem::path& root, SimClock& clock,
                      const MaintenanceRequest& request) {
  TransferLogEntry e;
  e.event = "update";
  e.utcMs = static_cast<std::int64_t>((clock.NowUtc() - 116444736000000000ull) / 10000);
  e.file = ToUtf8(request.fileName);
  // The first failed check decides the detail, so a missing request file wins over a missing
  // package.
  e.detail = !request.requestFileFound ? "no request file"
             : !request.packageFound   ? "package not found"
             : request.packageDeleted  ? "installed, package deleted"
                                       : "installed";
  TransferLog(root / TransferLog::kFileName).Append(e);
}

}  // namespace pd::sim::frontend
