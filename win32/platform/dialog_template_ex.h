// The port's dialog template as the bytes of a Win32 extended dialog template
// (DLGTEMPLATEEX followed by its DLGITEMTEMPLATEEX items), the form
// CreateDialogIndirectParamW takes and a resource compiler writes for a DIALOGEX block.
// Plain C++: the resource test on Linux builds the same bytes and compares them with the
// compiled resource script.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window_system.h"

namespace pd::win32 {

// Font fields the port's template does not carry; a resource script's DIALOGEX block
// states them as FONT points, face, 0, 0, 0x1.
inline constexpr std::uint16_t kTemplateFontWeight = 0;   // FW_DONTCARE
inline constexpr std::uint8_t kTemplateFontItalic = 0;
inline constexpr std::uint8_t kTemplateFontCharSet = 1;   // DEFAULT_CHARSET

// Predefined control classes are written as their atoms (0xFFFF, atom), as a resource
// compiler does; any other class by name. The bytes start DWORD-aligned; each item is
// padded to a DWORD boundary from the start.
std::vector<std::uint8_t> BuildDialogTemplateEx(const DialogTemplate& tmpl);

// The atom of a predefined control class (case-insensitive), or 0 when `className` is none.
std::uint16_t PredefinedClassAtom(const WString& className);

}  // namespace pd::win32
