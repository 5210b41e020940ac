// One HTTP exchange with a terminal, as the push logic needs it. The real transport is
// libcurl (curl_transport.h); tests script the answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "push/target.h"

namespace pd::push {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (compared without case), or "".
std::string FieldValue(const Fields& fields, const std::string& name);

// Where a request's body comes from: bytes [offset, offset + length) of a host file, or the
// text in `inline` (when `path` is empty).
struct BodySource {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string inlineBytes;
};

// One file of a multipart/form-data body (--together).
struct FilePart {
  std::string path;  // on the host
  std::string name;  // its filename parameter: the name it is stored under
  Fields fields;     // the part's own fields (its Repr-Digest)
};

struct HttpRequest {
  std::string method;  // PUT, POST, PATCH, HEAD, GET, DELETE
  std::string path;    // request target: "/folder/NAME" or an absolute URL from Location
  Fields fields;
  bool hasBody = false;
  BodySource body;
  std::vector<FilePart> parts;  // when not empty: the body is these files as multipart/form-data
};

enum class TransportError {
  kNone,         // an answer came (status set)
  kRefused,      // nobody accepts connections there (route closed, socket missing)
  kInterrupted,  // the connection broke before the answer was complete
  kOther,        // anything else (a bad name, the local file unreadable, ...)
};

struct HttpResponse {
  TransportError error = TransportError::kNone;
  std::string errorText;  // the transport's message when error != kNone
  int status = 0;
  Fields fields;
  // Fields of interim (1xx) answers other than 100, in order (e.g. 104 Upload Resumption
  // Supported with the upload's Location).
  std::vector<std::pair<int, Fields>> interim;
  std::string body;
  std::uint64_t bodyBytesSent = 0;  // of the request body, as far as known
};

// Told how far a request body has gone out (bytes of this request).
using SendProgress = std::function<void(std::uint64_t sent)>;

class Transport {
 public:
  virtual ~Transport() = default;
  virtual HttpResponse Perform(const Target& target, const HttpRequest& request,
                               const SendProgress& progress) = 0;
};

}  // namespace pd::push
