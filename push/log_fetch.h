// parceldock-push --log: reads a terminal's transfer log (GET /.log), waiting for a listen as
// a push does (the terminal answers it only while one runs).
#pragma once

#include <string>

#include "push/clock.h"
#include "push/target.h"
#include "push/transport.h"

namespace pd::push {

// True with the log's lines in `text`; false with one line in `error`.
bool FetchLog(const Target& target, Transport& transport, Clock& clock, std::int64_t timeoutMs,
              std::string* text, std::string* error);

}  // namespace pd::push
