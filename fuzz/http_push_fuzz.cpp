// A host's raw bytes on a connection of the transfer service: the whole request path (HTTP
// parsing, framing, names, digests, multipart, staging, commit). Whatever the bytes, nothing is
// written outside the receive folder, no temporary file stays behind, a file that was there
// before changes only when the answer names it, and an answer of success means the body the
// host framed is stored whole under the named file.
//
// Built twice, both on one thread, admitted as a Listen would admit them (ListenHub's
// admit-at-once), with the file-system calls' syncs off, the folders in /dev/shm when it is
// there and the simulated clock standing still: fuzz_http_push puts the bytes into a socket
// pair and the session reads them from the socket (ConnectionStream, as a host's);
// fuzz_http_request (PD_FUZZ_IN_MEMORY) hands them to the session as a request in memory
// (MemoryStream), without a socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/sim_clock.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "transfer/file_ops.h"
#include "transfer/listen_hub.h"
#include "transfer/push_session.h"
#include "transfer/receive_folder_index.h"

namespace fs = std::filesystem;

namespace {

using namespace pd::sim;
using pd::sim::Trim;

constexpr std::string_view kKeptName = "kept.txt";
constexpr std::string_view kKeptContent = "a file that was there before\n";

// The request as a strict HTTP/1.1 reader sees it: the head (CRLF lines), its header fields
// and what follows the head. Only used to state what a success must have stored.
struct StrictRequest {
  bool parsed = false;
  std::string method;
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string_view rest;
};

StrictRequest ParseStrict(std::string_view bytes) {
  StrictRequest r;
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return r;
  std::string_view head = bytes.substr(0, headEnd + 2);
  r.rest = bytes.substr(headEnd + 4);
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  r.method = std::string(requestLine.substr(0, requestLine.find(' ')));
  head.remove_prefix(lineEnd + 2);
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return r;
    r.headers.emplace(Lower(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  }
  r.parsed = true;
  return r;
}

// Chunked framing exactly as RFC 9112 writes it; nullopt on anything else.
std::optional<std::string> DecodeChunkedStrict(std::string_view in) {
  std::string out;
  for (;;) {
    const std::size_t lineEnd = in.find("\r\n");
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::string_view sizeText = in.substr(0, lineEnd);
    // Extensions are ignored; blanks (BWS) may stand between the size and their ';', and
    // only there.
    if (const std::size_t semicolon = sizeText.find(';'); semicolon != std::string_view::npos) {
      sizeText = sizeText.substr(0, semicolon);
      while (!sizeText.empty() && (sizeText.back() == ' ' || sizeText.back() == '\t')) {
        sizeText.remove_suffix(1);
      }
    }
    if (sizeText.empty() || sizeText.size() > 15) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : sizeText) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                  ? c - '0'
                                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    in.remove_prefix(lineEnd + 2);
    if (n == 0) {
      // Trailer fields, then the empty line.
      for (;;) {
        const std::size_t end = in.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        if (end == 0) return out;
        in.remove_prefix(end + 2);
      }
    }
    if (in.size() < n + 2 || in.substr(n, 2) != "\r\n") return std::nullopt;
    out.append(in.substr(0, n));
    in.remove_prefix(n + 2);
  }
}

// Names between quotes in a "stored N files: "a", "b"" answer.
std::vector<std::string> StoredNames(const std::string& answerBody) {
  std::vector<std::string> names;
  std::size_t at = answerBody.find(':');
  while (at != std::string::npos) {
    const std::size_t open = answerBody.find('"', at + 1);
    if (open == std::string::npos) break;
    const std::size_t close = answerBody.find('"', open + 1);
    if (close == std::string::npos) break;
    names.push_back(answerBody.substr(open + 1, close - open - 1));
    at = close;
  }
  return names;
}

// The file among `files` whose name equals `name` as the terminal compares names.
std::optional<fs::path> FindIgnoringCase(const std::vector<fs::path>& files, const std::string& name) {
  const std::u16string wanted = pd::sim::FromUtf8(name);
  for (const auto& file : files) {
    if (pd::sim::EqualsIgnoreCase(pd::sim::FromUtf8(file.filename().string()), wanted)) return file;
  }
  return std::nullopt;
}

struct Answer {
  int status = 0;
  std::string body;
};

Answer ParseAnswer(std::string raw) {
  Answer a;
  // Interim answers (100 Continue) come before the final one.
  while (raw.rfind("HTTP/1.1 1", 0) == 0 && raw.find("\r\n\r\n") != std::string::npos) {
    raw.erase(0, raw.find("\r\n\r\n") + 4);
  }
  if (raw.rfind("HTTP/1.1 ", 0) == 0 && raw.size() >= 12) a.status = std::atoi(raw.c_str() + 9);
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd != std::string::npos) a.body = raw.substr(headEnd + 4);
  return a;
}

#ifndef PD_FUZZ_IN_MEMORY
std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}
#endif

// What a success must have stored, when the request states it exactly; nullopt when the
// framing is one a strict reader would not accept (then no success is allowed) and an
// empty "unknown" when this check cannot tell (content codings, multipart, bare LF heads).
struct Expectation {
  bool successAllowed = true;
  std::optional<std::string> body;
};

Expectation Expect(std::string_view bytes) {
  Expectation e;
  const StrictRequest r = ParseStrict(bytes);
  if (!r.parsed) return e;
  if (r.headers.count("content-encoding") != 0) return e;
  const auto type = r.headers.find("content-type");
  if (type != r.headers.end() && Lower(type->second).rfind("multipart/", 0) == 0) return e;

  const auto coding = r.headers.equal_range("transfer-encoding");
  const auto lengths = r.headers.equal_range("content-length");
  if (coding.first != coding.second) {
    if (std::next(coding.first) != coding.second || Lower(coding.first->second) != "chunked") {
      e.successAllowed = false;
      return e;
    }
    const auto decoded = DecodeChunkedStrict(r.rest);
    if (!decoded) {
      e.successAllowed = false;
      return e;
    }
    e.body = *decoded;
    return e;
  }
  // Each Content-Length line is a comma list (RFC 9110 allows "3, 3" for a duplicated
  // field) of one decimal value, possibly repeated; a line without any value is malformed.
  std::optional<std::uint64_t> length;
  bool any = false;
  for (auto it = lengths.first; it != lengths.second; ++it) {
    any = true;
    bool lineHasValue = false;
    std::string_view list = it->second;
    for (;;) {
      const std::size_t comma = list.find(',');
      const std::string value(Trim(list.substr(0, comma)));
      if (!value.empty()) {
        lineHasValue = true;
        if (value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos ||
            (length && *length != std::stoull(value))) {
          e.successAllowed = false;  // not a number, or conflicting lengths
          return e;
        }
        length = std::stoull(value);
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    if (!lineHasValue) {
      e.successAllowed = false;
      return e;
    }
  }
  if (!any) return e;
  const std::uint64_t n = *length;
  if (n > r.rest.size()) {
    e.successAllowed = false;  // the host closed before the body was complete
    return e;
  }
  e.body = std::string(r.rest.substr(0, n));
  return e;
}

// The host's answer and the listen's result for `bytes`.
struct Exchange {
  Answer answer;
  std::int32_t listenResult = kTransferNoHost;
};

#ifdef PD_FUZZ_IN_MEMORY
Exchange Run(TransferContext& context, ListenHub& hub, std::string_view bytes) {
  Exchange out;
  hub.SetAdmitAtOnce(true);
  Connection connection(/*fd=*/-1, /*route=*/0);
  {
    auto stream = std::make_unique<MemoryStream>(bytes, StreamLimitsOf(context.config));
    const MemoryStream& memory = *stream;
    PushSession session(context, connection, std::move(stream));
    session.Run();
    out.answer = ParseAnswer(memory.Answer());
  }
  // A push admitted sets the route; one never admitted leaves the listen without a host.
  const TransferProgress p = hub.Snapshot();
  if (p.route >= 0) out.listenResult = p.lastResult;
  return out;
}
#else
Exchange Run(TransferContext& context, ListenHub& hub, std::string_view bytes) {
  Exchange out;
  hub.SetAdmitAtOnce(true);
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  // The whole request waits in the socket, followed by the end of the host's sending side, so
  // that the session reads it on this thread as it would read a host's.
  int room = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fds[1], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    FUZZ_CHECK(n > 0, "the request did not fit the socket's buffer");
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  {
    Connection connection(fds[0], /*route=*/0);
    PushSession session(context, connection);
    session.Run();
  }
  out.answer = ParseAnswer(ReadAll(fds[1]));
  ::close(fds[1]);
  const TransferProgress p = hub.Snapshot();
  if (p.route >= 0) out.listenResult = p.lastResult;
  return out;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef PD_FUZZ_IN_MEMORY
  static const fs::path root = [] {
    pd::sim::file_ops::SetNoSync(true);
    return pd::fuzz::MemoryScratchFolder("http-request");
  }();
  ManualClock clock;
#else
  static const fs::path root = [] {
    pd::sim::file_ops::SetNoSync(true);
    return pd::fuzz::MemoryScratchFolder("http");
  }();
  ManualClock clock;
#endif
  static const fs::path receive = root / "FlashDisk" / "QX_FILES" / "drv1";
  static const fs::path staging = root / ".incoming";
  static const fs::path kept = receive / std::string(kKeptName);
  // The folders are made once; each input leaves them as it found them (see the end).
  static const bool made = [&] {
    pd::fuzz::ResetFolder(root);
    fs::create_directories(receive);
    fs::create_directories(staging);
    pd::fuzz::WriteWholeFile(kept, kKeptContent);
    return true;
  }();
  (void)made;

  // Every folder from the root down to the receive folder, and the staging folder, watched
  // for changes: an input refused before it stored anything (most inputs) leaves no event,
  // and then the folders are known to be as they were.
  static pd::fuzz::FolderWatch watch;
  static const bool watched = [&] {
    for (const auto& folder : {root, root / "FlashDisk", root / "FlashDisk" / "QX_FILES", receive, staging}) {
      watch.Watch(folder);
    }
    return true;
  }();
  (void)watched;
  watch.Changed();  // what the last input's clean-up did

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const TransferConfig config = [&] {
    TransferConfig c;
    c.receiveFolder = receive;
    c.stagingFolder = staging;
    c.hostIdleTimeout = std::chrono::milliseconds(500);
    c.quotaBytes = 1 << 20;
    return c;
  }();
  ListenHub hub(clock, config.pendingPushMs);
  BoundRoutes routes;
  routes.usb = true;
  hub.SetRoutes(routes);
  std::atomic<std::uint64_t> serial{0};
  TransferContext context{config, clock, hub, staging, "pd-fuzz-", serial};
  // The receive folder's names, followed as the service follows them while a route is open.
  static ReceiveFolderIndex index(receive);
  context.receiveIndex = &index;

  const Exchange exchange = Run(context, hub, bytes);
  const Answer& answer = exchange.answer;
  const std::int32_t listenResult = exchange.listenResult;

  // Nothing outside the receive folder; what is in it, listed once when anything changed
  // (then every folder from the root down is read, and each is watched from then on).
  const bool changed = watch.Changed();
  std::vector<fs::path> inReceive = {kept};
  std::vector<fs::path> foldersInReceive;
  if (changed) {
    inReceive.clear();
    pd::fuzz::WalkFolder(root, [&](const fs::path& path, bool isFolder) {
      if (isFolder) {
        if (path.parent_path() == receive) {
          foldersInReceive.push_back(path);
        } else {
          watch.Watch(path);
        }
        return;
      }
      FUZZ_CHECK(path.parent_path() == receive, "a file was written outside the receive folder");
      inReceive.push_back(path);
    });
  }

  // GET and HEAD are answered 200 with the service's state; a push's success says "stored".
  const bool success =
      answer.status >= 200 && answer.status < 300 && answer.body.rfind("stored ", 0) == 0;
  if (success != (listenResult == 0)) {
    std::fprintf(stderr, "answer %d \"%s\", listen result %d\n", answer.status, answer.body.c_str(),
                 listenResult);
  }
  FUZZ_CHECK(success == (listenResult == 0), "the listen's result and the host's answer disagree");
  const std::vector<std::string> stored = success ? StoredNames(answer.body) : std::vector<std::string>{};
  bool keptNamed = false;
  std::vector<fs::path> storedFiles;
  for (const auto& name : stored) {
    const auto file = FindIgnoringCase(inReceive, name);
    FUZZ_CHECK(file && fs::is_regular_file(*file), "a file named as stored is not there");
    storedFiles.push_back(*file);
    keptNamed = keptNamed || file->filename() == kKeptName;
  }
  if (!keptNamed && changed) {
    FUZZ_CHECK(pd::fuzz::ReadWholeFile(kept) == kKeptContent,
               "a file the answer does not name was changed");
  }
  // No temporary file left: a file named like one is there only when the host sent that
  // name and the answer says it was stored.
  for (const auto& path : inReceive) {
    const std::string name = path.filename().string();
    const bool temporaryName = name.rfind(".pd-", 0) == 0 || name.rfind("pd-fuzz-", 0) == 0;
    const bool stored = std::find(storedFiles.begin(), storedFiles.end(), path) != storedFiles.end();
    FUZZ_CHECK(!temporaryName || stored, "a temporary file was left in the receive folder");
  }
  if (success) {
    const Expectation e = Expect(bytes);
    FUZZ_CHECK(e.successAllowed, "success for a request whose framing is not exactly readable");
    if (e.body && stored.size() == 1) {
      FUZZ_CHECK(pd::fuzz::ReadWholeFile(storedFiles[0]) == *e.body,
                 "success, but the stored file is not the body the host framed");
    }
  }
  // Back to the kept file alone for the next input.
  std::error_code ec;
  for (const auto& path : inReceive) {
    if (path != kept) fs::remove(path, ec);
  }
  for (const auto& folder : foldersInReceive) fs::remove_all(folder, ec);
  if (keptNamed) pd::fuzz::WriteWholeFile(kept, kKeptContent);
  return 0;
}
