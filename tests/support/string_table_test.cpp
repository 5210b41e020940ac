// The string table's 45 texts, exactly, and the lookups around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "ui/string_table.h"

namespace pd {
namespace {

struct TableText {
  std::uint32_t id;
  const char16_t* text;
};

constexpr TableText kExpected[] = {
    {130, u"通信経路："},
    {131, u"待受状態："},
    {132, u"停止"},
    {133, u"待受開始"},
    {134, u"待受"},
    {135, u"USB通信ユニット(COM)"},
    {136, u"LAN通信ユニット(TCP/IP)"},
    {137, u"無線LAN"},
    {138, u"待受停止"},
    {139, u"待受中"},
    {140, u"パッケージファイルを検出しました。\nアップデートを実行します。\nよろしいですか？"},
    {141, u"FlashDiskの書き込みに失敗しました"},
    {142, u"待ち受けに失敗しました"},
    {143, u"接続中"},
    {144, u"終了"},
    {2130, u"Use Device:"},
    {2131, u"Standby mode:"},
    {2132, u"Stop"},
    {2133, u"Start standby"},
    {2134, u"Standby"},
    {2135, u"USB Comm Unit (COM)"},
    {2136, u"LAN Comm Unit"},
    {2137, u"Wireless LAN"},
    {2138, u"Stop standby"},
    {2139, u"On standby"},
    {2140, u"A package file was found.\nThe system will run update.\nIs it OK?"},
    {2141, u"Failed to write to FlashDisk"},
    {2142, u"Failed"},
    {2143, u"Connecting"},
    {2144, u"Quit"},
    {4130, u"通信方式:"},
    {4131, u"待机状态:"},
    {4132, u"停止"},
    {4133, u"开始待机"},
    {4134, u"待机"},
    {4135, u"USB通讯单元(COM)"},
    {4136, u"LAN通信底座"},
    {4137, u"无线网"},
    {4138, u"停止待机"},
    {4139, u"待机状态"},
    {4140, u"发现升级用文件包，\n是否进行升级？"},
    {4141, u"Flash Disk文件写入失败"},
    {4142, u"等待连接失败"},
    {4143, u"连接中"},
    {4144, u"结束"},
};

class StringTableText : public ::testing::TestWithParam<TableText> {};

TEST_P(StringTableText, IsStoredExactly) {
  const auto entry = FindStringTableEntry(GetParam().id);
  ASSERT_TRUE(entry.has_value()) << GetParam().id;
  EXPECT_EQ(std::u16string(*entry), std::u16string(GetParam().text))
      << "id " << GetParam().id << ": " << sim::ToUtf8(*entry);
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, StringTableText, ::testing::ValuesIn(kExpected),
                         [](const auto& info) { return std::to_string(info.param.id); });

TEST(StringTable, HasNoEntriesOutsideTheThreeBlocks) {
  for (std::uint32_t id : {0u, 1u, 129u, 145u, 1130u, 2000u, 2129u, 2145u, 3130u, 4129u,
                           4145u, 6130u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(FindStringTableEntry(id).has_value()) << id;
  }
}

TEST(StringTable, EveryIdentifierHasATextInEachLanguage) {
  int found = 0;
  for (std::uint32_t id = 0; id < 5000; ++id) {
    if (FindStringTableEntry(id).has_value()) ++found;
  }
  EXPECT_EQ(found, 45);
  for (std::uint32_t id = kStrFirst; id <= kStrLast; ++id) {
    for (std::int32_t offset :
         {kLanguageOffsetJapanese, kLanguageOffsetEnglish, kLanguageOffsetChinese}) {
      const auto entry = FindStringTableEntry(id + offset);
      ASSERT_TRUE(entry.has_value()) << id + offset;
      EXPECT_FALSE(entry->empty()) << id + offset;
    }
  }
}

TEST(StringTable, LineBreaksAreRealLineBreaks) {
  // The update question has three lines in Japanese and English, two in Chinese.
  const auto count = [](std::uint32_t id) {
    const auto text = *FindStringTableEntry(id);
    return std::count(text.begin(), text.end(), u'\n');
  };
  EXPECT_EQ(count(kStrUpdateQuestion), 2);
  EXPECT_EQ(count(kStrUpdateQuestion + kLanguageOffsetEnglish), 2);
  EXPECT_EQ(count(kStrUpdateQuestion + kLanguageOffsetChinese), 1);
  EXPECT_EQ(FindStringTableEntry(kStrUpdateQuestion + kLanguageOffsetEnglish)->find(u'\\'),
            std::u16string_view::npos);
}

TEST(StringTable, ColonsDifferBetweenJapaneseAndChinese) {
  EXPECT_EQ(FindStringTableEntry(kStrRouteLabel)->back(), u'\uFF1A');
  EXPECT_EQ(FindStringTableEntry(kStrStatusLabel)->back(), u'\uFF1A');
  EXPECT_EQ(FindStringTableEntry(kStrRouteLabel + kLanguageOffsetChinese)->back(), u':');
  EXPECT_EQ(FindStringTableEntry(kStrStatusLabel + kLanguageOffsetChinese)->back(), u':');
}

}  // namespace
}  // namespace pd
