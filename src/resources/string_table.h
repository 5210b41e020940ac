// Identifiers of the program's string table. The texts are in the resource script
// (parceldock.rc), in three language blocks: a text is looked up by its identifier plus the
// language offset of the display language (0 Japanese, 2000 English, 4000 simplified
// Chinese), through the platform's string loader (the module's string resources).
#pragma once

#include <cstdint>

namespace pd {

// Language offsets added to a string identifier.
inline constexpr std::int32_t kLanguageOffsetJapanese = 0;
inline constexpr std::int32_t kLanguageOffsetEnglish = 2000;
inline constexpr std::int32_t kLanguageOffsetChinese = 4000;

// String identifiers, before the language offset is added.
enum class StringId : std::uint32_t {
  kRouteLabel = 130,           // label of the route list
  kStatusLabel = 131,          // label of the status text
  kStatusIdle = 132,           // status text when idle
  kStartStandby = 133,         // toggle text when idle
  kStandbyFrame = 134,         // frame around the controls
  kRouteUsb = 135,             // route list entry 0
  kRouteLan = 136,             // route list entry 1
  kRouteWlan = 137,            // route list entry 2
  kStopStandby = 138,          // toggle text during standby
  kOnStandby = 139,            // status text during standby
  kUpdateQuestion = 140,       // package found: run the update?
  kRequestWriteFailed = 141,   // request file not written
  kStandbyFailed = 142,        // standby failure box
  kConnecting = 143,           // status text while connecting
  kQuit = 144,                 // Quit button
};

// Every identifier, in table order.
inline constexpr StringId kStringIds[] = {
    StringId::kRouteLabel,     StringId::kStatusLabel,         StringId::kStatusIdle,
    StringId::kStartStandby,   StringId::kStandbyFrame,        StringId::kRouteUsb,
    StringId::kRouteLan,       StringId::kRouteWlan,           StringId::kStopStandby,
    StringId::kOnStandby,      StringId::kUpdateQuestion,      StringId::kRequestWriteFailed,
    StringId::kStandbyFailed,  StringId::kConnecting,          StringId::kQuit,
};

// The table entry number of `id` in the language block at `languageOffset`.
constexpr std::uint32_t LocalizedStringNumber(StringId id, std::int32_t languageOffset) {
  return static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(languageOffset);
}

}  // namespace pd
