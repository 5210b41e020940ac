// Which names a pushed file may take in the terminal's receive folder, and how the name is
// read from a request target.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pd::sim {

struct NameCheck {
  bool ok = false;
  std::u16string name;  // the name as the terminal sees it (valid only when ok)
  std::string reason;   // one line for the host (set when not ok)
};

// Checks a file name given in UTF-8 against the terminal's rules: not empty, valid UTF-8, no
// control characters, no path separator, not "." or "..", no drive ("C:") or device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without extension), none of <>:"|?*, no
// trailing dot or blank, at most 255 UTF-16 units, and `folder` + "\" + name at most 259
// characters (`folder` is the terminal path of the receive folder).
NameCheck CheckReceiveName(std::string_view utf8, std::u16string_view folder);

// Whether the host file system beneath the terminal can hold a file called `name`: its UTF-8
// form must fit in `hostNameMax` bytes (255 on common host file systems, while the terminal
// counts 255 UTF-16 units, so 86 Japanese characters pass the terminal's rules but not the
// host's). Empty when it fits; else one line for the host.
std::string HostNameProblem(const std::u16string& name, std::size_t hostNameMax);


// Decodes %XX escapes ('+' stays '+'); nullopt on a broken escape.
std::optional<std::string> PercentDecode(std::string_view text);

// The last segment of a request target's path ("/a/b%20c?x=1" gives "b%20c"), still
// percent-encoded. An absolute target ("http://host/x") is reduced to its path first.
std::string_view LastPathSegment(std::string_view target);

}  // namespace pd::sim
