// Text helpers of the whole simulator: conversions between the program's 16-bit text and
// UTF-8 at its edges, case folding, lower-casing and trimming.
#pragma once

#include <cstdint>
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

// Case-insensitive comparison as the terminal's file system does it for names: each 16-bit
// unit of the Basic Multilingual Plane upper-cased with the Unicode simple uppercase mapping,
// except that nothing beyond ASCII becomes ASCII: the Turkish dotless i (U+0131) and the long
// s (U+017F) stand for themselves, so of i, I, ı and İ only i and I are one letter.
// Surrogates, and so characters beyond the plane, compare exactly. The table is generated
// from UnicodeData.txt at build time (case_fold_table.cmake says how and why).
namespace case_fold {
extern const std::uint8_t kBlockOf[512];
extern const std::uint16_t kDifference[][128];
}  // namespace case_fold

inline char16_t FoldCase(char16_t c) {
  return static_cast<char16_t>(c + case_fold::kDifference[case_fold::kBlockOf[c >> 7]][c & 0x7F]);
}
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
std::u16string ToUpper(std::u16string_view text);
// `text` (UTF-8) with each character of the plane folded as FoldCase does; nullopt when it is
// not valid UTF-8. Two names compare equal without regard to case exactly when their folded
// forms are equal.
std::optional<std::string> FoldUtf8(std::string_view text);

// Lower-cases each byte with std::tolower (protocol words, header names and options).
std::string Lower(std::string_view text);

// `text` without the blanks (spaces and tabs) at either end.
std::string_view Trim(std::string_view text);
std::u16string_view Trim(std::u16string_view text);

// The whole of `text` as a plain decimal number (digits only, no sign or blank) of at most
// `maxDigits` digits; nullopt otherwise. 19 digits always fit in 64 bits.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::size_t maxDigits = 19);

}  // namespace pd::sim
