/*
 * Converts text between UTF-16, UTF-32 and UTF-8, case-folds it through FoldCase, and trims and
 * parses ASCII text. DecodeOne decodes UTF-8 for three callers. FromUtf8 replaces bad bytes, while
 * FromUtf8Strict and FoldUtf8 refuse them. Encoding goes through AppendUtf8 and AppendUtf16.
 */
#include "base/text.h"

#include <cctype>

namespace pd::sim {

// Picks the 1- to 4-byte form by range. For U+00E9 this gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
// 0xA9.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) AppendUtf8(cp, &out);
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::size_t maxDigits) {
  // At most 19 digits are accepted, so n * 10 + digit cannot wrap: nineteen nines stay below 2^64.
  // An empty text, or any sign, blank or letter, gives nullopt.
  if (text.empty() || text.size() > maxDigits || maxDigits > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Joins a valid pair into one code point. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(c, &out);
  }
  return out;
}

namespace {

// Decodes the UTF-8 sequence at `i`; false for an invalid, overlong or truncated sequence,
// a surrogate or a code point above U+10FFFF.
bool DecodeOne(std::string_view text, std::size_t i, char32_t* cp, std::size_t* len) {
  // The lead byte sets the length n and supplies its payload bits. Each continuation byte must be
  // 10xxxxxx and adds six more bits.
  const auto b = static_cast<unsigned char>(text[i]);
  char32_t c = 0;
  std::size_t n = 1;
  if (b < 0x80) {
    c = b;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    c = b & 0x07;
  } else {
    return false;
  }
  // A lead byte whose sequence runs past the end counts as truncated.
  if (i + n > text.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(text[i + k]);
    if ((cb & 0xC0) != 0x80) return false;
    c = (c << 6) | (cb & 0x3F);
  }
  // Rejects values that a shorter form could carry. For example, C0 80 decodes to 0 with n = 2.
  const bool overlong = (n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  *cp = c;
  *len = n;
  return true;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  // Above the plane, the value less 0x10000 is split in two. Its top ten bits form the high
  // surrogate and its bottom ten bits the low one.
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

}  // namespace

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = 0;
    if (DecodeOne(text, i, &c, &len)) {
      AppendUtf16(out, c);
      i += len;
    } else {
      out += u'\uFFFD';
      ++i;
    }
  }
  return out;
}

std::optional<std::u16string> FromUtf8Strict(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = 0;
    if (!DecodeOne(text, i, &c, &len)) return std::nullopt;
    AppendUtf16(out, c);
    i += len;
  }
  return out;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Equal units skip the table lookup. Differing units match only if they fold to the same unit.
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::optional<std::string> FoldUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII is upper-cased directly, a to z becoming A to Z, without the table lookup.
      out.push_back(static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b));
      ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t len = 0;
    if (!DecodeOne(text, i, &c, &len)) return std::nullopt;
    // Characters beyond the plane are copied unchanged, because FoldCase takes a single 16-bit
    // unit.
    AppendUtf8(c < 0x10000 ? FoldCase(static_cast<char16_t>(c)) : c, &out);
    i += len;
  }
  return out;
}

std::u16string ToUpper(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

}  // namespace pd::sim
