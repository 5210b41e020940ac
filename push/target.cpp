#include "push/target.h"

#include <filesystem>
#include <system_error>

namespace pd::push {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A folder part must be "/", or segments of one or more characters each ending in '/'.
std::optional<std::string> FolderOf(const std::string& rest, std::string* error) {
  if (rest.empty()) return std::string("/");
  // For example, "/inbox/" passes and "/inbox" fails; a lone "/" passes.
  if (rest.front() != '/' || rest.back() != '/') {
    *error = "a folder must end with '/'";
    return std::nullopt;
  }
  if (rest.find("//") != std::string::npos) {
    *error = "a folder has an empty segment";
    return std::nullopt;
  }
  for (char c : rest) {
    // Control characters are refused, and so are '?' and '#', which would start a URL query or
    // fragment.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '?' || c == '#') {
      *error = "a folder holds a character that cannot stand in a path";
      return std::nullopt;
    }
  }
  return rest;
}

TargetParse Fail(const std::string& text, const std::string& why) {
  return TargetParse{std::nullopt, "bad target \"" + text + "\": " + why};
}

TargetParse ParseHttp(const std::string& text) {
  const std::string scheme = "http://";
  const std::string rest = text.substr(scheme.size());
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  if (authority.empty()) return Fail(text, "no host");
  // rfind takes the last colon, so "[::1]:8080" splits into host "[::1]" and port "8080".
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos || colon + 1 == authority.size()) {
    return Fail(text, "no port (http://HOST:PORT/)");
  }
  const std::string host = authority.substr(0, colon);
  const std::string port = authority.substr(colon + 1);
  if (host.empty()) return Fail(text, "no host");
  // At most 5 digits reach stoul, so it cannot throw or overflow; an empty port was refused above.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) == 0 || std::stoul(port) > 65535) {
    return Fail(text, "the port must be a number from 1 to 65535");
  }
  if (host.find_first_of("@ \t") != std::string::npos) return Fail(text, "bad host");
  std::string error;
  auto folder = FolderOf(slash == std::string::npos ? "" : rest.substr(slash), &error);
  if (!folder) return Fail(text, error);
  return TargetParse{Target{text, "", "http://" + authority, *folder}, ""};
}

TargetParse ParseUnix(const std::string& text, const IsFolder& isFolder) {
  const std::string path = text.substr(5);
  if (path.empty()) return Fail(text, "no socket path (unix:PATH)");
  std::string error;
  if (path.back() != '/') {
    // No folder: the whole path is the socket.
    return TargetParse{Target{text, path, "http://terminal", "/"}, ""};
  }
  // The socket is the shortest prefix, ending before a '/', that is not a folder on the host
  // (the socket itself, or nothing while the route is closed); the rest is the folder.
  std::string::size_type end = path.find('/', 1);
  // For example, in "/run/pd.sock/inbox/", "/run" is a folder and "/run/pd.sock" is not, giving
  // that socket and folder "/inbox/". Searching from position 1 avoids an empty first candidate.
  while (end != std::string::npos) {
    const std::string candidate = path.substr(0, end);
    if (!isFolder(candidate)) {
      auto folder = FolderOf(path.substr(end), &error);
      if (!folder) return Fail(text, error);
      return TargetParse{Target{text, candidate, "http://terminal", *folder}, ""};
    }
    end = path.find('/', end + 1);
  }
  return Fail(text, "no socket in the path (every part of it is a folder)");
}

}  // namespace

TargetParse ParseTarget(const std::string& text, const IsFolder& isFolder) {
  if (StartsWith(text, "http://")) return ParseHttp(text);
  if (StartsWith(text, "unix:")) return ParseUnix(text, isFolder);
  if (StartsWith(text, "https://")) return Fail(text, "the terminal speaks plain http only");
  return Fail(text, "a target is http://HOST:PORT/ or unix:PATH");
}

TargetParse ParseTarget(const std::string& text) {
  // The error_code overload of is_directory returns false on a missing path instead of throwing.
  return ParseTarget(text, [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
  });
}

std::string EncodePathSegment(const std::string& name) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Each byte outside A–Z, a–z, 0–9 and -._~ becomes %XX in upper-case hex, so '/' turns into %2F
  // and the name stays one segment. For example, "a b.txt" gives "a%20b.txt".
  for (unsigned char c : name) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PathOf(const Target& target, const std::string& name) {
  return target.folder + EncodePathSegment(name);
}

}  // namespace pd::push
