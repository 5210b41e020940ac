#include "transfer/request_body.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace pd::sim {
namespace {

constexpr std::size_t kMaxSizeLine = 1024;
constexpr std::size_t kMaxTrailer = 8 * 1024;
constexpr std::size_t kMaxHexDigits = 16;
constexpr std::size_t kMaxDecimalDigits = 19;  // below 2^64

// Elements of a comma-separated field value; empty elements are dropped, as list syntax
// allows.
void AddListElements(std::string_view value, std::vector<std::string>* out) {
  for (;;) {
    const auto comma = value.find(',');
    const std::string_view item = Trim(value.substr(0, comma));
    if (!item.empty()) out->emplace_back(item);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

BodyFraming FramingOf(const std::vector<std::pair<std::string, std::string>>& headers,
                      bool http10) {
  bool hasCoding = false;
  bool hasLength = false;
  std::vector<std::string> codings;
  std::vector<std::string> lengths;
  for (const auto& [name, value] : headers) {
    const std::string lower = Lower(name);
    if (lower == "transfer-encoding") {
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
    if (hasLength) return Refuse(400, "Content-Length and Transfer-Encoding together");
    if (http10) return Refuse(400, "Transfer-Encoding in an HTTP/1.0 request");
    if (codings.empty()) return Refuse(400, "Transfer-Encoding is empty");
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
    return f;
  }
  if (!hasLength) return BodyFraming{};
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::string& text = lengths[i];
    if (text.empty() || text.size() > kMaxDecimalDigits) {
      return Refuse(400, "Content-Length is not a number");
    }
    std::uint64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return Refuse(400, "Content-Length is not a number");
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (i > 0 && n != length) return Refuse(400, "conflicting Content-Length values");
    length = n;
  }
  BodyFraming f;
  f.kind = BodyFraming::Kind::kLength;
  f.length = length;
  return f;
}

BodyFraming FramingOfHead(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> fields;
  bool http10 = false;
  bool requestLine = true;
  while (!head.empty()) {
    const auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    // The request reader skips a line that ends in a bare LF, where a reader taking LF as a
    // line end would see the end of the head: the two would frame the body differently.
    if (nl != std::string_view::npos && (line.empty() || line.back() != '\r')) {
      return Refuse(400, "a line of the request head does not end with CR LF");
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (requestLine) {
      requestLine = false;
      http10 = line.size() >= 9 && line.substr(line.size() - 9) == " HTTP/1.0";
      continue;
    }
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      return Refuse(400, "a header field is folded over lines");
    }
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar)) {
      return Refuse(400, "malformed header field line");
    }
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
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - pos));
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
        if (data[pos++] != '\r') return Fail("chunk data is longer than its size");
        state_ = State::kDataLf;
        break;
      case State::kDataLf:
        if (data[pos++] != '\n') return Fail("chunk data is longer than its size");
        state_ = State::kSizeLine;
        break;
      case State::kTrailer: {
        const char c = data[pos++];
        if (++trailerBytes_ > kMaxTrailer) return Fail("trailer section is too long");
        if (c != '\n') {
          line_.push_back(c);
          break;
        }
        if (line_.empty() || line_.back() != '\r') return Fail("trailer line does not end with CRLF");
        line_.pop_back();
        if (line_.empty()) {
          state_ = State::kDone;
          return true;
        }
        // Trailer fields are read and dropped; each must at least be a field.
        if (line_.find(':') == std::string::npos || line_.front() == ':' ||
            line_.front() == ' ' || line_.front() == '\t') {
          return Fail("malformed trailer field");
        }
        line_.clear();
        break;
      }
      case State::kDone:
        return true;
      case State::kFailed:
        return false;
    }
  }
  return state_ != State::kFailed;
}

}  // namespace pd::sim
