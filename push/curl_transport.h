// The Transport over libcurl: one easy handle per request (connections are not kept: the
// terminal serves one request per connection), the USB route through
// CURLOPT_UNIX_SOCKET_PATH, request bodies read from the host file at an offset.
#pragma once

#include "push/transport.h"

namespace pd::push {

class CurlTransport final : public Transport {
 public:
  // `stallSeconds`: a transfer that moves no byte for this long is given up (then retried).
  // `maxBytesPerSecond`: each request's body is sent at most this fast (0: no limit).
  explicit CurlTransport(long stallSeconds = 30, std::uint64_t maxBytesPerSecond = 0)
      : stallSeconds_(stallSeconds), maxBytesPerSecond_(maxBytesPerSecond) {}
  HttpResponse Perform(const Target& target, const HttpRequest& request,
                       const SendProgress& progress) override;

 private:
  long stallSeconds_;
  std::uint64_t maxBytesPerSecond_;
};

// Once per process, before any thread uses libcurl.
void InitCurl();

}  // namespace pd::push
