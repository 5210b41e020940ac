/*
 * Checks the names of the terminal's file system, splits its backslash paths and matches names
 * against wildcard patterns. SplitTerminalPath cuts a path into components and checks each one
 * with IsValidTerminalName. Only the last component may be a pattern, and only when the caller
 * asks for it. MatchesWildcard runs Glob once on the whole pattern. For a pattern ending in ".*"
 * or '.', it runs Glob again on a shortened pattern.
 */
#include "base/terminal_names.h"

#include <algorithm>

#include "base/text.h"
#include "platform/types.h"

namespace pd::sim {
namespace {

constexpr std::size_t kMaxNameLength = 255;

// Plain '*' and '?' matching without regard to case; backtracks to the last '*' only, which
// keeps it linear in practice.
bool Glob(std::u16string_view pattern, std::u16string_view name) {
  // Greedy scan. starP and starN remember the last '*' and the name position where it was tried.
  // On a mismatch the star takes one more unit and matching resumes after it. Example: for pattern
  // "a*c" against "abc", '*' first matches nothing and 'c' fails on 'b'. The star then swallows
  // 'b', and 'c' matches.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::u16string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::size_t CountDots(std::u16string_view s) { return std::count(s.begin(), s.end(), u'.'); }

}  // namespace

bool IsValidTerminalName(std::u16string_view name, bool allowWildcards) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20) return false;
    switch (c) {
      case u'<':
      case u'>':
      case u':':
      case u'"':
      case u'/':
      case u'\\':
      case u'|':
        return false;
      case u'*':
      case u'?':
        if (!allowWildcards) return false;
        break;
      default:
        break;
    }
    // A high surrogate must be followed by a low one, and both are skipped together. A low
    // surrogate met on its own is unpaired.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  if (!allowWildcards && (name.back() == u'.' || name.back() == u' ')) return false;
  return true;
}

std::uint32_t SplitTerminalPath(std::u16string_view path, bool patternLast,
                                std::vector<std::u16string>* names) {
  names->clear();
  if (path.empty()) return kErrorPathNotFound;
  if (path.size() >= kMaxPath) return kErrorBadPathname;
  std::size_t start = 0;
  // The '<=' makes sure the component after the last backslash is taken. Empty pieces are dropped,
  // so "\" yields no names and stands for the root.
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) names->emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < names->size(); ++i) {
    const bool pattern = patternLast && i + 1 == names->size();
    if (!IsValidTerminalName((*names)[i], pattern)) return kErrorBadPathname;
  }
  return kErrorSuccess;
}

bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name) {
  if (Glob(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*") {
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  }
  // Trailing dots are stripped, and the name may then hold no more dots than the rest of the
  // pattern. For "*." the pattern becomes "*" with no dots, so "README" matches and "a.txt", which
  // has one dot, does not.
  if (!pattern.empty() && pattern.back() == u'.') {
    while (!pattern.empty() && pattern.back() == u'.') pattern.remove_suffix(1);
    return CountDots(name) <= CountDots(pattern) && Glob(pattern, name);
  }
  return false;
}

}  // namespace pd::sim
