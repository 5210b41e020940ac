#include "terminal/ini_file.h"

#include <vector>

#include "base/atomic_file.h"
#include "base/text.h"

namespace pd::sim {
namespace {

bool HasLineBreakOrControl(std::u16string_view text) {
  for (char16_t c : text) {
    if (c < 0x20 && c != u'\t') return true;
    if (c == 0x2028 || c == 0x2029 || c == 0x85) return true;
  }
  return false;
}

// Section and key names are read back trimmed, so blanks around one would make it another
// name on the next read.
bool HasOuterBlank(std::u16string_view text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

// The file's lines without their line ends (a last line without one counts, an empty rest
// after the last line end does not); a byte-order mark before the first is left out and
// reported through `bom`.
std::vector<std::string> SplitLines(std::string_view content, bool* bom = nullptr) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  const bool marked = !lines.empty() && lines.front().rfind(kUtf8Bom, 0) == 0;
  if (marked) lines.front().erase(0, 3);
  if (bom) *bom = marked;
  return lines;
}

// The whole file; nullopt when it cannot be read (missing, or a folder in its place: a
// stream would throw on that instead of failing).
std::optional<std::string> ReadFile(const std::filesystem::path& file) {
  std::string content;
  if (!ReadWholeFile(file, &content, nullptr)) return std::nullopt;
  return content;
}

// Index of the "[section]" line, or npos.
std::size_t FindSection(const std::vector<std::string>& lines, std::u16string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string t(Trim(lines[i]));
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']' &&
        EqualsIgnoreCase(FromUtf8(Trim(t.substr(1, t.size() - 2))), section)) {
      return i;
    }
  }
  return std::string::npos;
}

bool IsSectionLine(const std::string& line) {
  const std::string t(Trim(line));
  return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// Index of the key's line inside the section starting at `sectionLine`, or npos; `end`
// receives the index just past the section's last line.
std::size_t FindKey(const std::vector<std::string>& lines, std::size_t sectionLine,
                    std::u16string_view key, std::size_t* end) {
  std::size_t i = sectionLine + 1;
  std::size_t found = std::string::npos;
  for (; i < lines.size() && !IsSectionLine(lines[i]); ++i) {
    const auto eq = lines[i].find('=');
    if (eq == std::string::npos || found != std::string::npos) continue;
    if (EqualsIgnoreCase(FromUtf8(Trim(lines[i].substr(0, eq))), key)) found = i;
  }
  *end = i;
  return found;
}

}  // namespace

bool IsValidIniSection(std::u16string_view section) {
  return !section.empty() && !HasLineBreakOrControl(section) && !HasOuterBlank(section) &&
         section.find_first_of(u"[]") == std::u16string_view::npos;
}

bool IsValidIniKey(std::u16string_view key) {
  return !key.empty() && !HasLineBreakOrControl(key) && !HasOuterBlank(key) &&
         key.find(u'=') == std::u16string_view::npos &&
         key.front() != u'[' && key.front() != u';';
}

bool IsValidIniValue(std::u16string_view value) { return !HasLineBreakOrControl(value); }

std::optional<std::string> SetIniString(std::optional<std::string_view> content,
                                        std::u16string_view section, std::u16string_view key,
                                        std::u16string_view value) {
  if (!IsValidIniSection(section) || !IsValidIniKey(key) || !IsValidIniValue(value)) {
    return std::nullopt;
  }
  bool bom = false;
  std::vector<std::string> lines = SplitLines(content.value_or(std::string_view()), &bom);
  const std::string entry = ToUtf8(key) + "=" + ToUtf8(value);
  std::size_t s = FindSection(lines, section);
  if (s == std::string::npos) {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + ToUtf8(section) + "]");
    lines.push_back(entry);
  } else {
    std::size_t end = 0;
    const std::size_t k = FindKey(lines, s, key, &end);
    if (k != std::string::npos) {
      lines[k] = entry;
    } else {
      // After the section's last non-blank line.
      std::size_t at = end;
      while (at > s + 1 && Trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
  }
  std::string out;
  // A byte-order mark the file had stays (dropping it would change the file's bytes again
  // with every write while a second mark followed it).
  if (bom) out += kUtf8Bom;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::optional<std::u16string> FindIniString(std::string_view content,
                                            std::u16string_view section,
                                            std::u16string_view key) {
  const std::vector<std::string> lines = SplitLines(content);
  const std::size_t s = FindSection(lines, section);
  if (s == std::string::npos) return std::nullopt;
  std::size_t end = 0;
  const std::size_t k = FindKey(lines, s, key, &end);
  if (k == std::string::npos) return std::nullopt;
  return FromUtf8(lines[k].substr(lines[k].find('=') + 1));
}

bool WriteIniString(const std::filesystem::path& file, std::u16string_view section,
                    std::u16string_view key, std::u16string_view value) {
  const std::optional<std::string> before = ReadFile(file);
  const std::optional<std::string> after = SetIniString(before, section, key, value);
  return after && WriteFileAtomically(file, *after);
}

std::optional<std::u16string> ReadIniString(const std::filesystem::path& file,
                                            std::u16string_view section,
                                            std::u16string_view key) {
  const std::optional<std::string> content = ReadFile(file);
  if (!content) return std::nullopt;
  return FindIniString(*content, section, key);
}

}  // namespace pd::sim
