// Settings, results and progress of the simulated terminal's transfer service.
//
// Results of HttpTransferService::Listen (one per cause) and the HTTP answer the host gets:
//
//   result  cause                                                         host sees
//   ------  ------------------------------------------------------------  ----------------
//      0    transfer complete: every file stands under its final name     201 (200 when an
//                                                                         existing file was
//                                                                         replaced)
//   -257    host broke off mid-transfer (closed, reset, sent nothing for  400 / 408 (if it
//           hostIdleTimeout, sent slower than minBytesPerSecond, or took  still listens)
//           longer than transferMs)
//   -258    malformed transfer request (bad multipart body, no file in    400 (501 for a
//           it, bad %-escape in the name, body framing that is broken or  transfer coding
//           ambiguous: see request_body.h, malformed digest header, a     other than
//           digest header naming only algorithms the terminal does not    chunked)
//           check, a Content-Encoding other than identity on any line:
//           415, an Expect other than 100-continue: 417, a Content-Range
//           other than the whole file, a digest field in a trailer)
//   -259    refused file name (see CheckReceiveName; also a name that is  403
//           a folder in the receive folder, or twice in one transfer;     (412 for a
//           or a condition of If-Match, If-None-Match or                  condition)
//           If-Unmodified-Since that fails for a file of the transfer)
//   -260    receive drive full (quota reached or the disk is full)        507
//   -261    Cancel() while the listen waited or the body was arriving     503
//   -262    no host started a transfer within the wait limit              (no host)
//   -263    integrity mismatch (Content-MD5, Digest, Repr-Digest,         422
//           Content-Digest; on a multipart push those of the request
//           cover the whole body, those of a part its file)
//   -264    no unit/device open: Listen while no route is bound, or the   503
//           route closed during the listen
//   -265    (the terminal library's, in place of -264) the route's link   503 (connection
//           was lost: cradle undocked, cable unplugged, association       dropped when the
//           dropped during the listen, or down when it started            answer cannot go)
//     -1    general failure: the terminal could not store the file,       500
//           a second Listen at the same time, or the service is shutting
//           down
//
// Requests that never become a transfer get 503 with a one-line reason: a push that waited
// for a listen longer than pendingPushMs, a push whose route closed while it waited, and
// pushes while the service shuts down. Every answer body is one line of text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "terminal/terminal_library.h"

namespace pd::sim {

inline constexpr std::int32_t kTransferComplete = 0;
inline constexpr std::int32_t kTransferHostBrokeOff = -257;
inline constexpr std::int32_t kTransferMalformed = -258;
inline constexpr std::int32_t kTransferNameRefused = -259;
inline constexpr std::int32_t kTransferDriveFull = -260;
inline constexpr std::int32_t kTransferCancelled = kListenCancelled;  // -261
inline constexpr std::int32_t kTransferNoHost = kListenTimeout;       // -262
inline constexpr std::int32_t kTransferDigestMismatch = -263;
inline constexpr std::int32_t kTransferNoRoute = -264;
inline constexpr std::int32_t kTransferGeneralFailure = -1;

// What the listen callback is called with when a host starts a transfer: event 1, the
// route index (0 USB, 1 LAN, 2 wireless LAN) as parameter.
inline constexpr std::int32_t kListenEventHostConnected = 1;

inline constexpr std::uint16_t kDefaultLanPort = 50080;
inline constexpr std::uint16_t kDefaultWlanPort = 50081;
inline constexpr const char* kDefaultSocketName = "usb-cradle.sock";
inline constexpr const char* kDefaultStagingName = ".incoming";
// The receive folder's subfolder for temporary files when the staging folder cannot be used.
inline constexpr const char* kPrivateTempFolder = ".parceldock-staging.";

struct TransferConfig {
  // Host folder of the terminal's receive folder \FlashDisk\QX_FILES\drv1.
  std::filesystem::path receiveFolder;
  // Where files are written while they arrive, with the commit journals. Must be on the file
  // system of receiveFolder and outside it; when it is not on the same file system (or
  // empty), the service's temporary files go into the subfolder kPrivateTempFolder of
  // receiveFolder, whose name no host can push (it ends with a dot).
  std::filesystem::path stagingFolder;
  // The durable transfer log (transfer_log.h); empty: none.
  std::filesystem::path logFile;
  // Route 0 (USB cradle): a Unix domain socket.
  std::filesystem::path socketPath;
  // Routes 1 (LAN) and 2 (wireless LAN): TCP ports on 127.0.0.1. 0 picks a free port when
  // the route is first bound (kept for later binds when still free); see BoundPort().
  std::uint16_t lanPort = kDefaultLanPort;
  std::uint16_t wlanPort = kDefaultWlanPort;
  // Capacity of the receive drive in bytes, counted over the files in receiveFolder; 0 =
  // unlimited (a real "disk full" is still reported).
  std::uint64_t quotaBytes = 0;
  // How long a push that arrives while nobody listens waits for the next listen, in
  // simulated milliseconds.
  std::uint32_t pendingPushMs = 30'000;
  // A host that sends nothing for this long (real time) has broken off.
  std::chrono::milliseconds hostIdleTimeout{30'000};
  // Terminal path of the receive folder, for the 259-character path rule.
  std::u16string terminalReceivePath = u"\\FlashDisk\\QX_FILES\\drv1";
  // Stamp received files with the simulated time (so they compare with the listen start
  // time as on the terminal) instead of the host's time.
  bool stampSimulatedTime = true;
  // Connections served at once on each route, so the hosts of one route never take the
  // others' places. A further one on a full route takes the place of the connection still
  // reading its request head that has sent the least lately (answered 408); when none can
  // give way it gets 503 at once.
  int maxConnectionsPerRoute = 8;
  // The request head (request line and header fields) must be complete within this many
  // simulated milliseconds of the connection's start (else the connection is dropped, with
  // 408 when it got as far as the fields), and may hold at most maxHeaderFields fields and
  // maxHeadBytes bytes (else 431). 0 turns the time limit off.
  std::uint32_t requestHeadMs = 20'000;
  std::size_t maxHeaderFields = 100;
  std::size_t maxHeadBytes = 32 * 1024;
  // While a body arrives, every rateWindowMs (simulated) must bring minBytesPerSecond on
  // average, and the whole body must have arrived within transferMs of its start, so a slow
  // host cannot hold a listen (and with it the end of standby) for long; else the host has
  // broken off (408). 0 turns a limit off.
  std::uint32_t minBytesPerSecond = 1024;
  std::uint32_t rateWindowMs = 10'000;
  std::uint32_t transferMs = 120'000;
  // Resumable uploads (docs/resumable-uploads.md): kept in <stagingFolder>/uploads, at most
  // maxUploads of them, each at most maxUploadBytes, together at most maxUploadTotalBytes and
  // the staging disk's free space less 64 MiB; an upload untouched for uploadMaxAgeSeconds
  // (simulated) is removed. An arriving body is fsynced every uploadCheckpointBytes.
  std::size_t maxUploads = 16;
  std::uint64_t maxUploadBytes = 4ull << 30;
  std::uint64_t maxUploadTotalBytes = 8ull << 30;
  std::uint32_t uploadMaxAgeSeconds = 24 * 3600;
  std::uint64_t uploadCheckpointBytes = 4ull << 20;
  // For tests: asked before each file of a transfer is moved into the receive folder; a
  // non-zero errno value makes that move fail as if the host had refused it.
  std::function<int(const std::u16string& name)> moveFault;

  // Defaults for a terminal whose host root is `terminalRoot`: socket
  // <root>/usb-cradle.sock, staging <root>/.incoming, ports 50080 and 50081.
  static TransferConfig ForTerminal(const std::filesystem::path& terminalRoot,
                                    const std::filesystem::path& receiveFolder);
};

// What the simulator's screen shows about transfers.
struct TransferProgress {
  bool listening = false;   // a Listen is waiting for a host
  bool inProgress = false;  // a transfer is arriving
  int route = -1;           // route of the current (or last) transfer
  std::u16string fileName;  // file being received (or last received)
  std::uint64_t bytesReceived = 0;             // body bytes of the current transfer
  std::optional<std::uint64_t> expectedBytes;  // Content-Length, when the host sent one
  int filesDone = 0;                           // files of the transfer fully received
  int pendingPushes = 0;                       // pushes waiting for a listen
  std::int32_t lastResult = 0;                 // result of the last finished transfer
  // Pushes a Listen has taken so far: a Listen took one when this grew while it ran.
  std::uint64_t transfersStarted = 0;
};

}  // namespace pd::sim
