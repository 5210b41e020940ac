// The transfer service's calls into its log, one line at each place: a transfer taken by a
// Listen (start, or resume for an upload's completing part), its end, and GET /.log.
#pragma once

#include <httplib.h>

#include "transfer/push_session.h"

namespace pd::sim {

void LogTransferBegin(TransferContext& context, const httplib::Request& req, int route);
void LogTransferEnd(TransferContext& context, int route, const PushOutcome& outcome);
// GET /.log: the log's text while a Listen runs on the route, 503 otherwise (like a push).
void ServeTransferLog(TransferContext& context, int route, httplib::Response& res);

}  // namespace pd::sim
