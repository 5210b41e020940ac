// Where parceldock-push sends files: a terminal's route as the host reaches it.
//
//   http://HOST:PORT/            the LAN or wireless LAN route
//   http://HOST:PORT/folder/     the same, files put below folder/
//   unix:PATH                    the USB route's Unix domain socket
//   unix:PATH/folder/            the same, files put below folder/
//
// For unix: the socket path is the shortest prefix that names something other than a folder
// on the host (a socket, or nothing yet while the route is closed); the rest is the folder.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pd::push {

struct Target {
  std::string text;        // as the user wrote it, for messages and reports
  std::string socketPath;  // unix: the socket; empty for http
  std::string origin;      // "http://HOST:PORT" (for unix: "http://terminal")
  std::string folder;      // "/" or "/folder/.../"
};

struct TargetParse {
  std::optional<Target> target;
  std::string error;  // one line when !target
};

// Whether a host path is an existing folder (so it cannot be the socket itself).
using IsFolder = std::function<bool(const std::string& path)>;

TargetParse ParseTarget(const std::string& text, const IsFolder& isFolder);
// The same with the host's file system.
TargetParse ParseTarget(const std::string& text);

// Percent-encodes a file name for one segment of a URL path (unreserved characters kept).
std::string EncodePathSegment(const std::string& name);
// The request target of `name` in the target's folder ("/folder/NAME").
std::string PathOf(const Target& target, const std::string& name);

}  // namespace pd::push
