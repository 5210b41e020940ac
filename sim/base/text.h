// Text helpers of the whole simulator: conversions between the program's 16-bit text and
// UTF-8 at its edges, case folding, lower-casing and trimming.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pd::sim {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::string ToUtf8(std::u32string_view text);
// Appends the UTF-8 form of one code point.
void AppendUtf8(char32_t cp, std::string* out);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);
// nullopt when the text is not valid UTF-8 (overlong forms and surrogates included).
std::optional<std::u16string> FromUtf8Strict(std::string_view text);

// Case-insensitive comparison as the terminal does it for names (ASCII and Latin-1 letters
// folded; other characters compared as they are).
char16_t FoldCase(char16_t c);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
std::u16string ToUpper(std::u16string_view text);

// Lower-cases each byte with std::tolower (protocol words, header names and options).
std::string Lower(std::string_view text);

// `text` without the blanks (spaces and tabs) at either end.
std::string_view Trim(std::string_view text);
std::u16string_view Trim(std::u16string_view text);

}  // namespace pd::sim
