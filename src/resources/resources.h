// The program's resources beside the string table: the standby dialog's template and its
// control identifiers, the application icon and the version block. The resource script of
// the Win32 build (win32/app/parceldock.rc) holds the same, checked by a test.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

namespace pd {

inline constexpr int kIddStandby = 102;
inline constexpr int kIdiAppIcon = 128;

// Controls of the standby dialog.
inline constexpr int kIdcQuit = 1000;
inline constexpr int kIdcRouteList = 1004;
inline constexpr int kIdcStandbyToggle = 1005;
inline constexpr int kIdcStandbyFrame = 1006;
inline constexpr int kIdcRouteLabel = 1007;
inline constexpr int kIdcStatusLabel = 1008;
inline constexpr int kIdcStatusText = 1009;

// Dialog template 102.
DialogTemplate StandbyDialogTemplate();

// Icon 128: a 32x32 and a 16x16 image, 32 bits per pixel.
IconImage AppIconImage(int size);

struct VersionInfo {
  std::uint16_t fileVersion[4];
  std::uint16_t productVersion[4];
  const char16_t* fileVersionText;
  const char16_t* productVersionText;
  const char16_t* fileDescription;
  const char16_t* productName;
  std::uint16_t translationLanguage;
  std::uint16_t translationCodePage;
};

inline constexpr VersionInfo kVersionInfo = {
    {1, 0, 0, 5}, {1, 0, 0, 5}, u"1, 0, 0, 5", u"1, 0, 0, 5", u"Parcel Dock", u"Parcel Dock",
    0x0411,       932,
};

}  // namespace pd
