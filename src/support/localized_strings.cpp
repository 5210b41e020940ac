#include "support/localized_strings.h"

#include <utility>

#include "support/program_context.h"

namespace pd {

std::int32_t LibraryLanguage(const ProgramContext& ctx) {
  switch (ctx.libraryLanguageId) {
    case kLangEnglish:
    case kLangSpanish:
      return kLangEnglish;
    case kLangChinese:
      return kLangChinese;
    default:
      return kLangJapanese;
  }
}

int LoadLocalizedString(const ProgramContext& ctx, WString* text, std::uint32_t id) {
  // Module choice: separate Chinese and English resource modules are never loaded by this
  // program, so whatever LibraryLanguage(ctx) gives, the program's own string table is the
  // module searched, through the platform's string loader.
  WString entry;
  if (ctx.platform().windows.LoadString(id, &entry) <= 0) return 0;
  if (text != nullptr) *text = std::move(entry);
  return 1;
}

int LoadLocalizedString(const ProgramContext& ctx, WString* text, StringId id) {
  return LoadLocalizedString(ctx, text, LocalizedStringNumber(id, ctx.languageOffset.load()));
}

namespace {

struct FieldFlags {
  bool leftAlign = false;
  bool zeroPad = false;
  std::size_t width = 0;
};

void AppendPadded(WString& out, std::u16string_view body, const FieldFlags& field) {
  const std::size_t pad = field.width > body.size() ? field.width - body.size() : 0;
  if (pad == 0) {
    out.append(body);
  } else if (field.leftAlign) {
    out.append(body);
    out.append(pad, u' ');
  } else if (field.zeroPad) {
    // Zeros go after a sign.
    std::size_t signLength = (!body.empty() && body.front() == u'-') ? 1 : 0;
    out.append(body.substr(0, signLength));
    out.append(pad, u'0');
    out.append(body.substr(signLength));
  } else {
    out.append(pad, u' ');
    out.append(body);
  }
}

WString Digits(std::uint64_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  WString reversed;
  do {
    reversed.push_back(static_cast<WChar>(digits[value % base]));
    value /= base;
  } while (value != 0);
  return WString(reversed.rbegin(), reversed.rend());
}

WString SignedDecimal(std::int64_t value) {
  if (value >= 0) return Digits(static_cast<std::uint64_t>(value), 10, false);
  // Negation through the unsigned type is well defined for the smallest value as well.
  WString text = Digits(0 - static_cast<std::uint64_t>(value), 10, false);
  text.insert(text.begin(), u'-');
  return text;
}

// The unsigned reading of an argument for %u and %x.
std::uint64_t AsUnsigned(const FormatArg& arg) {
  if (arg.kind() == FormatArg::Kind::kUnsigned) return arg.unsignedValue();
  const std::int64_t v = arg.signedValue();
  if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<std::uint32_t>(v);
  return static_cast<std::uint64_t>(v);
}

// One conversion of a format after its '%': flags, width and letter. `complete` is false
// when the text ended before the letter.
struct Conversion {
  FieldFlags field;
  WChar letter = 0;
  bool complete = false;
};

// Reads the conversion that starts at format[i] (just after the '%'): the flags '-' and '0',
// the width (held below 10000), the size prefixes h, l and w (which change nothing: every
// text is wide), then the letter. `i` ends after the letter.
Conversion ReadConversion(std::u16string_view format, std::size_t& i) {
  Conversion conversion;
  FieldFlags& field = conversion.field;
  for (; i < format.size(); ++i) {
    if (format[i] == u'-') {
      field.leftAlign = true;
    } else if (format[i] == u'0') {
      field.zeroPad = true;
    } else {
      break;
    }
  }
  for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i) {
    if (field.width < 10000) field.width = field.width * 10 + (format[i] - u'0');
  }
  while (i < format.size() && (format[i] == u'h' || format[i] == u'l' || format[i] == u'w')) {
    ++i;
  }
  if (i >= format.size()) return conversion;
  conversion.letter = format[i++];
  conversion.complete = true;
  return conversion;
}

bool IsKnownConversion(WChar letter) {
  return letter == u's' || letter == u'd' || letter == u'i' || letter == u'u' ||
         letter == u'x' || letter == u'X' || letter == u'c';
}

// The argument as a decimal number, signed or not as it was given.
WString Decimal(const FormatArg& arg) {
  return arg.kind() == FormatArg::Kind::kSigned ? SignedDecimal(arg.signedValue())
                                                : Digits(arg.unsignedValue(), 10, false);
}

// Appends `arg` as the conversion asks. %s takes text or a number; the number conversions
// take no text (an argument of the wrong kind is used up and gives nothing).
void AppendArgument(WString& out, const Conversion& conversion, const FormatArg& arg) {
  const FieldFlags& field = conversion.field;
  const bool isText = arg.kind() == FormatArg::Kind::kText;
  switch (conversion.letter) {
    case u's':
      AppendPadded(out, isText ? WString(arg.text()) : Decimal(arg), field);
      break;
    case u'd':
    case u'i':
      if (!isText) AppendPadded(out, Decimal(arg), field);
      break;
    case u'u':
      if (!isText) AppendPadded(out, Digits(AsUnsigned(arg), 10, false), field);
      break;
    case u'x':
    case u'X':
      if (!isText) {
        AppendPadded(out, Digits(AsUnsigned(arg), 16, conversion.letter == u'X'), field);
      }
      break;
    case u'c':
      if (!isText) {
        // A character is never zero-padded.
        const WChar ch = static_cast<WChar>(AsUnsigned(arg));
        AppendPadded(out, std::u16string_view(&ch, 1),
                     FieldFlags{field.leftAlign, false, field.width});
      }
      break;
  }
}

}  // namespace

WString FormatText(std::u16string_view format, std::initializer_list<FormatArg> args) {
  WString out;
  auto next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != u'%') {
      out.push_back(format[i++]);
      continue;
    }
    const std::size_t start = i++;
    if (i < format.size() && format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    const Conversion conversion = ReadConversion(format, i);
    if (!conversion.complete) {
      // A conversion cut off by the end of the text is copied as it stands.
      out.append(format.substr(start));
      break;
    }
    // An unknown conversion is copied as it stands and takes no argument.
    if (!IsKnownConversion(conversion.letter)) {
      out.append(format.substr(start, i - start));
      continue;
    }
    if (next == args.end()) continue;
    AppendArgument(out, conversion, *next++);
  }
  return out;
}

void FormatLocalizedString(const ProgramContext& ctx, WString* text, std::uint32_t id,
                           std::initializer_list<FormatArg> args) {
  WString format;
  LoadLocalizedString(ctx, &format, id);
  if (text != nullptr) *text = FormatText(format, args);
}

void FormatLocalizedString(const ProgramContext& ctx, WString* text, StringId id,
                           std::initializer_list<FormatArg> args) {
  FormatLocalizedString(ctx, text, LocalizedStringNumber(id, ctx.languageOffset.load()), args);
}

}  // namespace pd
