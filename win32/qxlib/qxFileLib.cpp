// qxFileLib.dll: the INI writer.
#include "qx_bridge.h"
#include "qx_exports.h"

using pd::qx::Bridge;

// The casts below treat wchar_t strings as pd::WChar, so the build stops here if their sizes
// differ.
static_assert(sizeof(wchar_t) == sizeof(pd::WChar), "wide characters are 16-bit");

extern "C" {

// All four strings reach the bridge as the same pointers, with no conversion.
std::int32_t qxIniWriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                              const wchar_t* filePath) {
  return Bridge().qxIniWriteString(
      reinterpret_cast<const pd::WChar*>(section), reinterpret_cast<const pd::WChar*>(key),
      reinterpret_cast<const pd::WChar*>(value), reinterpret_cast<const pd::WChar*>(filePath));
}

}  // extern "C"
