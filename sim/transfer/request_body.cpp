/*
 * Works out how a request's body is framed and decodes chunked bodies. FramingOfHead checks the
 * raw head line by line (CR LF endings, the request line's shape, no folded or malformed fields)
 * and hands the fields to FramingOf, which chooses Content-Length or chunked framing and refuses
 * conflicting or unsupported combinations with a status and a reason; WithRange then accepts a
 * Content-Range only when it covers the whole body. ChunkedDecoder::Feed is a state machine that
 * keeps its state between calls, so input may arrive split anywhere: size line, data handed to the
 * sink, the CR LF after the data, trailer, then done or failed.
 */
#include "transfer/request_body.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/text.h"

namespace pd::sim {
namespace {

// Longest chunk-size line kept, extensions included; one more byte fails the decoder instead of
// growing line_ without end.
constexpr std::size_t kMaxSizeLine = 1024;
constexpr std::size_t kMaxTrailer = 8 * 1024;
// Sixteen hex digits fill 64 bits, so the size cannot overflow; a seventeenth digit fails, even
// when it follows leading zeros.
constexpr std::size_t kMaxHexDigits = 16;

// Elements of a comma-separated field value; empty elements are dropped, as list syntax
// allows.
void AddListElements(std::string_view value, std::vector<std::string>* out) {
  // For example "gzip, , chunked" gives "gzip" and "chunked", and ",," gives nothing.
  for (;;) {
    const auto comma = value.find(',');
    const std::string_view item = Trim(value.substr(0, comma));
    if (!item.empty()) out->emplace_back(item);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// A framing with a nonzero status is a refusal; WithRange and FramingOf pass it on unchanged.
BodyFraming Refuse(int status, std::string reason) {
  BodyFraming f;
  f.status = status;
  f.reason = std::move(reason);
  return f;
}

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsDigestField(std::string_view lowerName) {
  return lowerName == "digest" || lowerName == "content-md5" || lowerName == "repr-digest" ||
         lowerName == "content-digest";
}

// Only called after IsHex, so a non-digit is a letter; OR-ing 0x20 lowercases it, so 'B' gives 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The complete length of "bytes 0-(n-1)/n"; nullopt for any other range or form.
std::optional<std::uint64_t> WholeRangeLength(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || Lower(value.substr(0, kUnit.size())) != kUnit) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = ParseDecimal(value.substr(0, dash));
  const auto last = ParseDecimal(value.substr(dash + 1, slash - dash - 1));
  const auto complete = ParseDecimal(value.substr(slash + 1));
  if (!first || !last || !complete || *first != 0 || *last + 1 != *complete) return std::nullopt;
  return complete;
}

// Content-Range on a push: only the whole representation is a push of a whole file.
BodyFraming WithRange(BodyFraming f, const std::vector<std::string_view>& ranges) {
  // An earlier refusal, or no Content-Range at all, leaves the framing as it is.
  if (f.status != 0 || ranges.empty()) return f;
  if (ranges.size() > 1) return Refuse(400, "Content-Range more than once");
  const auto whole = WholeRangeLength(ranges.front());
  if (!whole) {
    return Refuse(400, "Content-Range " + std::string(ranges.front()) +
                           " is not the whole file: the terminal stores only whole files");
  }
  // A chunked body's length is unknown here, so only fixed-length framing is compared; without
  // Content-Length the body counts as 0 bytes, so "bytes 0-9/10" is refused.
  const std::uint64_t body = f.kind == BodyFraming::Kind::kLength ? f.length : 0;
  if (f.kind != BodyFraming::Kind::kChunked && body != *whole) {
    return Refuse(400, "Content-Range states " + std::to_string(*whole) +
                           " bytes, the body has " + std::to_string(body));
  }
  f.rangeLength = whole;
  return f;
}

}  // namespace

BodyFraming FramingOf(const std::vector<std::pair<std::string, std::string>>& headers,
                      bool http10) {
  bool hasCoding = false;
  bool hasLength = false;
  std::vector<std::string> codings;
  std::vector<std::string> lengths;
  std::vector<std::string_view> ranges;
  // Every header line is gathered before deciding, so repeated Transfer-Encoding or Content-Length
  // lines are judged as one list.
  for (const auto& [name, value] : headers) {
    const std::string lower = Lower(name);
    if (lower == "content-range") {
      ranges.push_back(Trim(value));
    } else if (lower == "transfer-encoding") {
      hasCoding = true;
      AddListElements(value, &codings);
    } else if (lower == "content-length") {
      hasLength = true;
      // A field line that names no length at all (empty, or only commas) is malformed; it
      // is kept as an empty value, which is refused below.
      const std::size_t before = lengths.size();
      AddListElements(value, &lengths);
      if (lengths.size() == before) lengths.emplace_back();
    }
  }
  if (hasCoding) {
    // Both together are refused rather than one being picked, since readers that prefer different
    // fields would see the body end in different places.
    if (hasLength) return Refuse(400, "Content-Length and Transfer-Encoding together");
    if (http10) return Refuse(400, "Transfer-Encoding in an HTTP/1.0 request");
    if (codings.empty()) return Refuse(400, "Transfer-Encoding is empty");
    // With chunked not last, only closing the connection would end the body. "gzip, chunked"
    // passes this check and gets 501 for gzip below.
    if (Lower(codings.back()) != "chunked") {
      return Refuse(400, "Transfer-Encoding does not end with chunked");
    }
    codings.pop_back();
    for (const auto& coding : codings) {
      if (Lower(coding) == "chunked") return Refuse(400, "chunked is applied more than once");
    }
    if (!codings.empty()) {
      return Refuse(501, "Transfer-Encoding " + codings.front() +
                             " is not implemented by the terminal");
    }
    BodyFraming f;
    f.kind = BodyFraming::Kind::kChunked;
    return WithRange(std::move(f), ranges);
  }
  // With neither field present, only the range is checked against the default framing.
  if (!hasLength) return WithRange(BodyFraming{}, ranges);
  std::uint64_t length = 0;
  // Repeated equal values are accepted ("5, 5" gives 5); "5, 6" is refused.
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const auto n = ParseDecimal(lengths[i]);
    if (!n) return Refuse(400, "Content-Length is not a number");
    if (i > 0 && *n != length) return Refuse(400, "conflicting Content-Length values");
    length = *n;
  }
  BodyFraming f;
  f.kind = BodyFraming::Kind::kLength;
  f.length = length;
  return WithRange(std::move(f), ranges);
}

BodyFraming FramingOfHead(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> fields;
  bool http10 = false;
  bool requestLine = true;
  while (!head.empty()) {
    const auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    // A last piece with no LF is still parsed as a line, so a head passed without its final CR LF
    // still yields its fields.
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    // The request reader skips a line that ends in a bare LF, where a reader taking LF as a
    // line end would see the end of the head: the two would frame the body differently.
    if (nl != std::string_view::npos && (line.empty() || line.back() != '\r')) {
      return Refuse(400, "a line of the request head does not end with CR LF");
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (requestLine) {
      requestLine = false;
      // method SP request-target SP HTTP-version, nothing before, between or after.
      const auto first = line.find(' ');
      const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
      const std::string_view version =
          second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
      // "PUT  /a HTTP/1.1" fails on two spaces in a row; "PUT /a b HTTP/1.1" fails because the
      // version reads "b HTTP/1.1".
      if (first == 0 || second == std::string_view::npos || second == first + 1 ||
          !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(first),
                       IsTokenChar) ||
          (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return Refuse(400, "malformed request line (method, target and HTTP/1.x, one blank apart)");
      }
      http10 = version == "HTTP/1.0";
      continue;
    }
    // A blank line ends the head; whatever follows is body and is not looked at.
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      return Refuse(400, "a header field is folded over lines");
    }
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar)) {
      return Refuse(400, "malformed header field line");
    }
    // The name is kept as written; FramingOf lowers it when it compares names.
    fields.emplace_back(std::string(line.substr(0, colon)),
                        std::string(Trim(line.substr(colon + 1))));
  }
  return FramingOf(fields, http10);
}

bool ChunkedDecoder::Fail(std::string why) {
  state_ = State::kFailed;
  error_ = std::move(why);
  return false;
}

// line_ holds the bytes before the LF. "1a;x=y\r" gives size 26, "1a x\r" fails at the non-';'
// byte, and "1a \r" fails on trailing blanks with no extension after them.
bool ChunkedDecoder::EndOfSizeLine() {
  if (line_.empty() || line_.back() != '\r') return Fail("chunk-size line does not end with CRLF");
  line_.pop_back();
  std::size_t i = 0;
  std::uint64_t size = 0;
  while (i < line_.size() && IsHex(line_[i])) {
    if (i == kMaxHexDigits) return Fail("chunk size is too large");
    size = size * 16 + static_cast<std::uint64_t>(HexValue(line_[i]));
    ++i;
  }
  if (i == 0) return Fail("chunk size is not a hex number");
  // Only extensions may follow: optional blanks, then ';'. Their content is not used, but no
  // control character may hide in them.
  std::size_t j = i;
  while (j < line_.size() && (line_[j] == ' ' || line_[j] == '\t')) ++j;
  if (j < line_.size() && line_[j] != ';') return Fail("chunk size is not a hex number");
  if (j == line_.size() && j != i) return Fail("chunk size is not a hex number");
  for (; j < line_.size(); ++j) {
    const auto c = static_cast<unsigned char>(line_[j]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return Fail("chunk extension holds a control character");
  }
  line_.clear();
  // A size of zero is the last chunk; the trailer section follows it.
  if (size == 0) {
    state_ = State::kTrailer;
  } else {
    left_ = size;
    state_ = State::kData;
  }
  return true;
}

bool ChunkedDecoder::Feed(const char* data, std::size_t size, const Sink& sink) {
  std::size_t pos = 0;
  while (pos < size) {
    switch (state_) {
      case State::kSizeLine: {
        const char c = data[pos++];
        if (c == '\n') {
          if (!EndOfSizeLine()) return false;
          break;
        }
        if (line_.size() == kMaxSizeLine) return Fail("chunk-size line is too long");
        line_.push_back(c);
        break;
      }
      case State::kData: {
        // The sink receives data in the pieces in which it arrives, never more than the chunk has
        // left and never the CR LF that follows it.
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - pos));
        // A refusing sink sets sinkStopped_ instead of calling Fail, so callers can tell the sink
        // stopping from broken framing, and error_ stays unset.
        if (!sink(data + pos, take)) {
          sinkStopped_ = true;
          state_ = State::kFailed;
          return false;
        }
        pos += take;
        left_ -= take;
        if (left_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr:
        // Exactly CR LF must follow the data; any other byte means the chunk ran longer than its
        // stated size.
        if (data[pos++] != '\r') return Fail("chunk data is longer than its size");
        state_ = State::kDataLf;
        break;
      case State::kDataLf:
        if (data[pos++] != '\n') return Fail("chunk data is longer than its size");
        state_ = State::kSizeLine;
        break;
      case State::kTrailer: {
        const char c = data[pos++];
        // The count covers every trailer byte, line ends included, before each is stored.
        if (++trailerBytes_ > kMaxTrailer) return Fail("trailer section is too long");
        if (c != '\n') {
          line_.push_back(c);
          break;
        }
        if (line_.empty() || line_.back() != '\r') return Fail("trailer line does not end with CRLF");
        line_.pop_back();
        // The blank line ends the body; returning here leaves any later bytes of this call unread.
        if (line_.empty()) {
          state_ = State::kDone;
          return true;
        }
        // Trailer fields are read and dropped; each must at least be a field, and none may be
        // a digest (it would read as checked and never is).
        const auto colon = line_.find(':');
        if (colon == std::string::npos || colon == 0 || line_.front() == ' ' ||
            line_.front() == '\t') {
          return Fail("malformed trailer field");
        }
        if (IsDigestField(Lower(Trim(std::string_view(line_).substr(0, colon))))) {
          return Fail(line_.substr(0, colon) +
                      " in the trailer section is not checked by the terminal (send it in the "
                      "header)");
        }
        line_.clear();
        break;
      }
      // Once done, Feed returns true without consuming what is left of the input.
      case State::kDone:
        return true;
      case State::kFailed:
        return false;
    }
  }
  // Input ran out mid-body: true means the decoder is waiting for more bytes.
  return state_ != State::kFailed;
}

}  // namespace pd::sim
