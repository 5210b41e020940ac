// Names and paths of the simulated terminal's file system, independent of the host: which
// names are valid, how a backslash path splits, and how wildcard patterns match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pd::sim {

// A file or folder name the terminal accepts: 1 to 255 UTF-16 units, no control character,
// none of < > : " / \ | (so no drive letters and no forward slashes), no unpaired surrogate,
// not ending in '.' or ' ' (which also rules out "." and ".."). With `allowWildcards`, '*'
// and '?' are allowed and the rules on dots and blanks do not apply (a pattern only matches
// names; it never names a host entry).
bool IsValidTerminalName(std::u16string_view name, bool allowWildcards);

// Splits an absolute terminal path ("\FlashDisk\QX_FILES\x.pkx"; "\" is the root) into its
// names. Only the backslash separates; doubled and trailing backslashes are ignored; a path
// without a leading backslash is taken from the root, as the terminal has no current folder.
// With `patternLast`, the last name is checked as a wildcard pattern. Returns 0, or
// kErrorPathNotFound for an empty path and kErrorBadPathname for an invalid name or a path of
// kMaxPath units or more.
std::uint32_t SplitTerminalPath(std::u16string_view path, bool patternLast,
                                std::vector<std::u16string>* names);

// Case-insensitive match of a name against a pattern as the terminal's directory search does
// it: '*' matches any run of characters (also none), '?' exactly one; in addition a pattern
// ending in ".*" matches names without that extension ("*.*" matches every name, "abc.*"
// matches "abc"), and a pattern ending in '.' matches names without a dot ("*." matches
// "README" but not "a.txt").
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name);

}  // namespace pd::sim
