/*
 * Holds the compiled-in copy of the string table and looks texts up by entry number. Each row's
 * number is a string identifier plus a language offset, computed at compile time by Entry, so the
 * three language blocks occupy separate number ranges. FindStringTableEntry matches the number
 * exactly, so callers must add the display language's offset before looking up a text.
 */
#include "resources/string_table.h"

namespace pd {
namespace {

// One table row. The number already includes the language offset, and the text points at a string
// literal, which lives for the whole program.
struct StringTableEntry {
  std::uint32_t number;
  const char16_t* text;
};

// Shorter form of LocalizedStringNumber, so each row reads as identifier then language. For
// example, kQuit with the English offset gives 144 + 2000 = 2144, and with the Chinese offset
// 4144.
constexpr std::uint32_t Entry(StringId id, std::int32_t languageOffset) {
  return LocalizedStringNumber(id, languageOffset);
}

// One block per language, each in identifier order. "\n" is a line break within the text.
constexpr StringTableEntry kStringTable[] = {
    {Entry(StringId::kRouteLabel, kLanguageOffsetJapanese), u"通信経路："},
    {Entry(StringId::kStatusLabel, kLanguageOffsetJapanese), u"待受状態："},
    {Entry(StringId::kStatusIdle, kLanguageOffsetJapanese), u"停止"},
    {Entry(StringId::kStartStandby, kLanguageOffsetJapanese), u"待受開始"},
    {Entry(StringId::kStandbyFrame, kLanguageOffsetJapanese), u"待受"},
    {Entry(StringId::kRouteUsb, kLanguageOffsetJapanese), u"USB通信ユニット(COM)"},
    {Entry(StringId::kRouteLan, kLanguageOffsetJapanese), u"LAN通信ユニット(TCP/IP)"},
    {Entry(StringId::kRouteWlan, kLanguageOffsetJapanese), u"無線LAN"},
    {Entry(StringId::kStopStandby, kLanguageOffsetJapanese), u"待受停止"},
    {Entry(StringId::kOnStandby, kLanguageOffsetJapanese), u"待受中"},
    {Entry(StringId::kUpdateQuestion, kLanguageOffsetJapanese), u"パッケージファイルを検出しました。\nアップデートを実行します。\nよろしいですか？"},
    {Entry(StringId::kRequestWriteFailed, kLanguageOffsetJapanese), u"FlashDiskの書き込みに失敗しました"},
    {Entry(StringId::kStandbyFailed, kLanguageOffsetJapanese), u"待ち受けに失敗しました"},
    {Entry(StringId::kConnecting, kLanguageOffsetJapanese), u"接続中"},
    {Entry(StringId::kQuit, kLanguageOffsetJapanese), u"終了"},
    {Entry(StringId::kRouteLabel, kLanguageOffsetEnglish), u"Use Device:"},
    {Entry(StringId::kStatusLabel, kLanguageOffsetEnglish), u"Standby mode:"},
    {Entry(StringId::kStatusIdle, kLanguageOffsetEnglish), u"Stop"},
    {Entry(StringId::kStartStandby, kLanguageOffsetEnglish), u"Start standby"},
    {Entry(StringId::kStandbyFrame, kLanguageOffsetEnglish), u"Standby"},
    {Entry(StringId::kRouteUsb, kLanguageOffsetEnglish), u"USB Comm Unit (COM)"},
    {Entry(StringId::kRouteLan, kLanguageOffsetEnglish), u"LAN Comm Unit"},
    {Entry(StringId::kRouteWlan, kLanguageOffsetEnglish), u"Wireless LAN"},
    {Entry(StringId::kStopStandby, kLanguageOffsetEnglish), u"Stop standby"},
    {Entry(StringId::kOnStandby, kLanguageOffsetEnglish), u"On standby"},
    {Entry(StringId::kUpdateQuestion, kLanguageOffsetEnglish), u"A package file was found.\nThe system will run update.\nIs it OK?"},
    {Entry(StringId::kRequestWriteFailed, kLanguageOffsetEnglish), u"Failed to write to FlashDisk"},
    {Entry(StringId::kStandbyFailed, kLanguageOffsetEnglish), u"Failed"},
    {Entry(StringId::kConnecting, kLanguageOffsetEnglish), u"Connecting"},
    {Entry(StringId::kQuit, kLanguageOffsetEnglish), u"Quit"},
    {Entry(StringId::kRouteLabel, kLanguageOffsetChinese), u"通信方式:"},
    {Entry(StringId::kStatusLabel, kLanguageOffsetChinese), u"待机状态:"},
    {Entry(StringId::kStatusIdle, kLanguageOffsetChinese), u"停止"},
    {Entry(StringId::kStartStandby, kLanguageOffsetChinese), u"开始待机"},
    {Entry(StringId::kStandbyFrame, kLanguageOffsetChinese), u"待机"},
    {Entry(StringId::kRouteUsb, kLanguageOffsetChinese), u"USB通讯单元(COM)"},
    {Entry(StringId::kRouteLan, kLanguageOffsetChinese), u"LAN通信底座"},
    {Entry(StringId::kRouteWlan, kLanguageOffsetChinese), u"无线网"},
    {Entry(StringId::kStopStandby, kLanguageOffsetChinese), u"停止待机"},
    {Entry(StringId::kOnStandby, kLanguageOffsetChinese), u"待机状态"},
    {Entry(StringId::kUpdateQuestion, kLanguageOffsetChinese), u"发现升级用文件包，\n是否进行升级？"},
    {Entry(StringId::kRequestWriteFailed, kLanguageOffsetChinese), u"Flash Disk文件写入失败"},
    {Entry(StringId::kStandbyFailed, kLanguageOffsetChinese), u"等待连接失败"},
    {Entry(StringId::kConnecting, kLanguageOffsetChinese), u"连接中"},
    {Entry(StringId::kQuit, kLanguageOffsetChinese), u"结束"},
};

}  // namespace

// Linear search over all 45 rows, returning the first row whose number matches. Identifiers run
// from 130 to 144 and the offsets differ by 2000, so no two rows share a number.
std::optional<std::u16string_view> FindStringTableEntry(std::uint32_t number) {
  for (const auto& entry : kStringTable) {
    // The view points at the static literal itself, so it stays valid after the call returns.
    if (entry.number == number) return std::u16string_view(entry.text);
  }
  // A number outside the three blocks yields no text. Examples are a bare identifier plus an
  // unused offset, such as 130 + 1000, or 145 at any offset.
  return std::nullopt;
}

}  // namespace pd
