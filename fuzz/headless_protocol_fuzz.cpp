// The headless command parser: any line is either skipped, a command or an error; words
// quoted back the way the protocol quotes them split into the same words; key names and
// virtual keys map onto each other.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "frontend/headless_protocol.h"
#include "fuzz_check.h"

namespace {

// One word in the protocol's quoted form.
std::string Quote(const std::string& word) {
  std::string out = "\"";
  for (unsigned char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fe = pd::sim::frontend;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const fe::ParsedLine parsed = fe::ParseCommandLine(line);
  const int outcomes = (parsed.empty ? 1 : 0) + (parsed.command ? 1 : 0) + (parsed.error.empty() ? 0 : 1);
  FUZZ_CHECK(outcomes == 1, "a line must be exactly one of: skipped, a command, an error");
  if (parsed.command && (parsed.command->kind == fe::CommandKind::Press ||
                         parsed.command->kind == fe::CommandKind::KeyDown ||
                         parsed.command->kind == fe::CommandKind::KeyUp)) {
    FUZZ_CHECK(parsed.command->virtualKey != 0, "a key command without a key");
  }

  std::string error;
  const auto words = fe::SplitWords(line, &error);
  if (words) {
    std::string requoted;
    for (const auto& w : *words) requoted += (requoted.empty() ? "" : " ") + Quote(w);
    std::string again;
    const auto split = fe::SplitWords(requoted, &again);
    FUZZ_CHECK(split.has_value(), "quoted words do not split again");
    FUZZ_CHECK(*split == *words, "quoted words split into other words");
  } else {
    FUZZ_CHECK(!error.empty(), "a line that does not split has no error text");
  }

  if (size > 0) {
    const std::uint8_t vk = fe::VirtualKeyFromName(line);
    if (vk != 0) {
      FUZZ_CHECK(fe::VirtualKeyFromName(fe::NameOfVirtualKey(vk)) == vk,
                 "a key's canonical name names another key");
    }
  }
  return 0;
}
