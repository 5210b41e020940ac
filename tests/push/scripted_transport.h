// A Transport for tests: answers from a script, in order, and a record of every request
// with the bytes of its body it would have sent.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "push/clock.h"
#include "push/transport.h"

namespace pd::push::testing {

struct Sent {
  std::string target;
  HttpRequest request;
};

// One scripted answer: what the terminal does with the next request.
struct Step {
  HttpResponse response;
  std::int64_t takesMs = 0;  // simulated time the exchange takes
  // When set, the answer is made from the request instead (and `response` is ignored).
  std::function<HttpResponse(const HttpRequest&)> make;
};

Step Answer(int status, Fields fields = {}, std::string body = "");
Step Refused();
// The connection breaks after `sentBytes` of the body went out.
Step Cut(std::uint64_t sentBytes);

class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(Clock& clock) : clock_(clock) {}
  // Answers for requests with `method` (PUT, HEAD, ...), in order; when they run out, the
  // fallback for that method answers (or 599 when there is none).
  void Script(const std::string& method, std::vector<Step> steps);
  void Fallback(const std::string& method, Step step);

  HttpResponse Perform(const Target& target, const HttpRequest& request,
                       const SendProgress& progress) override;
  std::vector<Sent> Requests();
  // "PUT /a.bin", "HEAD /a.bin", ... in order.
  std::vector<std::string> Trace();

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::deque<Step>>> scripts_;
  std::vector<std::pair<std::string, Step>> fallbacks_;
  std::vector<Sent> sent_;
};

}  // namespace pd::push::testing
