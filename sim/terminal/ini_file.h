// INI files as the terminal library writes them: "[Section]" lines and "Key=Value" lines,
// UTF-8 with CRLF line ends. Section and key names compare without regard to case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pd::sim {

// Whether a text can stand in an INI file as a section name, key or value without changing
// the file's structure.
bool IsValidIniSection(std::u16string_view section);
bool IsValidIniKey(std::u16string_view key);
bool IsValidIniValue(std::u16string_view value);

// The bytes of an INI file whose content was `content` (nullopt: no file yet) after setting
// `key` in `section` to `value`, the section added when missing; nullopt when the section,
// key or value cannot stand in an INI file. The file's lines end in CRLF afterwards.
std::optional<std::string> SetIniString(std::optional<std::string_view> content,
                                        std::u16string_view section, std::u16string_view key,
                                        std::u16string_view value);

// The value of `key` in `section` of an INI file's bytes; nullopt when either is missing.
std::optional<std::u16string> FindIniString(std::string_view content,
                                            std::u16string_view section,
                                            std::u16string_view key);

// SetIniString on a file: sets `key` in `section` of the file, creating the file and the section when missing, and
// replaces the file atomically. Returns false on any failure, leaving the file as it was.
bool WriteIniString(const std::filesystem::path& file, std::u16string_view section,
                    std::u16string_view key, std::u16string_view value);

// Reads one value; nullopt when the file, section or key is missing.
std::optional<std::u16string> ReadIniString(const std::filesystem::path& file,
                                            std::u16string_view section,
                                            std::u16string_view key);

}  // namespace pd::sim
