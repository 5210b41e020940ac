// The library language and the string loader through which every text the program shows is
// loaded, plus a small typed printf-style formatter for 16-bit text.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/types.h"
#include "resources/string_table.h"

namespace pd {

class ProgramContext;

// Language identifiers.
inline constexpr std::int32_t kLangJapanese = 1041;
inline constexpr std::int32_t kLangEnglish = 1033;
inline constexpr std::int32_t kLangSpanish = 3082;
inline constexpr std::int32_t kLangChinese = 2052;

// The language offset of the display language chosen from the platform's default language:
// Japanese and simplified Chinese have their own blocks, every other language reads English.
constexpr std::int32_t LanguageOffsetFor(std::uint16_t languageId) {
  return languageId == kLangJapanese  ? kLanguageOffsetJapanese
         : languageId == kLangChinese ? kLanguageOffsetChinese
                                      : kLanguageOffsetEnglish;
}

// The library's language from ctx.libraryLanguageId: 1041 or any unknown value (0 included)
// gives 1041; 1033 and 3082 give 1033; 2052 gives 2052.
std::int32_t LibraryLanguage(const ProgramContext& ctx);

// Loads string-table entry `id` (the caller has added its language offset). 1 and `text` set
// to the entry when it exists with a length above 0; otherwise 0 and `text` unchanged.
int LoadLocalizedString(const ProgramContext& ctx, WString* text, std::uint32_t id);
// The same for `id` in the display language: the instance's language offset is added.
int LoadLocalizedString(const ProgramContext& ctx, WString* text, StringId id);

// One typed argument of FormatText: an integer or a 16-bit text.
class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kText };

  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::kSigned), signed_(v) {}  // NOLINT(runtime/explicit)
  template <std::unsigned_integral T>
  FormatArg(T v) : kind_(Kind::kUnsigned), unsigned_(v) {}  // NOLINT(runtime/explicit)
  // A null pointer is an empty text.
  FormatArg(const WChar* text)  // NOLINT(runtime/explicit)
      : kind_(Kind::kText),
        text_(text != nullptr ? std::u16string_view(text) : std::u16string_view()) {}
  FormatArg(std::u16string_view text) : kind_(Kind::kText), text_(text) {}  // NOLINT
  FormatArg(const WString& text) : kind_(Kind::kText), text_(text) {}       // NOLINT

  Kind kind() const { return kind_; }
  std::int64_t signedValue() const { return signed_; }
  std::uint64_t unsignedValue() const { return unsigned_; }
  std::u16string_view text() const { return text_; }

 private:
  Kind kind_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  std::u16string_view text_;
};

// printf-style formatting of 16-bit text with typed arguments. Conversions: %s (a 16-bit
// text; an integer argument is written in decimal), %d and %i (signed decimal), %u
// (unsigned decimal), %x and %X (hexadecimal), %c (one character code), %% (a percent
// sign). Flags '-' and '0' and a decimal width are understood; the length modifiers h, l,
// ll and w are accepted and ignored. Integers given to %u, %x and %X that fit in 32 signed
// bits are taken as 32-bit unsigned values, as the platform's printf would. A conversion
// without an argument, or %d/%u/%x/%c given a text, writes nothing; an unknown conversion is
// copied as it stands.
WString FormatText(std::u16string_view format, std::initializer_list<FormatArg> args);

// Loads entry `id` (empty when missing) and sets `text` to it formatted with `args`.
void FormatLocalizedString(const ProgramContext& ctx, WString* text, std::uint32_t id,
                           std::initializer_list<FormatArg> args = {});
// The same for `id` in the display language.
void FormatLocalizedString(const ProgramContext& ctx, WString* text, StringId id,
                           std::initializer_list<FormatArg> args = {});

}  // namespace pd
