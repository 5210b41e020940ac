/*
 * Records the start and end of each transfer in the transfer log and serves that log over HTTP.
 * Every entry is stamped with the simulated clock. Both logging calls do nothing when the context
 * has no log. ServeTransferLog answers only while the hub listens on the route.
 */
#include "transfer/transfer_log_hooks.h"

#include "base/text.h"
#include "transfer/file_name_rules.h"
#include "transfer/transfer_log.h"

namespace pd::sim {
namespace {

// A file time (100 ns since 1601) as milliseconds since 1970.
std::int64_t UnixMs(std::uint64_t fileTime) {
  // The subtraction moves the count's start to 1970, and dividing by 10000 turns 100 ns units into
  // milliseconds.
  return static_cast<std::int64_t>((fileTime - 116444736000000000ull) / 10000);
}

}  // namespace

void LogTransferBegin(TransferContext& context, const httplib::Request& req, int route) {
  if (context.log == nullptr) return;
  TransferLogEntry e;
  // A PATCH continues an upload already begun, so it is logged as a resume.
  e.event = req.method == "PATCH" ? "resume" : "start";
  e.utcMs = UnixMs(context.clock.NowUtc());
  e.route = route;
  // The cradle's socket has no address: the route names the peer.
  e.peer = route == 0 ? "usb-cradle" : req.remote_addr + ":" + std::to_string(req.remote_port);
  // A new push names its file in the target's last path segment, percent-decoded; when decoding
  // fails no file is set. A PATCH's path addresses the upload instead.
  if (req.method != "PATCH") {
    if (auto name = PercentDecode(LastPathSegment(req.target))) e.file = *name;
  } else {
    e.file = req.path;
  }
  e.digest = req.get_header_value("Repr-Digest");
  const std::string offset = req.get_header_value("Upload-Offset");
  if (!offset.empty()) e.detail = "from offset " + offset;
  context.log->Append(e);
}

void LogTransferEnd(TransferContext& context, int route, const PushOutcome& outcome) {
  if (context.log == nullptr) return;
  // The name and byte count come from the hub's snapshot at this moment, not from the request.
  const TransferProgress p = context.hub.Snapshot();
  TransferLogEntry e;
  e.event = "end";
  e.utcMs = UnixMs(context.clock.NowUtc());
  e.route = route;
  e.file = ToUtf8(p.fileName);
  e.bytes = p.bytesReceived;
  e.result = outcome.code;
  e.http = outcome.status;
  e.detail = outcome.reason;
  context.log->Append(e);
}

void ServeTransferLog(TransferContext& context, int route, httplib::Response& res) {
  std::string refusal;
  if (!context.hub.ListeningOn(route, &refusal)) {
    res.status = 503;
    res.set_content((refusal.empty() ? "the terminal is not listening for transfers" : refusal) +
                        "\n",
                    "text/plain; charset=utf-8");
    return;
  }
  res.status = 200;
  // Without a log the body is empty, but the status is still 200.
  res.set_content(context.log != nullptr ? context.log->Text() : "", "application/x-ndjson");
}

}  // namespace pd::sim
