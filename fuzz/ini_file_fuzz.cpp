// The INI writer and reader: an existing file of any bytes, then one value written into it.
// A write is refused exactly when the section, key or value cannot stand in an INI file; a
// write that succeeds reads back as written and is stable (writing the same value again
// leaves the file's bytes as they are). The writer and reader are pure functions over the file's bytes
// (SetIniString, FindIniString), so the target runs in memory: WriteIniString and
// ReadIniString only add reading the file and replacing it atomically (unit tests).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "terminal/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // existing file \0\0 section \0\0 key \0\0 value; "-" as the whole file means "no file".
  pd::fuzz::FieldReader in(data, size);
  const std::string_view existing = in.Next();
  const std::u16string section = pd::sim::FromUtf8(in.Next());
  const std::u16string key = pd::sim::FromUtf8(in.Next());
  const std::u16string value = pd::sim::FromUtf8(in.Rest());
  const std::optional<std::string_view> before =
      existing == "-" ? std::nullopt : std::optional<std::string_view>(existing);

  const std::optional<std::string> written = pd::sim::SetIniString(before, section, key, value);
  const bool valid = pd::sim::IsValidIniSection(section) && pd::sim::IsValidIniKey(key) &&
                     pd::sim::IsValidIniValue(value);
  FUZZ_CHECK(written.has_value() == valid, "a write is refused exactly when its text is invalid");
  if (!written) return 0;

  const auto read = pd::sim::FindIniString(*written, section, key);
  FUZZ_CHECK(read.has_value(), "a written value cannot be found again");
  FUZZ_CHECK(*read == value, "a written value reads back differently");
  FUZZ_CHECK(pd::sim::SetIniString(*written, section, key, value) == written,
             "writing the same value again changes the file");
  return 0;
}
