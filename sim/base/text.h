// Conversions between the program's 16-bit text and UTF-8 at the simulator's edges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pd::sim {

std::string ToUtf8(std::u16string_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);
// nullopt when the text is not valid UTF-8 (overlong forms and surrogates included).
std::optional<std::u16string> FromUtf8Strict(std::string_view text);

// Case-insensitive comparison as the terminal does it for names (ASCII and Latin-1 letters
// folded; other characters compared as they are).
char16_t FoldCase(char16_t c);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
std::u16string ToUpper(std::u16string_view text);

}  // namespace pd::sim
