// A streaming reader of multipart bodies (multipart/form-data as curl -F sends it). The body
// is fed in pieces of any size; part contents are handed on as they arrive, never held
// whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pd::sim {

struct MultipartPart {
  // Header fields of the part, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string fieldName;                // Content-Disposition name
  std::optional<std::string> fileName;  // filename*= (UTF-8) or filename=, if present
};

class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  // Each returns false to stop reading.
  virtual bool OnPartBegin(const MultipartPart& part) = 0;
  virtual bool OnPartData(const char* data, std::size_t size) = 0;
  virtual bool OnPartEnd() = 0;
};

class MultipartReader {
 public:
  explicit MultipartReader(std::string boundary);

  // The boundary parameter of a multipart Content-Type; nullopt when it is not multipart or
  // has no usable boundary.
  static std::optional<std::string> BoundaryOf(std::string_view contentType);

  // Reads the next piece of the body. Returns false when the body is malformed (Error() says
  // why) or the sink stopped (SinkStopped()).
  bool Feed(const char* data, std::size_t size, MultipartSink& sink);
  // True once the closing boundary has been read.
  bool Complete() const { return state_ == State::kEpilogue; }
  const std::string& Error() const { return error_; }
  bool SinkStopped() const { return sinkStopped_; }

 private:
  enum class State { kPreamble, kAfterBoundary, kHeaders, kBody, kEpilogue, kFailed };

  bool Fail(std::string why);
  bool ParsePartHeaders(MultipartPart* part);

  const std::string delimiter_;  // CRLF "--" boundary
  State state_ = State::kPreamble;
  std::string buffer_;
  std::size_t pos_ = 0;  // first unread byte of buffer_
  std::string headerBlock_;
  std::string error_;
  bool sinkStopped_ = false;
};

}  // namespace pd::sim
