// The receive folder's name rules: a name that is accepted names a file directly inside the
// receive folder (whatever the host does with it) and is the name that was sent; the
// request-target helpers never read outside their input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "transfer/file_name_rules.h"

namespace {

bool IsReserved(char16_t c) {
  return c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':' || c == u'*' ||
         c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::u16string folder = u"\\FlashDisk\\QX_FILES\\drv1";

  const pd::sim::NameCheck check = pd::sim::CheckReceiveName(input, folder);
  if (check.ok) {
    const std::u16string& name = check.name;
    FUZZ_CHECK(!name.empty() && name.size() <= 255, "accepted name of a bad length");
    FUZZ_CHECK(folder.size() + 1 + name.size() <= 259, "accepted name makes too long a path");
    FUZZ_CHECK(name != u"." && name != u"..", "accepted a dot name");
    for (char16_t c : name) FUZZ_CHECK(!IsReserved(c), "accepted a reserved character");
    FUZZ_CHECK(name.back() != u'.' && name.back() != u' ', "accepted a trailing dot or blank");
    FUZZ_CHECK(pd::sim::ToUtf8(name) == input, "the accepted name is not the name sent");
    // On the host the name stays one entry of the receive folder.
    const std::filesystem::path receive = "/receive";
    const std::filesystem::path host = (receive / pd::sim::ToUtf8(name)).lexically_normal();
    FUZZ_CHECK(host.parent_path() == receive, "an accepted name leaves the receive folder");
  } else {
    FUZZ_CHECK(!check.reason.empty(), "a refused name without a reason");
  }

  const std::string_view segment = pd::sim::LastPathSegment(input);
  FUZZ_CHECK(segment.find('/') == std::string_view::npos, "a path segment holds a slash");
  if (!segment.empty()) {
    FUZZ_CHECK(segment.data() >= input.data() &&
                   segment.data() + segment.size() <= input.data() + input.size(),
               "the segment is not part of the target");
  }
  if (const auto decoded = pd::sim::PercentDecode(input)) {
    FUZZ_CHECK(decoded->size() <= input.size(), "decoding made the text longer");
  }
  return 0;
}
