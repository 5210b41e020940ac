// The INI writer and reader: an existing file of any bytes, then one value written into it.
// A write that succeeds reads back as written and is stable (writing the same value again
// leaves the file's bytes as they are); a refused write leaves the file untouched.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "terminal/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = pd::fuzz::ScratchFolder("ini");
  static const std::filesystem::path file = folder / "request.ini";
  pd::fuzz::ResetFolder(folder);

  // existing file \0\0 section \0\0 key \0\0 value; "-" as the whole file means "no file".
  pd::fuzz::FieldReader in(data, size);
  const std::string_view existing = in.Next();
  const std::u16string section = pd::sim::FromUtf8(in.Next());
  const std::u16string key = pd::sim::FromUtf8(in.Next());
  const std::u16string value = pd::sim::FromUtf8(in.Rest());
  if (existing != "-") pd::fuzz::WriteWholeFile(file, existing);
  const std::string before = pd::fuzz::ReadWholeFile(file);

  if (!pd::sim::WriteIniString(file, section, key, value)) {
    FUZZ_CHECK(pd::fuzz::ReadWholeFile(file) == before, "a refused write changed the file");
    FUZZ_CHECK(existing == "-" || std::filesystem::exists(file), "a refused write removed the file");
    return 0;
  }
  const auto read = pd::sim::ReadIniString(file, section, key);
  FUZZ_CHECK(read.has_value(), "a written value cannot be found again");
  FUZZ_CHECK(*read == value, "a written value reads back differently");

  const std::string written = pd::fuzz::ReadWholeFile(file);
  FUZZ_CHECK(pd::sim::WriteIniString(file, section, key, value), "the same write fails the second time");
  FUZZ_CHECK(pd::fuzz::ReadWholeFile(file) == written, "writing the same value again changes the file");
  return 0;
}
