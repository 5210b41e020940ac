// Reader of the registry-export format; see reg_file.h for what is accepted.
#include <cstdint>
#include <vector>

#include "base/reg_file.h"
#include "base/text.h"

namespace pd::sim {
namespace {

// Accepts only a space or a tab, so other whitespace before '=' makes the value line fail.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Gives the value of one hex digit in either case, or -1 for any other character, which
// ParseHexNumber takes as failure.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses 1 to `maxDigits` hex digits making up the whole of `s`.
bool ParseHexNumber(std::u16string_view s, std::size_t maxDigits, std::uint32_t* out) {
  // Eight digits of four bits each fill the 32 bits of `v` exactly, so the digit limit also rules
  // out overflow; e.g. "1f" gives 0x1f = 31, and "" fails.
  if (s.empty() || s.size() > maxDigits) return false;
  std::uint32_t v = 0;
  for (const char16_t c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

// Lets the "dword:" and "hex" prefixes match in any case, e.g. "DWORD:1".
bool StartsWithIgnoreCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// A piece of the file quoted for a message, cut short when long.
std::string Snippet(std::u16string_view s) {
  // Quotes at most 40 UTF-16 units and marks a longer piece with "...", so one long bad line
  // cannot swell the message.
  constexpr std::size_t kMax = 40;
  std::string out = "\"" + ToUtf8(s.substr(0, kMax));
  if (s.size() > kMax) out += "...";
  return out + "\"";
}

// Writes the low byte first: u'A' (0x41) becomes 41 00.
void AppendUtf16Le(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (const char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// Decodes the whole file into lines_ first, then walks them once. line_ is shared with Fail for
// the line number in messages, and ParseHexBytes moves it on over continuation lines; current_,
// set by each key line, is the key that the following value lines go to. Each helper returns false
// after Fail or FailFile has filled error_, so callers stop at the first fault.
class RegParser {
 public:
  RegParser(std::string_view label, RegTree& tree) : label_(label), tree_(tree) {}

  // Returns error_ from whichever step failed first; changes already applied to tree_ stay.
  std::string Parse(std::string_view bytes) {
    if (!Decode(bytes) || !ParseLines()) return error_;
    return {};
  }

 private:
  bool FailFile(const std::string& message) {
    error_ = label_ + ": " + message;
    return false;
  }

  bool Fail(const std::string& message) {
    error_ = label_ + ":" + std::to_string(line_ + 1) + ": " + message;
    return false;
  }

  bool Decode(std::string_view bytes) {
    // Bytes FF FE open UTF-16LE text; each following pair is joined low byte first, e.g. 41 00
    // gives 'A'.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
      bytes.remove_prefix(2);
      if (bytes.size() % 2 != 0) return FailFile("UTF-16 text with an odd number of bytes");
      std::u16string text;
      text.reserve(bytes.size() / 2);
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
      }
      // Splits at LF and drops one CR before it; a file ending in a newline yields a last empty
      // line, which ParseLines skips as blank.
      std::size_t start = 0;
      while (true) {
        const std::size_t end = text.find(u'\n', start);
        std::u16string line = text.substr(start, end == std::u16string::npos ? end : end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        lines_.push_back(std::move(line));
        if (end == std::u16string::npos) break;
        start = end + 1;
      }
      return true;
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
      return FailFile("UTF-16 big-endian text is not supported");
    }
    // A UTF-8 BOM is optional and dropped; without any BOM the bytes are taken as UTF-8.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::size_t start = 0;
    while (true) {
      const std::size_t end = bytes.find('\n', start);
      std::string_view line =
          bytes.substr(start, end == std::string_view::npos ? end : end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::u16string decoded = FromUtf8(line);
      // Bytes that do not come back unchanged from the trip to UTF-16 and back count as invalid
      // UTF-8; line_ is set first so that the message names this line.
      if (ToUtf8(decoded) != line) {
        line_ = lines_.size();
        return Fail("invalid UTF-8");
      }
      lines_.push_back(std::move(decoded));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return true;
  }

  bool ParseLines() {
    line_ = 0;
    while (line_ < lines_.size() && Trim(lines_[line_]).empty()) ++line_;
    if (line_ == lines_.size()) line_ = 0;
    // The trimmed header must match exactly, case included.
    if (line_ >= lines_.size() || Trim(lines_[line_]) != FromUtf8(kRegFileHeader)) {
      return Fail("missing header \"" + std::string(kRegFileHeader) + "\"");
    }
    // ParseHexBytes may move line_ past continuation lines, so this ++line_ resumes after the last
    // line it consumed.
    for (++line_; line_ < lines_.size(); ++line_) {
      const std::u16string_view t = Trim(lines_[line_]);
      if (t.empty() || t.front() == u';') continue;
      if (t.front() == u'[') {
        if (!ParseSection(t)) return false;
      } else if (t.front() == u'"' || t.front() == u'@') {
        if (!ParseValueLine(t)) return false;
      } else {
        return Fail("unexpected line " + Snippet(t));
      }
    }
    return true;
  }

  bool ParseSection(std::u16string_view t) {
    // Only called when t starts with '['; "[" alone and "[x" fail here, while "[]" passes on and
    // fails as an unknown root.
    if (t.back() != u']' || t.size() < 2) return Fail("missing ']' at the end of the key line");
    std::u16string_view inner = t.substr(1, t.size() - 2);
    // A leading '-', as in "[-HKCU\A\B]", turns the line into a removal of B and everything below
    // it.
    const bool remove = !inner.empty() && inner.front() == u'-';
    if (remove) inner.remove_prefix(1);
    const std::size_t rootEnd = inner.find(u'\\');
    const auto rootName = inner.substr(0, rootEnd);
    const int root = RegTree::RootIndex(rootName);
    if (root < 0) return Fail("unknown root key " + Snippet(rootName));
    std::vector<std::u16string_view> parts;
    // No backslash means the root itself with empty `parts`; "HKCU\" fails because SplitKeyPath
    // rejects an empty path.
    if (rootEnd != std::u16string_view::npos && !SplitKeyPath(inner.substr(rootEnd + 1), &parts)) {
      return Fail("bad key path " + Snippet(inner));
    }
    if (remove) {
      if (parts.empty()) return Fail("a root key cannot be removed");
      const std::u16string_view last = parts.back();
      parts.pop_back();
      // Removing a key that is absent, or whose parent is absent, is not an error. current_ is
      // cleared so that value lines before the next key line fail as outside a key section.
      if (const auto parent = WalkKeys(tree_.roots[root], parts)) RemoveKeyTree(*parent, last);
      current_ = nullptr;
      return true;
    }
    bool created = false;
    // CreateKeys returns null only when the depth or path-length limit is passed, which the
    // message spells out.
    current_ = CreateKeys(tree_.roots[root], parts, &created);
    if (!current_) {
      return Fail("key nested deeper than " + std::to_string(kMaxRegKeyDepth) +
                  " levels or with a path longer than " + std::to_string(kMaxRegKeyPathLength) +
                  " characters");
    }
    return true;
  }

  // Reads a quoted text starting at s[*pos] (which is '"'), leaving *pos after the closing
  // quote.
  bool ParseQuoted(std::u16string_view s, std::size_t* pos, std::u16string* out, const char* what) {
    for (std::size_t i = *pos + 1; i < s.size(); ++i) {
      const char16_t c = s[i];
      if (c == u'"') {
        *pos = i + 1;
        return true;
      }
      if (c == u'\\') {
        if (i + 1 >= s.size()) break;
        const char16_t next = s[i + 1];
        if (next != u'\\' && next != u'"') return Fail("bad escape " + Snippet(s.substr(i, 2)));
        *out += next;
        ++i;
      } else {
        *out += c;
      }
    }
    return Fail(std::string("missing closing quote of the ") + what);
  }

  bool ParseValueLine(std::u16string_view t) {
    if (!current_) return Fail("value outside a key section");
    // For '@' the name stays empty (the default value) and pos starts after the '@'; a quoted name
    // restarts at 0 for ParseQuoted, and "" gives the same empty name.
    std::size_t pos = 1;
    std::u16string name;
    if (t.front() == u'"') {
      pos = 0;
      if (!ParseQuoted(t, &pos, &name, "value name")) return false;
      for (const char16_t c : name) {
        if (c < 0x20) return Fail("control character in the value name");
      }
    }
    while (pos < t.size() && IsBlank(t[pos])) ++pos;
    if (pos >= t.size() || t[pos] != u'=') return Fail("expected '=' after the value name");
    const std::u16string_view data = Trim(t.substr(pos + 1));

    RegValue value;
    value.name = name;
    // "-" removes the value; removing one that is absent is not an error.
    if (data == u"-") {
      current_->RemoveValue(name);
      return true;
    }
    if (!data.empty() && data.front() == u'"') {
      std::size_t end = 0;
      std::u16string text;
      if (!ParseQuoted(data, &end, &text, "text")) return false;
      if (!Trim(data.substr(end)).empty()) {
        return Fail("unexpected text after the closing quote: " + Snippet(data.substr(end)));
      }
      // Text becomes type 1 in UTF-16LE with a two-byte null end: "ab" gives 61 00 62 00 00 00.
      value.type = 1;
      AppendUtf16Le(value.data, text);
      value.data.push_back(0);
      value.data.push_back(0);
    } else if (StartsWithIgnoreCase(data, u"dword:")) {
      // Blanks after the colon are trimmed; "dword:1f" stores 1f 00 00 00, lowest byte first.
      const auto digits = Trim(data.substr(6));
      std::uint32_t v = 0;
      if (!ParseHexNumber(digits, 8, &v)) return Fail("bad dword value " + Snippet(digits));
      value.type = 4;
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    } else if (StartsWithIgnoreCase(data, u"hex")) {
      // Plain "hex:" is type 3; "hex(N):" reads N in hex, so hex(7) is type 7 and hex(b) type 11,
      // while "hex()" or a missing ')' fails.
      std::u16string_view rest = data.substr(3);
      value.type = 3;
      if (!rest.empty() && rest.front() == u'(') {
        const std::size_t close = rest.find(u')');
        if (close == std::u16string_view::npos ||
            !ParseHexNumber(rest.substr(1, close - 1), 8, &value.type)) {
          return Fail("bad value type " + Snippet(data.substr(0, data.find(u':'))));
        }
        rest = rest.substr(close + 1);
      }
      if (rest.empty() || rest.front() != u':') {
        return Fail("expected ':' after " + Snippet(data.substr(0, data.size() - rest.size())));
      }
      // Bytes go straight into value.data; "hex:" with nothing after it gives an empty value.
      if (!ParseHexBytes(rest.substr(1), &value.data)) return false;
    } else {
      return Fail("bad value data " + Snippet(data));
    }
    // An existing value of the same name, in any case, has its type and data replaced.
    current_->SetValue(std::move(value));
    return true;
  }

  // Comma-separated hex bytes; a line ending in a backslash goes on in the next line.
  bool ParseHexBytes(std::u16string_view segment, std::vector<std::uint8_t>* out) {
    while (true) {
      std::u16string_view t = Trim(segment);
      // A trailing backslash means the data goes on in the next line.
      const bool more = !t.empty() && t.back() == u'\\';
      if (more) t = Trim(t.substr(0, t.size() - 1));
      std::size_t start = 0;
      while (!t.empty()) {
        const std::size_t comma = t.find(u',', start);
        const bool lastToken = comma == std::u16string_view::npos;
        const auto token =
            Trim(t.substr(start, lastToken ? std::u16string_view::npos : comma - start));
        // A final comma, as in "01,02,", ends the line without a byte, but an empty token
        // elsewhere, as in "01,,02" or a lone ",", fails in ParseHexNumber.
        if (token.empty() && lastToken && start > 0) break;  // trailing comma
        std::uint32_t byte = 0;
        if (!ParseHexNumber(token, 2, &byte)) return Fail("bad hex byte " + Snippet(token));
        out->push_back(static_cast<std::uint8_t>(byte));
        if (lastToken) break;
        start = comma + 1;
      }
      if (!more) return true;
      // line_ still names the line with the backslash, so that is the line reported.
      if (line_ + 1 >= lines_.size()) return Fail("hex data goes on past the end of the file");
      // Advancing line_ here makes later messages name the continuation line and lets ParseLines
      // skip past it.
      ++line_;
      segment = lines_[line_];
    }
  }

  std::string label_;
  RegTree& tree_;
  std::vector<std::u16string> lines_;
  std::size_t line_ = 0;  // index of the line being read
  // Key that receives value lines; null before the first key line and after a removal line.
  std::shared_ptr<RegKey> current_;
  std::string error_;
};

}  // namespace

std::string ParseRegFile(std::string_view bytes, std::string_view label, RegTree& tree) {
  // Builds a fresh parser per call, so no state carries over between files.
  return RegParser(label, tree).Parse(bytes);
}

}  // namespace pd::sim
