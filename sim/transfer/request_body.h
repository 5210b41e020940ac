// How a request's body is delimited, read strictly from its head, and a decoder of the chunked
// transfer coding. The HTTP layer never reads a push's body itself: the session takes the
// framing headers out of its hands and reads exactly the bytes decided here, so no request
// whose end is ambiguous ever reaches the receive folder.
//
// Refused (status 400 unless said otherwise):
//   - Transfer-Encoding together with Content-Length;
//   - Transfer-Encoding in an HTTP/1.0 request, empty, with "chunked" more than once or not
//     last; any other coding: 501;
//   - Content-Length that is not a plain decimal number, or several that differ (the same
//     value on several lines or in a list is one length);
//   - a request line that is not exactly "method SP target SP HTTP/1.x" (a blank or tab after
//     the version, two blanks between the parts);
//   - Content-Range that is anything but the whole representation, "bytes 0-(n-1)/n" with n
//     the body's length: a push stores whole files, and a partial PUT stored as if whole would
//     keep a torn file;
//   - in a chunked body: a chunk-size line that is not hex digits (at most 16), optionally
//     followed by extensions, ended by CRLF; chunk data not followed by CRLF (data longer than
//     its size); an over-long size line or trailer section; a digest field (Digest,
//     Content-MD5, Repr-Digest, Content-Digest) in the trailer section: digests are checked
//     only from the head, and one that arrives after the body is never taken as checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pd::sim {

struct BodyFraming {
  enum class Kind { kNone, kLength, kChunked } kind = Kind::kNone;
  std::uint64_t length = 0;  // kLength
  // The complete length a whole-representation Content-Range states: the body must be
  // exactly this long (checked here against Content-Length, by the reader after a chunked
  // body).
  std::optional<std::uint64_t> rangeLength;
  int status = 0;            // non-zero: the request cannot be read; answer with this
  std::string reason;        // one line for the host when status is set
};

// `headers` as (name, value) pairs, names compared without case; `http10` for an HTTP/1.0
// request line.
BodyFraming FramingOf(const std::vector<std::pair<std::string, std::string>>& headers,
                      bool http10);

// The same from the request head exactly as the host sent it (request line, field lines, empty
// line), so that no field escapes the check by a form the HTTP layer reads differently: a
// blank before a field's colon, a field name that is not a token, and a field folded over
// lines are refused too.
BodyFraming FramingOfHead(std::string_view head);

class ChunkedDecoder {
 public:
  using Sink = std::function<bool(const char*, std::size_t)>;

  // Decodes the next piece of the body, handing chunk data to `sink`. Returns false when the
  // framing is broken (Error() says why) or the sink stopped (SinkStopped()). Bytes after the
  // last chunk's trailer section are not looked at.
  bool Feed(const char* data, std::size_t size, const Sink& sink);
  // True once the last chunk and its trailer section have been read.
  bool Complete() const { return state_ == State::kDone; }
  const std::string& Error() const { return error_; }
  bool SinkStopped() const { return sinkStopped_; }

 private:
  enum class State { kSizeLine, kData, kDataCr, kDataLf, kTrailer, kDone, kFailed };

  bool Fail(std::string why);
  bool EndOfSizeLine();

  State state_ = State::kSizeLine;
  std::string line_;
  std::uint64_t left_ = 0;
  std::size_t trailerBytes_ = 0;
  std::string error_;
  bool sinkStopped_ = false;
};

}  // namespace pd::sim
