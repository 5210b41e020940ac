// The library language and the string loader of a program instance.
#include <gtest/gtest.h>

#include "resources/string_table.h"
#include "support/localized_strings.h"
#include "support/program_context.h"
#include "support_platform.h"
#include "window/module_resources.h"

namespace pd {
namespace {

class LocalizedStringsTest : public ::testing::Test {
 protected:
  testing::SimPlatform sim_;
  ProgramContext ctx_{sim_.platform};
};

TEST_F(LocalizedStringsTest, LibraryLanguageFollowsTheLibraryIdentifierOnly) {
  struct Case {
    std::int16_t id;
    std::int32_t language;
  };
  // The cases pair each identifier with its expected language: 1041, 1033 and 2052 come back
  // unchanged, 3082 gives 1033, and 0, 1036 and -1 all fall to 1041.
  for (const Case& c : {Case{0, 1041}, Case{1041, 1041}, Case{1033, 1033}, Case{3082, 1033},
                        Case{2052, 2052}, Case{1036, 1041}, Case{-1, 1041}}) {
    // Only libraryLanguageId changes between iterations, so any difference in the result comes
    // from the identifier alone.
    ctx_.libraryLanguageId = c.id;
    EXPECT_EQ(LibraryLanguage(ctx_), c.language) << c.id;
  }
}

TEST_F(LocalizedStringsTest, TheLibraryStaysJapaneseWhateverTheSystemLanguage) {
  // The simulated system language and the display offset both change here, yet the library
  // language stays at 1041.
  sim_.windows.SetSystemDefaultLangID(2052);
  ctx_.languageOffset = kLanguageOffsetChinese;
  EXPECT_EQ(LibraryLanguage(ctx_), 1041);
}

TEST_F(LocalizedStringsTest, LoadsTheEntryOfTheIdentifierGiven) {
  struct Case {
    std::uint32_t id;
    const char16_t* text;
  };
  // LocalizedStringNumber joins a string identifier and a language offset into one entry number,
  // which LoadLocalizedString then looks up as given.
  for (const Case& c :
       {Case{LocalizedStringNumber(StringId::kQuit, kLanguageOffsetJapanese), u"終了"},
        Case{LocalizedStringNumber(StringId::kQuit, kLanguageOffsetEnglish), u"Quit"},
        Case{LocalizedStringNumber(StringId::kQuit, kLanguageOffsetChinese), u"结束"},
        Case{LocalizedStringNumber(StringId::kRouteLan, kLanguageOffsetEnglish),
             u"LAN Comm Unit"}}) {
    // The text starts non-empty, so the check shows that the entry replaces the old text and is
    // not appended to it.
    WString text = u"old";
    EXPECT_EQ(LoadLocalizedString(ctx_, &text, c.id), 1) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
}

TEST_F(LocalizedStringsTest, AStringIdentifierLoadsInTheDisplayLanguage) {
  struct Case {
    std::int32_t languageOffset;
    const char16_t* text;
  };
  for (const Case& c : {Case{kLanguageOffsetJapanese, u"接続中"},
                        Case{kLanguageOffsetEnglish, u"Connecting"},
                        Case{kLanguageOffsetChinese, u"连接中"}}) {
    ctx_.languageOffset = c.languageOffset;
    WString text;
    // Here the bare identifier is passed, so the context's languageOffset set just above picks the
    // entry.
    EXPECT_EQ(LoadLocalizedString(ctx_, &text, StringId::kConnecting), 1) << c.languageOffset;
    EXPECT_EQ(text, c.text) << c.languageOffset;
    // The expected text is the module's raw entry for the same number, so formatting with argument
    // 7 leaves this entry exactly as stored.
    FormatLocalizedString(ctx_, &text, StringId::kStandbyFailed, {7});
    EXPECT_EQ(text, *sim::ProgramModule().String(
                        LocalizedStringNumber(StringId::kStandbyFailed, c.languageOffset)));
  }
}

TEST_F(LocalizedStringsTest, TheLanguageModulesAreNeverUsed) {
  // Whatever the library language, the program's own table answers.
  for (std::int16_t id : {0, 1033, 2052}) {
    ctx_.libraryLanguageId = id;
    WString text;
    EXPECT_EQ(LoadLocalizedString(ctx_, &text,
                                  LocalizedStringNumber(StringId::kStandbyFailed,
                                                        kLanguageOffsetJapanese)),
              1);
    EXPECT_EQ(text, u"待ち受けに失敗しました");
  }
}

TEST_F(LocalizedStringsTest, AMissingEntryLeavesTheTextUnchanged) {
  // None of these numbers has an entry, so each call returns 0 without touching the text.
  for (std::uint32_t id : {0u, 129u, 145u, 2129u, 6130u}) {
    WString text = u"unchanged";
    EXPECT_EQ(LoadLocalizedString(ctx_, &text, id), 0) << id;
    EXPECT_EQ(text, u"unchanged") << id;
  }
}

TEST_F(LocalizedStringsTest, FormatsTheEntryOrAnEmptyText) {
  WString text = u"old";
  FormatLocalizedString(
      ctx_, &text, LocalizedStringNumber(StringId::kStandbyFailed, kLanguageOffsetEnglish), {7});
  EXPECT_EQ(text, u"Failed");
  FormatLocalizedString(ctx_, &text,
                        LocalizedStringNumber(StringId::kUpdateQuestion, kLanguageOffsetEnglish));
  EXPECT_EQ(text, u"A package file was found.\nThe system will run update.\nIs it OK?");
  // 9999 has no entry, so the text becomes empty and the argument is ignored; a failed load, by
  // contrast, leaves the text as it was.
  FormatLocalizedString(ctx_, &text, 9999, {u"ignored"});
  EXPECT_EQ(text, u"");
}

}  // namespace
}  // namespace pd
