// Writer of the registry-export format; see reg_file.h for the layout it produces.
#include <cstdio>

#include "base/reg_file.h"
#include "base/text.h"

namespace pd::sim {
namespace {

constexpr std::size_t kMaxLineLength = 80;

// Quoted with \\ and \" escaped (both are ASCII, so escaping after conversion is safe).
void AppendQuoted(std::string& out, std::u16string_view text) {
  out += '"';
  for (const char c : ToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// The text of a type-1 value when writing it quoted gives back exactly its bytes: UTF-16LE
// ending in one null, no other control characters, no unpaired surrogates.
bool QuotableText(const std::vector<std::uint8_t>& data, std::u16string* text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  text->clear();
  for (std::size_t i = 0; i + 2 < data.size(); i += 2) {
    const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c < 0x20) return false;
    *text += c;
  }
  if (data[data.size() - 2] != 0 || data.back() != 0) return false;
  return FromUtf8(ToUtf8(*text)) == *text;
}

// Comma-separated bytes after what `out` already holds of the current line, going on in
// continuation lines (two blanks of indent) so that no line passes kMaxLineLength.
void AppendHexBytes(std::string& out, const std::vector<std::uint8_t>& data) {
  std::size_t lineStart = out.rfind('\n');
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  for (std::size_t i = 0; i < data.size(); ++i) {
    char piece[4];
    std::snprintf(piece, sizeof piece, "%02x", data[i]);
    std::string_view p(piece, 2);
    const std::size_t pieceLength = i + 1 < data.size() ? 3 : 2;
    // Leave room for the comma and the continuation backslash.
    if (out.size() - lineStart + pieceLength + 1 > kMaxLineLength) {
      out += "\\\n  ";
      lineStart = out.size() - 2;
    }
    out += p;
    if (i + 1 < data.size()) out += ',';
  }
}

void AppendValue(std::string& out, const RegValue& value) {
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  std::u16string text;
  if (value.type == 1 && QuotableText(value.data, &text)) {
    AppendQuoted(out, text);
  } else if (value.type == 4 && value.data.size() == 4) {
    char number[16];
    const std::uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                            (std::uint32_t{value.data[3]} << 24);
    std::snprintf(number, sizeof number, "%08x", v);
    out += "dword:";
    out += number;
  } else {
    if (value.type == 3) {
      out += "hex:";
    } else {
      char prefix[24];
      std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
      out += prefix;
    }
    AppendHexBytes(out, value.data);
  }
  out += '\n';
}

void AppendKey(std::string& out, const std::string& path, const RegKey& key, bool isRoot) {
  if (!isRoot || !key.values.empty()) {
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& [folded, value] : key.values) AppendValue(out, value);
    out += '\n';
  }
  for (const auto& [folded, child] : key.subkeys) {
    AppendKey(out, path + "\\" + ToUtf8(child->name), *child, false);
  }
}

}  // namespace

std::string FormatRegFile(const RegTree& tree) {
  std::string out(kRegFileHeader);
  out += "\n\n";
  for (int i = 0; i < kRegRootCount; ++i) {
    AppendKey(out, ToUtf8(RegTree::RootName(i)), *tree.roots[i], true);
  }
  return out;
}

}  // namespace pd::sim
