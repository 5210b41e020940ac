// The string table's 45 texts, exactly, as the simulated terminal loads them from the
// compiled resource script, and the lookups around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "resources/string_table.h"
#include "window/module_resources.h"

namespace pd {
namespace {

// Every lookup goes through the simulated program module's string resources, and an empty optional
// means no entry has that number.
std::optional<std::u16string_view> FindStringTableEntry(std::uint32_t number) {
  return sim::ProgramModule().String(number);
}

// One expected row pairs the number LocalizedStringNumber builds from an identifier and a language
// offset with the exact UTF-16 text stored under it.
struct TableText {
  std::uint32_t number;  // identifier plus language offset
  const char16_t* text;
};

// There are fifteen identifiers in each of the three language blocks, in the same order in every
// block, which gives the 45 rows that EveryIdentifierHasATextInEachLanguage also counts.
constexpr TableText kExpected[] = {
    {LocalizedStringNumber(StringId::kRouteLabel, kLanguageOffsetJapanese), u"通信経路："},
    {LocalizedStringNumber(StringId::kStatusLabel, kLanguageOffsetJapanese), u"待受状態："},
    {LocalizedStringNumber(StringId::kStatusIdle, kLanguageOffsetJapanese), u"停止"},
    {LocalizedStringNumber(StringId::kStartStandby, kLanguageOffsetJapanese), u"待受開始"},
    {LocalizedStringNumber(StringId::kStandbyFrame, kLanguageOffsetJapanese), u"待受"},
    {LocalizedStringNumber(StringId::kRouteUsb, kLanguageOffsetJapanese), u"USB通信ユニット(COM)"},
    {LocalizedStringNumber(StringId::kRouteLan, kLanguageOffsetJapanese), u"LAN通信ユニット(TCP/IP)"},
    {LocalizedStringNumber(StringId::kRouteWlan, kLanguageOffsetJapanese), u"無線LAN"},
    {LocalizedStringNumber(StringId::kStopStandby, kLanguageOffsetJapanese), u"待受停止"},
    {LocalizedStringNumber(StringId::kOnStandby, kLanguageOffsetJapanese), u"待受中"},
    {LocalizedStringNumber(StringId::kUpdateQuestion, kLanguageOffsetJapanese), u"パッケージファイルを検出しました。\nアップデートを実行します。\nよろしいですか？"},
    {LocalizedStringNumber(StringId::kRequestWriteFailed, kLanguageOffsetJapanese), u"FlashDiskの書き込みに失敗しました"},
    {LocalizedStringNumber(StringId::kStandbyFailed, kLanguageOffsetJapanese), u"待ち受けに失敗しました"},
    {LocalizedStringNumber(StringId::kConnecting, kLanguageOffsetJapanese), u"接続中"},
    {LocalizedStringNumber(StringId::kQuit, kLanguageOffsetJapanese), u"終了"},
    {LocalizedStringNumber(StringId::kRouteLabel, kLanguageOffsetEnglish), u"Use Device:"},
    {LocalizedStringNumber(StringId::kStatusLabel, kLanguageOffsetEnglish), u"Standby mode:"},
    {LocalizedStringNumber(StringId::kStatusIdle, kLanguageOffsetEnglish), u"Stop"},
    {LocalizedStringNumber(StringId::kStartStandby, kLanguageOffsetEnglish), u"Start standby"},
    {LocalizedStringNumber(StringId::kStandbyFrame, kLanguageOffsetEnglish), u"Standby"},
    {LocalizedStringNumber(StringId::kRouteUsb, kLanguageOffsetEnglish), u"USB Comm Unit (COM)"},
    {LocalizedStringNumber(StringId::kRouteLan, kLanguageOffsetEnglish), u"LAN Comm Unit"},
    {LocalizedStringNumber(StringId::kRouteWlan, kLanguageOffsetEnglish), u"Wireless LAN"},
    {LocalizedStringNumber(StringId::kStopStandby, kLanguageOffsetEnglish), u"Stop standby"},
    {LocalizedStringNumber(StringId::kOnStandby, kLanguageOffsetEnglish), u"On standby"},
    {LocalizedStringNumber(StringId::kUpdateQuestion, kLanguageOffsetEnglish), u"A package file was found.\nThe system will run update.\nIs it OK?"},
    {LocalizedStringNumber(StringId::kRequestWriteFailed, kLanguageOffsetEnglish), u"Failed to write to FlashDisk"},
    {LocalizedStringNumber(StringId::kStandbyFailed, kLanguageOffsetEnglish), u"Failed"},
    {LocalizedStringNumber(StringId::kConnecting, kLanguageOffsetEnglish), u"Connecting"},
    {LocalizedStringNumber(StringId::kQuit, kLanguageOffsetEnglish), u"Quit"},
    {LocalizedStringNumber(StringId::kRouteLabel, kLanguageOffsetChinese), u"通信方式:"},
    {LocalizedStringNumber(StringId::kStatusLabel, kLanguageOffsetChinese), u"待机状态:"},
    {LocalizedStringNumber(StringId::kStatusIdle, kLanguageOffsetChinese), u"停止"},
    {LocalizedStringNumber(StringId::kStartStandby, kLanguageOffsetChinese), u"开始待机"},
    {LocalizedStringNumber(StringId::kStandbyFrame, kLanguageOffsetChinese), u"待机"},
    {LocalizedStringNumber(StringId::kRouteUsb, kLanguageOffsetChinese), u"USB通讯单元(COM)"},
    {LocalizedStringNumber(StringId::kRouteLan, kLanguageOffsetChinese), u"LAN通信底座"},
    {LocalizedStringNumber(StringId::kRouteWlan, kLanguageOffsetChinese), u"无线网"},
    {LocalizedStringNumber(StringId::kStopStandby, kLanguageOffsetChinese), u"停止待机"},
    {LocalizedStringNumber(StringId::kOnStandby, kLanguageOffsetChinese), u"待机状态"},
    {LocalizedStringNumber(StringId::kUpdateQuestion, kLanguageOffsetChinese), u"发现升级用文件包，\n是否进行升级？"},
    {LocalizedStringNumber(StringId::kRequestWriteFailed, kLanguageOffsetChinese), u"Flash Disk文件写入失败"},
    {LocalizedStringNumber(StringId::kStandbyFailed, kLanguageOffsetChinese), u"等待连接失败"},
    {LocalizedStringNumber(StringId::kConnecting, kLanguageOffsetChinese), u"连接中"},
    {LocalizedStringNumber(StringId::kQuit, kLanguageOffsetChinese), u"结束"},
};

// This is a value-parameterised fixture: each row of kExpected becomes a separate test case, so
// one wrong text does not hide the others.
class StringTableText : public ::testing::TestWithParam<TableText> {};

TEST_P(StringTableText, IsStoredExactly) {
  const auto entry = FindStringTableEntry(GetParam().number);
  // ASSERT ends this case before an absent entry is dereferenced, and the printed number shows
  // which row failed.
  ASSERT_TRUE(entry.has_value()) << GetParam().number;
  // Both sides are turned into owned strings for the comparison, and the failure message adds the
  // stored text converted to UTF-8 so it can be read.
  EXPECT_EQ(std::u16string(*entry), std::u16string(GetParam().text))
      << "entry " << GetParam().number << ": " << sim::ToUtf8(*entry);
}

// Each case is named after its resource number, so a failure points straight at the entry.
INSTANTIATE_TEST_SUITE_P(AllLanguages, StringTableText, ::testing::ValuesIn(kExpected),
                         [](const auto& info) { return std::to_string(info.param.number); });

// These numbers lie around and between the language blocks, along with 0 and the largest 32-bit
// value, and none of them may have a text.
TEST(StringTable, HasNoEntriesOutsideTheThreeBlocks) {
  for (std::uint32_t id : {0u, 1u, 129u, 145u, 1130u, 2000u, 2129u, 2145u, 3130u, 4129u,
                           4145u, 6130u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(FindStringTableEntry(id).has_value()) << id;
  }
}

TEST(StringTable, EveryIdentifierHasATextInEachLanguage) {
  int found = 0;
  // Counting every present number below 5000 catches stray entries that the per-row tests would
  // never look up.
  for (std::uint32_t id = 0; id < 5000; ++id) {
    if (FindStringTableEntry(id).has_value()) ++found;
  }
  EXPECT_EQ(found, 45);
  // On top of the count, each identifier in kStringIds needs a non-empty text at every one of the
  // three offsets.
  for (StringId id : kStringIds) {
    for (std::int32_t offset :
         {kLanguageOffsetJapanese, kLanguageOffsetEnglish, kLanguageOffsetChinese}) {
      const std::uint32_t number = LocalizedStringNumber(id, offset);
      const auto entry = FindStringTableEntry(number);
      ASSERT_TRUE(entry.has_value()) << number;
      EXPECT_FALSE(entry->empty()) << number;
    }
  }
}

TEST(StringTable, LineBreaksAreRealLineBreaks) {
  // The update question has three lines in Japanese and English, two in Chinese.
  const auto question = [](std::int32_t offset) {
    return *FindStringTableEntry(LocalizedStringNumber(StringId::kUpdateQuestion, offset));
  };
  const auto count = [&](std::int32_t offset) {
    const auto text = question(offset);
    return std::count(text.begin(), text.end(), u'\n');
  };
  EXPECT_EQ(count(kLanguageOffsetJapanese), 2);
  EXPECT_EQ(count(kLanguageOffsetEnglish), 2);
  EXPECT_EQ(count(kLanguageOffsetChinese), 1);
  // The English question must contain no backslash, so a "\n" escape that stayed unconverted in
  // the script would fail here even if the count were right.
  EXPECT_EQ(question(kLanguageOffsetEnglish).find(u'\\'), std::u16string_view::npos);
}

TEST(StringTable, ColonsDifferBetweenJapaneseAndChinese) {
  for (StringId label : {StringId::kRouteLabel, StringId::kStatusLabel}) {
    // Japanese labels end in the full-width colon U+FF1A and Chinese ones in the ASCII colon;
    // back() on the dereferenced optional relies on the entry existing, which the tests above
    // check.
    EXPECT_EQ(FindStringTableEntry(LocalizedStringNumber(label, kLanguageOffsetJapanese))->back(),
              u'\uFF1A');
    EXPECT_EQ(FindStringTableEntry(LocalizedStringNumber(label, kLanguageOffsetChinese))->back(),
              u':');
  }
}

}  // namespace
}  // namespace pd
