/*
 * Plays back scripted terminal answers for tests, queued per HTTP method, and falls back to a
 * repeating answer or 599 when a queue runs out. Each request is logged before its answer is
 * chosen, so Requests and Trace also show requests that got no scripted step. Simulated duration
 * goes through the shared clock.
 */
#include "scripted_transport.h"

namespace pd::push::testing {

Step Answer(int status, Fields fields, std::string body) {
  Step s;
  s.response.status = status;
  s.response.fields = std::move(fields);
  s.response.body = std::move(body);
  return s;
}

Step Refused() {
  Step s;
  s.response.error = TransportError::kRefused;
  s.response.errorText = "Couldn't connect to server";
  return s;
}

Step Cut(std::uint64_t sentBytes) {
  Step s;
  s.response.error = TransportError::kInterrupted;
  s.response.errorText = "Send failure: Connection reset by peer";
  s.response.bodyBytesSent = sentBytes;
  return s;
}

// A second Script call for the same method appends to that method's queue instead of replacing it.
void ScriptedTransport::Script(const std::string& method, std::vector<Step> steps) {
  std::lock_guard lock(mutex_);
  for (auto& [m, queue] : scripts_) {
    if (m == method) {
      for (auto& s : steps) queue.push_back(std::move(s));
      return;
    }
  }
  scripts_.emplace_back(method, std::deque<Step>(steps.begin(), steps.end()));
}

// Entries are only added, never replaced. Perform keeps the last match, so a later Fallback for a
// method overrides an earlier one.
void ScriptedTransport::Fallback(const std::string& method, Step step) {
  std::lock_guard lock(mutex_);
  fallbacks_.emplace_back(method, std::move(step));
}

HttpResponse ScriptedTransport::Perform(const Target& target, const HttpRequest& request,
                                        const SendProgress& progress) {
  // Used only when no scripted step and no fallback matches the method.
  Step step = Answer(599);
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(Sent{target.text, request});
    bool found = false;
    // Scripted steps are taken from the front and consumed. A fallback is copied, so it answers
    // every later request with that method.
    for (auto& [m, queue] : scripts_) {
      if (m == request.method && !queue.empty()) {
        step = std::move(queue.front());
        queue.pop_front();
        found = true;
        break;
      }
    }
    if (!found) {
      for (auto& [m, s] : fallbacks_) {
        if (m == request.method) step = s;
      }
    }
  }
  // Sleeping happens after the mutex is released, so another thread's Perform is not held up by
  // this step's duration.
  clock_.SleepMs(step.takesMs);
  HttpResponse r = step.make ? step.make(request) : step.response;
  // A success took the whole body; a refusal, unless the step says otherwise, came before it.
  if (request.hasBody && r.error == TransportError::kNone && r.status < 300 &&
      r.bodyBytesSent == 0) {
    // Scripted successes report the whole body as sent unless the step set a count. Inline bodies
    // count their bytes; file bodies count `length`, which is the slice being sent, not the file
    // size.
    r.bodyBytesSent = request.body.path.empty() ? request.body.inlineBytes.size()
                                                : request.body.length;
  }
  // Refusals and answers of 300 or more report no progress unless the step itself set sent bytes,
  // as Cut does.
  if (progress && r.bodyBytesSent > 0) progress(r.bodyBytesSent);
  return r;
}

std::vector<Sent> ScriptedTransport::Requests() {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::string> ScriptedTransport::Trace() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& s : sent_) out.push_back(s.request.method + " " + s.request.path);
  return out;
}

}  // namespace pd::push::testing
