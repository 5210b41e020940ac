// Reading and writing the registry-export text format ("Windows Registry Editor Version 5.00"),
// in which the simulated registry is kept so that a person can read and edit it.
//
// Accepted on reading: UTF-8 (with or without BOM) or UTF-16LE with BOM; CRLF or LF line ends;
// the header line first; blank lines and lines starting with ';'; "[ROOT\Path]" sections
// (roots HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS or their short
// forms) and "[-ROOT\Path]" removing a key with everything below it; value lines
// `"Name"=...` or `@=...` (the default value) with the data forms
//   "text"            text (type 1), escapes \\ and \" only
//   dword:0000001f    32-bit number (type 4), one to eight hex digits
//   hex:01,02,...     binary (type 3)
//   hex(N):01,...     raw bytes of type N (hex); hex(2) and hex(7) hold UTF-16LE text
//   -                 removes the value
// Hex data may go on over several lines, each but the last ending in a backslash.
//
// Written: UTF-8 without BOM, LF line ends, every key below the roots in upper-cased name order
// (a root only when it holds values), values in upper-cased name order; text values as quoted
// text when that reproduces the bytes exactly (else hex(1)), 4-byte numbers as dword:, all
// other data as hex lines of at most 80 characters.
#pragma once

#include <string>
#include <string_view>

#include "base/reg_tree.h"

namespace pd::sim {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

// Applies the file's contents (its raw bytes) to `tree`. On failure returns a message of the
// form "<label>:<line>: <what is wrong>" (or "<label>: ..." for faults of the whole file) and
// `tree` may hold part of the file; on success returns an empty text.
std::string ParseRegFile(std::string_view bytes, std::string_view label, RegTree& tree);

// The whole tree as file contents.
std::string FormatRegFile(const RegTree& tree);

}  // namespace pd::sim
