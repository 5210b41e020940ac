/*
 * Parses a multipart body as a state machine fed in pieces of any size. It reads the preamble,
 * then after each delimiter either the closing "--" or a CRLF, then the part's header lines, then
 * its body up to the next delimiter. Unconsumed bytes stay in buffer_ from pos_ on. Whenever no
 * delimiter is found, the last delimiter-length-minus-one bytes are held back, so a delimiter
 * split across two pieces is still found. Header lines gather in headerBlock_ and are parsed when
 * the blank line arrives, and the sink sees each part's begin, data pieces and end in order. A
 * failure, whether from a malformed body or a stopped sink, is sticky.
 */
#include "transfer/multipart_reader.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "transfer/file_name_rules.h"

namespace pd::sim {
namespace {

// The cap on one part's header block, the cap on boundary length, and the consumed-prefix size
// past which the buffer is compacted.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxBoundary = 200;
constexpr std::size_t kCompactAfter = 64 * 1024;

// Parameters of a header value of the form "type; a=b; c=\"d\"" (names lower-cased).
// Returns false on an unterminated quoted string.
bool ParseParameters(std::string_view value,
                     std::vector<std::pair<std::string, std::string>>* params,
                     std::string* type) {
  // Worked example: `form-data; name="f"; filename="a b.txt"` gives type "form-data" with (name,
  // f) and (filename, a b.txt). Inside quotes a backslash takes the next byte literally; a
  // parameter without '=' gets an empty value, and an empty name is dropped.
  std::size_t i = value.find(';');
  *type = Lower(Trim(value.substr(0, i)));
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const std::size_t nameStart = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    std::string name = Lower(Trim(value.substr(nameStart, i - nameStart)));
    std::string val;
    if (i < value.size() && value[i] == '=') {
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (i < value.size() && value[i] == '"') {
        ++i;
        bool closed = false;
        while (i < value.size()) {
          char c = value[i++];
          if (c == '\\' && i < value.size()) {
            val.push_back(value[i++]);
          } else if (c == '"') {
            closed = true;
            break;
          } else {
            val.push_back(c);
          }
        }
        // An unterminated quote fails; after a closing quote, anything up to the next ';' is
        // dropped.
        if (!closed) return false;
        while (i < value.size() && value[i] != ';') ++i;
      } else {
        const std::size_t start = i;
        while (i < value.size() && value[i] != ';') ++i;
        val = std::string(Trim(value.substr(start, i - start)));
      }
    }
    if (!name.empty()) params->emplace_back(std::move(name), std::move(val));
    if (i >= value.size()) break;
  }
  return true;
}

// RFC 5987 ext-value: charset'language'percent-encoded. UTF-8 and ISO-8859-1 are understood.
std::optional<std::string> DecodeExtValue(std::string_view v) {
  // The language between the two quotes is ignored; only the charset, compared in lower case, and
  // the percent-encoded text count.
  const auto q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const auto q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  const std::string charset = Lower(v.substr(0, q1));
  auto bytes = PercentDecode(v.substr(q2 + 1));
  if (!bytes) return std::nullopt;
  if (charset == "utf-8") return bytes;
  if (charset == "iso-8859-1") {
    std::string utf8;
    for (unsigned char c : *bytes) {
      if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
      } else {
        // Latin-1 bytes 0x80-0xFF become two UTF-8 bytes, so 0xE9 becomes 0xC3 0xA9.
        utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return utf8;
  }
  return std::nullopt;
}

}  // namespace

// buffer_ starts with a CRLF so that a body opening directly with "--boundary" still matches a
// delimiter that begins with CRLF.
MultipartReader::MultipartReader(std::string boundary)
    : delimiter_("\r\n--" + boundary), buffer_("\r\n") {}

std::optional<std::string> MultipartReader::BoundaryOf(std::string_view contentType) {
  std::vector<std::pair<std::string, std::string>> params;
  std::string type;
  if (!ParseParameters(contentType, &params, &type)) return std::nullopt;
  // The type must begin with "multipart/". The first boundary parameter decides, quoted or not,
  // and an empty one or one over 200 bytes is refused.
  if (type.rfind("multipart/", 0) != 0) return std::nullopt;
  for (const auto& [name, value] : params) {
    if (name == "boundary") {
      if (value.empty() || value.size() > kMaxBoundary) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

// Leaves the reader failed for good; every later Feed returns false.
bool MultipartReader::Fail(std::string why) {
  state_ = State::kFailed;
  error_ = std::move(why);
  return false;
}

bool MultipartReader::ParsePartHeaders(MultipartPart* part) {
  // headerBlock_ holds only non-empty lines, each ended by '\n', so line is never empty here and
  // front() is valid.
  std::string_view block = headerBlock_;
  while (!block.empty()) {
    const auto nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
    // A folded line joins the previous header's value with one space.
    if (line.front() == ' ' || line.front() == '\t') {
      if (part->headers.empty()) return Fail("part header continues nothing");
      part->headers.back().second += " ";
      part->headers.back().second += Trim(line);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Fail("part header line without a name");
    }
    part->headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                               std::string(Trim(line.substr(colon + 1))));
  }
  // Each Content-Disposition overwrites fieldName and fileName, so the last one wins. Within one,
  // filename* beats filename in either order, and an undecodable filename* fails the whole body.
  for (const auto& [name, value] : part->headers) {
    if (Lower(name) != "content-disposition") continue;
    std::vector<std::pair<std::string, std::string>> params;
    std::string type;
    if (!ParseParameters(value, &params, &type)) {
      return Fail("unterminated quoted string in Content-Disposition");
    }
    std::optional<std::string> plain, extended;
    for (const auto& [pname, pvalue] : params) {
      if (pname == "name") part->fieldName = pvalue;
      if (pname == "filename") plain = pvalue;
      if (pname == "filename*") {
        extended = DecodeExtValue(pvalue);
        if (!extended) return Fail("filename* of a part cannot be decoded");
      }
    }
    part->fileName = extended ? extended : plain;
  }
  return true;
}

bool MultipartReader::Feed(const char* data, std::size_t size, MultipartSink& sink) {
  // After the closing boundary, further bytes (the epilogue) are accepted and discarded.
  if (state_ == State::kFailed) return false;
  if (state_ == State::kEpilogue) return true;
  buffer_.append(data, size);
  // The longest tail that could be an incomplete delimiter: boundary "XYZ" gives the 7-byte
  // delimiter "\r\n--XYZ", so 6 bytes are held back.
  const std::size_t keep = delimiter_.size() - 1;
  bool more = true;
  while (more) {
    const std::size_t avail = buffer_.size() - pos_;
    switch (state_) {
      case State::kPreamble: {
        const auto found = buffer_.find(delimiter_, pos_);
        if (found == std::string::npos) {
          // Skips bytes already searched, and std::max keeps pos_ from moving backwards when
          // little was added.
          pos_ = std::max(pos_, buffer_.size() > keep ? buffer_.size() - keep : 0);
          more = false;
        } else {
          pos_ = found + delimiter_.size();
          state_ = State::kAfterBoundary;
        }
        break;
      }
      case State::kAfterBoundary: {
        while (pos_ < buffer_.size() && (buffer_[pos_] == ' ' || buffer_[pos_] == '\t')) ++pos_;
        // After skipping transport padding, two bytes are needed to tell the closing "--" from the
        // CRLF that opens a part's headers.
        if (buffer_.size() - pos_ < 2) {
          more = false;
          break;
        }
        if (buffer_.compare(pos_, 2, "--") == 0) {
          state_ = State::kEpilogue;
          // The closing delimiter releases the buffer, and nothing more is parsed.
          buffer_.clear();
          pos_ = 0;
          return true;
        }
        if (buffer_.compare(pos_, 2, "\r\n") != 0) {
          return Fail("boundary is not followed by a line end");
        }
        pos_ += 2;
        headerBlock_.clear();
        state_ = State::kHeaders;
        break;
      }
      case State::kHeaders: {
        const auto eol = buffer_.find("\r\n", pos_);
        if (eol == std::string::npos) {
          // Also checked before the line end arrives, so a header line that never ends cannot grow
          // the buffer past the cap.
          if (avail + headerBlock_.size() > kMaxHeaderBytes) return Fail("part header too long");
          more = false;
          break;
        }
        const std::string_view line(buffer_.data() + pos_, eol - pos_);
        pos_ = eol + 2;
        if (!line.empty()) {
          headerBlock_.append(line);
          headerBlock_.push_back('\n');
          if (headerBlock_.size() > kMaxHeaderBytes) return Fail("part header too long");
          break;
        }
        // The blank line ends the headers, which are parsed and handed to the sink before any body
        // byte.
        MultipartPart part;
        if (!ParsePartHeaders(&part)) return false;
        // A sink refusal fails the reader without an error text; SinkStopped tells the two cases
        // apart.
        if (!sink.OnPartBegin(part)) {
          sinkStopped_ = true;
          state_ = State::kFailed;
          return false;
        }
        state_ = State::kBody;
        break;
      }
      case State::kBody: {
        const auto found = buffer_.find(delimiter_, pos_);
        // Worked example: with no delimiter, 100 buffered bytes, pos_ 10 and keep 6, bytes 10-93
        // go to the sink and 6 are held back. The CRLF before a delimiter belongs to the delimiter
        // and is never passed on as data.
        const std::size_t end =
            found != std::string::npos ? found
                                       : std::max(pos_, buffer_.size() > keep ? buffer_.size() - keep : 0);
        if (end > pos_ && !sink.OnPartData(buffer_.data() + pos_, end - pos_)) {
          sinkStopped_ = true;
          state_ = State::kFailed;
          return false;
        }
        pos_ = end;
        if (found == std::string::npos) {
          more = false;
          break;
        }
        // OnPartEnd comes only once the next delimiter is seen, whether that delimiter closes the
        // body or starts another part.
        if (!sink.OnPartEnd()) {
          sinkStopped_ = true;
          state_ = State::kFailed;
          return false;
        }
        pos_ = found + delimiter_.size();
        state_ = State::kAfterBoundary;
        break;
      }
      case State::kEpilogue:
      case State::kFailed:
        more = false;
        break;
    }
  }
  // A fully consumed buffer is reset; otherwise the consumed prefix is erased only once it reaches
  // 64 KiB, so the remaining bytes are not copied down on every small feed.
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ >= kCompactAfter) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  return true;
}

}  // namespace pd::sim
