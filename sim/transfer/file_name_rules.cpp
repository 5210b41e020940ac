/*
 * Decides whether a pushed file's name may be stored in the receive folder, and pulls that name
 * out of a request target. CheckReceiveName runs a fixed chain of refusals, each returning a
 * NameCheck with only a reason, and succeeds only when every check passes. HostNameProblem then
 * measures the accepted UTF-16 name in UTF-8 bytes against the host's limit. LastPathSegment
 * returns the segment still encoded, and PercentDecode turns its escapes into raw bytes that are
 * not yet known to be valid UTF-8.
 */
#include "transfer/file_name_rules.h"

#include <array>

#include "base/text.h"

namespace pd::sim {
namespace {

constexpr std::size_t kMaxNameUnits = 255;
constexpr std::size_t kMaxPathChars = 259;

NameCheck Refuse(std::string reason) {
  NameCheck c;
  c.reason = std::move(reason);
  return c;
}

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and the console names), compared without case on the
// part before the first dot with trailing blanks removed, as the terminal's file system does.
bool IsDeviceName(std::u16string_view name) {
  // With no dot, find gives npos and the whole name is kept; "com1.txt" gives "com1", and "CON
  // .log" gives "CON " before the blanks are trimmed.
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  static constexpr std::array<std::u16string_view, 6> kPlain = {u"CON",     u"PRN",
                                                                 u"AUX",     u"NUL",
                                                                 u"CONIN$",  u"CONOUT$"};
  for (auto d : kPlain) {
    if (EqualsIgnoreCase(base, d)) return true;
  }
  // Only a single digit from 1 to 9 counts: "LPT1" is a device name, but "COM0" and "COM10" are
  // not.
  if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9') {
    const std::u16string_view stem = base.substr(0, 3);
    if (EqualsIgnoreCase(stem, u"COM") || EqualsIgnoreCase(stem, u"LPT")) return true;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

NameCheck CheckReceiveName(std::string_view utf8, std::u16string_view folder) {
  if (utf8.empty()) return Refuse("empty file name");
  auto decoded = FromUtf8Strict(utf8);
  if (!decoded) return Refuse("file name is not valid UTF-8");
  const std::u16string& name = *decoded;
  for (char16_t c : name) {
    if (IsControl(c)) return Refuse("file name holds a control character");
  }
  if (name.find_first_of(u"\\/") != std::u16string::npos) {
    return Refuse("file name holds a path separator");
  }
  if (name == u"." || name == u"..") return Refuse("file name is a relative folder name");
  // A letter and a colon, as in "C:" or "d:x", is refused before the general ':' check below, so
  // the host gets the more specific reason.
  if (name.size() >= 2 && name[1] == u':' &&
      ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'))) {
    return Refuse("file name is a drive name");
  }
  if (name.find_first_of(u"<>:\"|?*") != std::u16string::npos) {
    return Refuse("file name holds a character the terminal does not allow (<>:\"|?*)");
  }
  if (name.back() == u'.' || name.back() == u' ') {
    return Refuse("file name ends with a dot or a blank");
  }
  if (IsDeviceName(name)) return Refuse("file name is a device name");
  if (name.size() > kMaxNameUnits) return Refuse("file name is longer than 255 characters");
  // The 1 is the separator; with a 200-unit folder, a 58-unit name gives 259 and passes, while a
  // 59-unit name gives 260 and is refused.
  if (folder.size() + 1 + name.size() > kMaxPathChars) {
    return Refuse("path of the file on the terminal would be longer than 259 characters");
  }
  NameCheck ok;
  ok.ok = true;
  ok.name = name;
  return ok;
}

std::string HostNameProblem(const std::u16string& name, std::size_t hostNameMax) {
  // Counted in UTF-8 bytes: 100 ASCII characters take 100 bytes, and 100 Greek letters take 200.
  const std::size_t bytes = ToUtf8(name).size();
  if (bytes <= hostNameMax) return {};
  return "file name takes " + std::to_string(bytes) + " bytes in UTF-8; the terminal's drive holds " +
         "names of at most " + std::to_string(hostNameMax) + " bytes";
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // "%4" at index 0 of a 2-character text gives 2 >= 2 and is refused; "%41" has length 3 and
    // decodes to one byte.
    if (i + 2 >= text.size()) return std::nullopt;  // fewer than two characters follow
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string_view LastPathSegment(std::string_view target) {
  if (const auto scheme = target.find("://"); scheme != std::string_view::npos &&
                                              target.find('/') > scheme) {
    const auto pathStart = target.find('/', scheme + 3);
    target = pathStart == std::string_view::npos ? std::string_view{} : target.substr(pathStart);
  }
  // Query and fragment are cut before the last '/' is sought, so "/a/b?c=/d" gives "b", not "d".
  target = target.substr(0, target.find_first_of("?#"));
  const auto slash = target.rfind('/');
  return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

}  // namespace pd::sim
