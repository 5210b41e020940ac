/*
 * Polls GET /.log until the terminal answers 200, sleeping by Backoff between tries while the
 * answer shows the terminal is not listening yet.
 */
#include "push/log_fetch.h"

#include "push/backoff.h"

namespace pd::push {

bool FetchLog(const Target& target, Transport& transport, Clock& clock, std::int64_t timeoutMs,
              std::string* text, std::string* error) {
  HttpRequest get;
  get.method = "GET";
  get.path = "/.log";
  Backoff backoff;
  const std::int64_t start = clock.NowMs();
  for (;;) {
    const HttpResponse r = transport.Perform(target, get, {});
    if (r.error == TransportError::kNone && r.status == 200) {
      *text = r.body;
      return true;
    }
    // Refused or interrupted connections and HTTP 503 mean no listen yet and are retried; any
    // other failure ends at once.
    const bool refused = r.error == TransportError::kRefused ||
                         r.error == TransportError::kInterrupted ||
                         (r.error == TransportError::kNone && r.status == 503);
    const std::string what = r.error != TransportError::kNone
                                 ? r.errorText
                                 : "HTTP " + std::to_string(r.status) + ", " +
                                       r.body.substr(0, r.body.find('\n'));
    const std::int64_t wait = backoff.Next();
    // Gives up before a sleep that would pass timeoutMs since the first try. For example, start 0,
    // now 118000 and wait 3000 give 121000, which with a 120000 timeout fails without sleeping.
    if (!refused || clock.NowMs() + wait - start > timeoutMs) {
      *error = "cannot read the log of " + target.text + ": " + what;
      return false;
    }
    clock.SleepMs(wait);
  }
}

}  // namespace pd::push
