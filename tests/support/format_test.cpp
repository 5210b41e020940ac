// The typed printf-style formatter of 16-bit text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "support/localized_strings.h"

namespace pd {
namespace {

// The formatted 16-bit result is converted to UTF-8 so the tests can compare it with plain string
// literals.
std::string Fmt(std::u16string_view format, std::initializer_list<FormatArg> args) {
  return sim::ToUtf8(FormatText(format, args));
}

TEST(FormatText, ConvertsEachKind) {
  const WString name = u"drv1";
  EXPECT_EQ(Fmt(u"%s\\%s\\%s", {u"SOFTWARE\\VELMORA\\SYSMENU", u"Test", u"VelmoraProtocol"}),
            "SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol");
  EXPECT_EQ(Fmt(u"[%s]", {name}), "[drv1]");
  // %d also takes a 64-bit argument, so INT64_MIN prints in full.
  EXPECT_EQ(Fmt(u"%d|%i|%d", {-42, 7, INT64_MIN}), "-42|7|-9223372036854775808");
  EXPECT_EQ(Fmt(u"%u %x %X", {3000000000u, 0xBEEFu, 0xBEEFu}), "3000000000 beef BEEF");
  EXPECT_EQ(Fmt(u"100%%", {}), "100%");
  EXPECT_EQ(Fmt(u"%c%c", {u'O', 75}), "OK");
  EXPECT_EQ(Fmt(u"%s", {u"通信"}), "通信");
}

TEST(FormatText, NegativeIntegersReadAs32BitUnsigned) {
  // -1 read as %u prints 4294967295, its low 32 bits read as unsigned.
  EXPECT_EQ(Fmt(u"%u", {-1}), "4294967295");
  EXPECT_EQ(Fmt(u"%x", {-2}), "fffffffe");
}

TEST(FormatText, WidthAndFlags) {
  EXPECT_EQ(Fmt(u"%5d|%-5d|%05d|%05d", {42, 42, 42, -42}), "   42|42   |00042|-0042");
  EXPECT_EQ(Fmt(u"%08X", {0xABCu}), "00000ABC");
  EXPECT_EQ(Fmt(u"%-6s|%6s", {u"ab", u"cd"}), "ab    |    cd");
  EXPECT_EQ(Fmt(u"%ld %ls %hd %ws", {5, u"x", 6, u"y"}), "5 x 6 y");
}

TEST(FormatText, MissingOrMismatchedArgumentsWriteNothing) {
  EXPECT_EQ(Fmt(u"a%sb%dc", {}), "abc");
  // A %d given text writes nothing, but a %s given 12 prints the number.
  EXPECT_EQ(Fmt(u"<%d>", {u"text"}), "<>");
  EXPECT_EQ(Fmt(u"<%s>", {12}), "<12>");
  EXPECT_EQ(Fmt(u"%s", {static_cast<const WChar*>(nullptr)}), "");
  // Extra arguments are ignored.
  EXPECT_EQ(Fmt(u"%d", {1, 2, 3}), "1");
}

TEST(FormatText, UnknownOrCutConversionsAreCopied) {
  EXPECT_EQ(Fmt(u"%q %d", {9}), "%q 9");
  EXPECT_EQ(Fmt(u"end %", {}), "end %");
  // A conversion cut off by the end of the format is copied as it stands, flags included.
  EXPECT_EQ(Fmt(u"end %-0", {1}), "end %-0");
}

}  // namespace
}  // namespace pd
