// The program's string table: every text it shows, in three language blocks. A text is
// looked up by its identifier plus the language offset (0 Japanese, 2000 English, 4000
// simplified Chinese).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pd {

// Language offsets added to a string identifier.
inline constexpr std::int32_t kLanguageOffsetJapanese = 0;
inline constexpr std::int32_t kLanguageOffsetEnglish = 2000;
inline constexpr std::int32_t kLanguageOffsetChinese = 4000;

// String identifiers (before the language offset is added).
inline constexpr std::uint32_t kStrRouteLabel = 130;       // label of the route list
inline constexpr std::uint32_t kStrStatusLabel = 131;      // label of the status text
inline constexpr std::uint32_t kStrStatusIdle = 132;       // status text when idle
inline constexpr std::uint32_t kStrStartStandby = 133;     // toggle text when idle
inline constexpr std::uint32_t kStrStandbyFrame = 134;     // frame around the controls
inline constexpr std::uint32_t kStrRouteUsb = 135;         // route list entry 0
inline constexpr std::uint32_t kStrRouteLan = 136;         // route list entry 1
inline constexpr std::uint32_t kStrRouteWlan = 137;        // route list entry 2
inline constexpr std::uint32_t kStrStopStandby = 138;      // toggle text during standby
inline constexpr std::uint32_t kStrOnStandby = 139;        // status text during standby
inline constexpr std::uint32_t kStrUpdateQuestion = 140;   // package found: run the update?
inline constexpr std::uint32_t kStrRequestWriteFailed = 141;  // request file not written
inline constexpr std::uint32_t kStrStandbyFailed = 142;    // standby failure box
inline constexpr std::uint32_t kStrConnecting = 143;       // status text while connecting
inline constexpr std::uint32_t kStrQuit = 144;             // Quit button

inline constexpr std::uint32_t kStrFirst = kStrRouteLabel;
inline constexpr std::uint32_t kStrLast = kStrQuit;

// The entry with identifier `id` (offset included), or nothing when the table has none.
// The view refers to static storage.
std::optional<std::u16string_view> FindStringTableEntry(std::uint32_t id);

}  // namespace pd
