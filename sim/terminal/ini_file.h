// INI files as the terminal library writes them: "[Section]" lines and "Key=Value" lines,
// UTF-8 with CRLF line ends. Section and key names compare without regard to case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pd::sim {

// Whether a text can stand in an INI file as a section name, key or value without changing
// the file's structure.
bool IsValidIniSection(std::u16string_view section);
bool IsValidIniKey(std::u16string_view key);
bool IsValidIniValue(std::u16string_view value);

// Sets `key` in `section` of the file, creating the file and the section when missing, and
// replaces the file atomically. Returns false on any failure, leaving the file as it was.
bool WriteIniString(const std::filesystem::path& file, std::u16string_view section,
                    std::u16string_view key, std::u16string_view value);

// Reads one value; nullopt when the file, section or key is missing.
std::optional<std::u16string> ReadIniString(const std::filesystem::path& file,
                                            std::u16string_view section,
                                            std::u16string_view key);

}  // namespace pd::sim
