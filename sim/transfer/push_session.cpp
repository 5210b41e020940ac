/*
 * Serves the single HTTP request of one host connection to a terminal that receives pushed files.
 * PUT and POST queue for admission with the hub, have the request head checked (framing, Expect,
 * Content-Encoding, names, preconditions, digests, quota), stream their body into staged temporary
 * files and commit those files into the receive folder together. Control runs from Run through
 * process_request to OnSetup, which takes the framing fields away from the HTTP layer, then
 * through OnExpectContinue and/or OnPush, ReceiveSingle or ReceiveMultipart, ReadBody, Commit,
 * Finish and Respond. The flags admitted_, prepared_ and finished_ make Admit, Prepare and the hub
 * report run at most once, and the destructor closes a ticket that no handler closed.
 */
#include "transfer/push_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/text.h"
#include "transfer/multipart_reader.h"
#include "transfer/request_body.h"
#include "transfer/transfer_log_hooks.h"
#include "transfer/resumable_request.h"

namespace pd::sim {
namespace {

// OnExpectContinue answers 100 at once to any method other than these two, since only they need
// admission and head checks first.
bool IsPushMethod(const std::string& method) { return method == "PUT" || method == "POST"; }

// Compares ASCII letters without regard to case, so "100-Continue" equals "100-continue". The cast
// to unsigned char keeps tolower defined for bytes above 127.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Used to recognise "multipart/" in Content-Type, so "Multipart/Form-Data; boundary=x" also counts
// as multipart.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Elements of every line of a list field, empty ones dropped.
std::vector<std::string> ListOf(const httplib::Headers& headers, const char* name) {
  // Example: the lines "gzip, , identity" and "br" give {"gzip", "identity", "br"}. Each piece up
  // to the next comma is trimmed, empty pieces are skipped, and the loop ends on the piece after
  // the last comma.
  std::vector<std::string> items;
  const auto [begin, end] = headers.equal_range(name);
  for (auto it = begin; it != end; ++it) {
    std::string_view value = it->second;
    for (;;) {
      const auto comma = value.find(',');
      const std::string_view item = Trim(value.substr(0, comma));
      if (!item.empty()) items.emplace_back(item);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return items;
}

// Copies the headers into the name and value list that PreconditionsOf and ParseDigestHeaders
// take, keeping repeated fields as separate entries.
HeaderList HeadersOf(const httplib::Headers& headers) {
  HeaderList list;
  for (const auto& [name, value] : headers) list.emplace_back(name, value);
  return list;
}

// etag and lastModified stay empty here, so Respond adds those headers only where a caller sets
// them.
PushOutcome Outcome(std::int32_t code, int status, std::string reason) {
  PushOutcome outcome;
  outcome.code = code;
  outcome.status = status;
  outcome.reason = std::move(reason);
  return outcome;
}

// Unlike StoreFailure's 507, this one names the free-byte count that the quota allowed.
PushOutcome DriveFull(std::uint64_t freeBytes) {
  return Outcome(kTransferDriveFull, 507,
                 "the receive drive is full (" + std::to_string(freeBytes) + " bytes free)");
}

std::string Quoted(const std::u16string& name) {
  std::string text = "\"";
  text += ToUtf8(name);
  text += '"';
  return text;
}

// Body text for error answers that no handler gave a body; any status not listed gets "request
// refused".
const char* GenericReason(int status) {
  switch (status) {
    case 400: return "malformed request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request too large";
    case 414: return "request target too long";
    case 415: return "unsupported content coding";
    case 416: return "range not satisfiable";
    case 417: return "expectation not met";
    case 500: return "internal error of the terminal";
    default: return "request refused";
  }
}

}  // namespace

// Copies the transfer limits into the form ConnectionStream takes; Run uses it only when no stream
// was passed to the constructor.
StreamLimits StreamLimitsOf(const TransferConfig& c) {
  StreamLimits limits;
  limits.idle = c.hostIdleTimeout;
  limits.headMs = c.requestHeadMs;
  limits.maxHeadBytes = c.maxHeadBytes;
  limits.maxHeaderFields = c.maxHeaderFields;
  limits.minBytesPerSecond = c.minBytesPerSecond;
  limits.rateWindowMs = c.rateWindowMs;
  limits.transferMs = c.transferMs;
  return limits;
}

PushSession::PushSession(TransferContext& context, Connection& connection,
                         std::unique_ptr<RequestStream> stream)
    : context_(context), connection_(connection), stream_(std::move(stream)) {
  // With this handler, admission and the head checks run before the host is told to send its body,
  // so a refused push costs the host no upload.
  set_expect_100_continue_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        return OnExpectContinue(req, res);
      });
  // The body is read by the session itself (see ReadBody); the HTTP layer is given a head
  // without framing fields and so reads none. Every request is dispatched here, by method,
  // before the HTTP layer's own routing: its route table matches each path against a regular
  // expression, and building that table (one expression per method) for every connection cost
  // more than the rest of serving a small request. A method not answered here goes on to that
  // routing, which has no routes and answers 400, as for any method it does not know.
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "PUT" || req.method == "POST") {
      OnPush(req, res);
    } else if (req.method == "PATCH" || req.method == "DELETE") {
      OnUploadRequest(req, res);
    } else if (req.method == "GET" || req.method == "HEAD") {
      OnStatus(req, res);
    } else if (req.method == "OPTIONS") {
      OnOptions(res);
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  // A response that already has a body, such as one written by Respond, is left as it is. When the
  // stream ended while the head was read, that ending's status and reason replace the status the
  // HTTP layer chose.
  set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (auto head = HeadFailure()) {
          res.status = head->status;
          res.set_content(head->reason + "\n", "text/plain");
          return httplib::Server::HandlerResponse::Handled;
        }
        res.set_content(std::string(GenericReason(res.status)) + "\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }));
}

// Admit drops ticket_ when it is refused, and Finish sets finished_, so only a ticket still open
// reaches the hub here. An admitted ticket with no reported end counts as a general failure, and
// one still waiting in the queue is withdrawn.
PushSession::~PushSession() {
  if (!ticket_) return;
  if (admitted_ && !finished_) {
    context_.hub.Finish(*ticket_, kTransferGeneralFailure);
  } else if (!admitted_) {
    context_.hub.Withdraw(*ticket_);
  }
}

// With close_connection true, one request is served per connection. OnSetup is given the parsed
// head before any body is read, which is what lets it remove the framing fields.
void PushSession::Run() {
  if (!stream_) {
    stream_ = std::make_unique<ConnectionStream>(connection_, context_.clock,
                                                 StreamLimitsOf(context_.config));
  }
  bool connectionClosed = false;
  process_request(*stream_, /*close_connection=*/true, connectionClosed,
                  [this](httplib::Request& req) { OnSetup(req); });
  stream_->DrainAfterAnswer();
}

// Runs once per request, before any handler. Each step below strips a field from what the HTTP
// layer sees after keeping what the session needs from it.
void PushSession::OnSetup(httplib::Request& req) {
  contentType_ = req.get_header_value("Content-Type");
  // Multipart bodies are read here, part by part, so the HTTP layer must see them as plain
  // bytes.
  multipart_ = StartsWithNoCase(contentType_, "multipart/");
  if (multipart_) req.headers.erase("Content-Type");
  // Framing comes from the stream's own view of the head, not from req.headers, because the next
  // lines erase those fields. contentLength_ is set only for length framing, so a chunked push
  // gets no early quota check and BeginTransfer gets no size.
  framing_ = FramingOfHead(stream_->EndOfHead());
  if (framing_.kind == BodyFraming::Kind::kLength) contentLength_ = framing_.length;
  // Example: "Content-Length: 0" gives hasBody_ false, so ReadBody returns kComplete at once and
  // BodyArrived reports true.
  hasBody_ = framing_.kind == BodyFraming::Kind::kChunked ||
             (framing_.kind == BodyFraming::Kind::kLength && framing_.length > 0);
  req.headers.erase("Content-Length");
  req.headers.erase("Transfer-Encoding");
  // Nor is a body ever decoded: a small compressed body could expand without bound. Every line
  // of the field counts: "identity" on one and "gzip" on the next is gzip.
  contentCodings_ = ListOf(req.headers, "Content-Encoding");
  req.headers.erase("Content-Encoding");
  expectations_ = ListOf(req.headers, "Expect");
  // Placed last, so the resumable check is given a session whose fields above are already set.
  if (ResumableRequest::Applies(req, *this)) resumable_ = std::make_unique<ResumableRequest>(*this);
}

// Gives a status only for endings that come from the head stage or an abort; every other ending,
// including none, gives nullopt so that the error handler falls back to GenericReason.
// StreamFailure relies on the three head endings always giving a value.
std::optional<PushOutcome> PushSession::HeadFailure() const {
  if (!stream_) return std::nullopt;
  const TransferConfig& c = context_.config;
  switch (stream_->End()) {
    case StreamEnd::kHeadTooLarge:
      return Outcome(kTransferMalformed, 431,
                     "request header fields too large (at most " +
                         std::to_string(c.maxHeaderFields) + " fields and " +
                         std::to_string(c.maxHeadBytes) + " bytes)");
    case StreamEnd::kHeadLate:
      return Outcome(kTransferHostBrokeOff, 408,
                     "the request head did not arrive within " +
                         std::to_string(c.requestHeadMs) + " ms");
    case StreamEnd::kCrowdedOut:
      return Outcome(kTransferHostBrokeOff, 408,
                     "every connection of this route was taken and this host had sent the "
                     "least lately");
    case StreamEnd::kAborted:
      if (connection_.abortCause.load() == static_cast<int>(AbortCause::kRouteClosed)) {
        return Outcome(kTransferNoRoute, 503, "standby has ended on this route");
      }
      return Outcome(kTransferGeneralFailure, 503, "the terminal is shutting down");
    default:
      return std::nullopt;
  }
}

int PushSession::OnExpectContinue(const httplib::Request& req, httplib::Response& res) {
  // Any value but 100 and 417 has the HTTP layer send `res` as the final answer and stop;
  // on 417 it would send a bare status line and go on to read the request.
  constexpr int kFinalAnswer = 0;
  // The resumable request decides on its own whether the body may come.
  if (resumable_) return resumable_->Begin(req, res) ? 100 : kFinalAnswer;
  if (!IsPushMethod(req.method)) return 100;
  // Admit can block while the host waits for its 100. A refused ticket was never admitted, so it
  // needs no Finish.
  if (auto refusal = Admit(req)) {
    Respond(res, *refusal);
    return kFinalAnswer;
  }
  // Prepare's failure comes after admission, so Finish reports it to the hub before the answer
  // goes out.
  if (auto early = Prepare(req)) {
    Finish(*early);
    Respond(res, *early);
    return kFinalAnswer;
  }
  return 100;
}

// After an accepted 100-continue, admitted_ and prepared_ are already set and both steps are
// skipped; without Expect they run here, before the body is read.
void PushSession::OnPush(const httplib::Request& req, httplib::Response& res) {
  if (resumable_) return resumable_->Handle(req, res);
  if (!admitted_) {
    if (auto refusal = Admit(req)) {
      Respond(res, *refusal);
      return;
    }
  }
  if (!prepared_) {
    if (auto early = Prepare(req)) {
      Finish(*early);
      Respond(res, *early);
      return;
    }
  }
  // Only a multipart Content-Type goes to ReceiveMultipart; every other body is one file named by
  // the URL.
  const PushOutcome outcome = multipart_ ? ReceiveMultipart() : ReceiveSingle();
  Finish(outcome);
  Respond(res, outcome);
}

void PushSession::OnUploadRequest(const httplib::Request& req, httplib::Response& res) {
  // PATCH and DELETE exist only on resumable uploads (see resumable_request.h).
  if (resumable_) return resumable_->Handle(req, res);
  // Without a resumable upload, PATCH and DELETE have nothing to act on.
  res.status = 405;
  res.set_content("only PUT and POST push files to the terminal\n", "text/plain");
}

void PushSession::OnOptions(httplib::Response& res) {
  res.status = 204;
  res.set_header("Allow", "GET, HEAD, PUT, POST, PATCH, DELETE, OPTIONS");
  // The upload fields are advertised only when the context has an upload registry.
  if (context_.uploads != nullptr) {
    res.set_header("Accept-Patch", "application/partial-upload");
    res.set_header("Upload-Limit", context_.uploads->LimitField());
  }
}

// Checked in this order: resumable requests, the "/.log" path, HEAD of any path other than "/",
// and then the hub's state. So GET of "/a.txt" reports the listening state, not the file.
void PushSession::OnStatus(const httplib::Request& req, httplib::Response& res) {
  if (resumable_) return resumable_->Handle(req, res);
  if (req.path == "/.log") return ServeTransferLog(context_, connection_.route, res);
  if (req.method == "HEAD" && req.path != "/") {
    OnHeadFile(req, res);
    return;
  }
  const TransferProgress p = context_.hub.Snapshot();
  std::string text = p.inProgress   ? "receiving " + Quoted(p.fileName)
                     : p.listening ? "listening for a transfer"
                                   : "not listening";
  res.status = 200;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A broken %-escape, a refused name or a missing file all give 404 with no body.
void PushSession::OnHeadFile(const httplib::Request& req, httplib::Response& res) {
  const auto name = PercentDecode(LastPathSegment(req.target));
  const NameCheck check =
      name ? CheckReceiveName(*name, context_.config.terminalReceivePath) : NameCheck{};
  // When the name is refused, the empty StoredState has exists false and so leads to 404.
  const StoredState state = check.ok ? StateOf(TargetOf(check.name).path) : StoredState{};
  if (!state.exists) {
    res.status = 404;
    return;
  }
  // readOnly is true, so a matching If-None-Match gives 304 and If-Modified-Since is taken into
  // account.
  switch (Evaluate(PreconditionsOf(HeadersOf(req.headers)), state, /*readOnly=*/true)) {
    // 412 goes out without validators. 304 keeps ETag and Last-Modified but no Content-Length. 200
    // gives the stored size as Content-Length.
    case Condition::kFailed: res.status = 412; return;
    case Condition::kNotModified: res.status = 304; break;
    case Condition::kPass: res.status = 200; break;
  }
  res.set_header("ETag", state.etag);
  res.set_header("Last-Modified", HttpDate(state.modifiedSeconds));
  if (res.status == 200) res.set_header("Content-Length", std::to_string(state.size));
}

// Waits in the hub's queue until the ticket is admitted or refused, watching the connection
// between polls so that a host that leaves gives up its place. On admission it starts the transfer
// with the known length, which is nullopt for chunked bodies, and logs it.
std::optional<PushOutcome> PushSession::Admit(const httplib::Request& req) {
  std::string reason;
  ticket_ = context_.hub.Enqueue(connection_, &reason);
  if (!ticket_) return Outcome(kTransferGeneralFailure, 503, reason);
  constexpr auto kSlice = std::chrono::milliseconds(100);
  bool watchSendingSide = true;
  for (;;) {
    const ListenHub::Admission a = context_.hub.Check(*ticket_);
    if (a.kind == ListenHub::Admission::Kind::kAdmitted) break;
    if (a.kind == ListenHub::Admission::Kind::kRefused) {
      ticket_.reset();
      return Outcome(kTransferGeneralFailure, 503, a.reason);
    }
    // Each wait lasts the real-time equivalent of the hub's remaining time, capped at 100 ms.
    // Example: if that equivalent is 250 ms, the wait is 100 ms and the hub is checked again.
    const auto slice =
        std::min<std::chrono::nanoseconds>(context_.clock.RealDuration(a.remainingMs), kSlice);
    if (stream_->WatchHost(slice, watchSendingSide) != RequestStream::Watch::kHungUp) continue;
    // A host may half-close after sending its whole request. Only its sending side has ended, so
    // watching that side stops and the ticket keeps waiting.
    if (watchSendingSide && BodyArrived()) {
      // A complete request followed by the end of the host's sending side: still a request.
      watchSendingSide = false;
      continue;
    }
    // When Withdraw returns false, the loop goes on, and the next Check reports the admission or
    // refusal that the ticket already had.
    if (context_.hub.Withdraw(*ticket_)) {
      ticket_.reset();
      return Outcome(kTransferGeneralFailure, 503, "the host left before a listen started");
    }
  }
  admitted_ = true;
  context_.hub.BeginTransfer(connection_.route, contentLength_);
  LogTransferBegin(context_, req, connection_.route);
  return std::nullopt;
}

// Looks at buffered bytes without taking them. For length framing it compares counts; for chunked
// framing a throwaway decoder, whose sink keeps nothing, shows whether the last chunk has arrived.
bool PushSession::BodyArrived() const {
  if (!hasBody_) return true;
  const std::string arrived = stream_->PeekArrived();
  if (framing_.kind == BodyFraming::Kind::kLength) return arrived.size() >= framing_.length;
  ChunkedDecoder chunks;
  chunks.Feed(arrived.data(), arrived.size(), [](const char*, std::size_t) { return true; });
  return chunks.Complete();
}

// Checks run cheapest first, and all of them before any body byte is read: framing, Expect,
// Content-Encoding, then for a single file its name, target and preconditions, then digests and
// quota. prepared_ is set even on failure, because a failure is always the final answer.
std::optional<PushOutcome> PushSession::Prepare(const httplib::Request& req) {
  prepared_ = true;
  const TransferConfig& config = context_.config;
  // A nonzero status means FramingOfHead already rejected the head, and its status and reason are
  // used as given.
  if (framing_.status != 0) return Outcome(kTransferMalformed, framing_.status, framing_.reason);
  for (const auto& expectation : expectations_) {
    // Example: "Expect: 100-Continue" passes; any other expectation, such as "foo", gives 417.
    if (!EqualsNoCase(expectation, "100-continue")) {
      return Outcome(kTransferMalformed, 417,
                     "Expect " + expectation + " is not met by the terminal (only 100-continue)");
    }
  }
  for (const auto& coding : contentCodings_) {
    // Example: Content-Encoding lines "identity" and "gzip" give {"identity", "gzip"}, and "gzip"
    // is refused with 415.
    if (!EqualsNoCase(coding, "identity")) {
      return Outcome(kTransferMalformed, 415,
                     "Content-Encoding " + coding + " is not accepted by the terminal");
    }
  }
  if (multipart_) {
    auto boundary = MultipartReader::BoundaryOf(contentType_);
    if (!boundary) return Outcome(kTransferMalformed, 400, "multipart body without a boundary");
    boundary_ = std::move(*boundary);
  } else {
    auto name = PercentDecode(LastPathSegment(req.target));
    // The name is the decoded last path segment of the target.
    if (!name) return Outcome(kTransferMalformed, 400, "file name in the URL has a broken %-escape");
    single_ = CheckReceiveName(*name, config.terminalReceivePath);
    if (!single_.ok) return Outcome(kTransferNameRefused, 403, single_.reason);
    if (auto problem = HostNameProblem(single_.name, context_.hostNameMax); !problem.empty()) {
      return Outcome(kTransferNameRefused, 403, problem);
    }
    const ReceiveTarget target = TargetOf(single_.name);
    if (target.isFolder) {
      return Outcome(kTransferNameRefused, 403,
                     Quoted(single_.name) + " is a folder in the receive folder");
    }
    conditions_ = PreconditionsOf(HeadersOf(req.headers));
    // Checked here, so a failed If-Match stops a single-file push before its body is read; Commit
    // checks again just before the move.
    if (auto failed = ConditionFailure({target})) return failed;
  }
  // Of a multipart push, each file is a target of the conditions, checked at the commit.
  if (multipart_) conditions_ = PreconditionsOf(HeadersOf(req.headers));
  // Of a single file, digests of the request are the file's; of a multipart push, the whole
  // body's.
  DigestParse parsed = ParseDigestHeaders(HeadersOf(req.headers));
  if (!parsed.ok) return Outcome(kTransferMalformed, 400, parsed.error);
  digests_ = std::move(parsed.expected);
  // Example: a quota of 1000 bytes with 1200 in use gives 0 free, not a wrapped-around value. With
  // a known length of 600 and 500 free, a single file is refused with 507 before any body arrives.
  if (config.quotaBytes > 0) {
    const std::uint64_t used = BytesInFolder(config.receiveFolder);
    freeBytes_ = config.quotaBytes > used ? config.quotaBytes - used : 0;
    if (!multipart_ && contentLength_ && *contentLength_ > freeBytes_) return DriveFull(freeBytes_);
  }
  return std::nullopt;
}

// Each staged file takes the next serial from the context's shared atomic counter. On failure,
// *failure gets StoreFailure's mapping of the reported error.
std::unique_ptr<StagedFile> PushSession::NewStagedFile(PushOutcome* failure) {
  int error = 0;
  auto file = StagedFile::Create(context_.tempFolder, context_.tempPrefix,
                                 context_.tempSerial.fetch_add(1), &error);
  if (!file) *failure = StoreFailure(error, "cannot create a temporary file");
  return file;
}

ReceiveTarget PushSession::TargetOf(const std::u16string& name) const {
  // The receive index is used when the context has one; otherwise the receive folder itself is
  // searched.
  if (context_.receiveIndex) return context_.receiveIndex->Find(name);
  return FindReceiveTarget(context_.config.receiveFolder, name);
}

std::optional<std::uint64_t> PushSession::StampTime() const {
  // Without stampSimulatedTime, nullopt is passed to StagedFile::Complete.
  if (!context_.config.stampSimulatedTime) return std::nullopt;
  return context_.clock.NowUtc();
}

// Reads the body from the stream in blocks of 64 KiB. Length-framed bytes go to sink as they are,
// and chunked bytes go through the decoder. kSinkStopped means the sink refused and the caller
// holds its own failure; kBroken means *broken was filled here.
PushSession::BodyEnd PushSession::ReadBody(const ChunkedDecoder::Sink& sink, PushOutcome* broken) {
  if (!hasBody_) return BodyEnd::kComplete;
  stream_->BeginBody();
  constexpr std::size_t kBlock = 64 * 1024;
  // Left uninitialised, since each read fills the part of the buffer that is used.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBlock);
  const bool chunked = framing_.kind == BodyFraming::Kind::kChunked;
  ChunkedDecoder chunks;
  std::uint64_t decoded = 0;
  const ChunkedDecoder::Sink counted = [&](const char* data, std::size_t size) {
    decoded += size;
    return sink(data, size);
  };
  std::uint64_t left = framing_.length;
  // Length framing ends when `left` reaches 0, chunked framing when the decoder sees the last
  // chunk. Example: a length of 150000 is read as 65536, 65536 and 18928 bytes.
  while (chunked || left > 0) {
    const std::size_t want =
        chunked ? kBlock : static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
    const ssize_t n = stream_->read(buffer.get(), want);
    // Zero or a negative count ends the body early; StreamFailure reads the cause from the
    // stream's recorded end.
    if (n <= 0) {
      *broken = StreamFailure();
      return BodyEnd::kBroken;
    }
    const auto got = static_cast<std::size_t>(n);
    if (!chunked) {
      left -= got;
      if (!sink(buffer.get(), got)) return BodyEnd::kSinkStopped;
      continue;
    }
    if (!chunks.Feed(buffer.get(), got, counted)) {
      if (chunks.SinkStopped()) return BodyEnd::kSinkStopped;
      *broken = Outcome(kTransferMalformed, 400, "malformed chunked body: " + chunks.Error());
      return BodyEnd::kBroken;
    }
    if (chunks.Complete()) break;
  }
  // A chunked body carries no length of its own, so a Content-Range length is compared with the
  // decoded count once the body ends.
  if (chunked && framing_.rangeLength && decoded != *framing_.rangeLength) {
    *broken = Outcome(kTransferMalformed, 400,
                      "Content-Range states " + std::to_string(*framing_.rangeLength) +
                          " bytes, the body has " + std::to_string(decoded));
    return BodyEnd::kBroken;
  }
  return BodyEnd::kComplete;
}

// The sink sends bytes to the hub's progress count, then applies the quota, writes the staged file
// and updates its digests. After the body, it checks the digests, completes and commits the file,
// and reads back its stored state for the ETag and Last-Modified of the answer.
PushOutcome PushSession::ReceiveSingle() {
  PushOutcome failure;
  auto file = NewStagedFile(&failure);
  if (!file) return failure;
  context_.hub.SetCurrentFile(single_.name);
  DigestChecker checker(digests_);
  std::uint64_t written = 0;
  PushOutcome broken;
  const BodyEnd end = ReadBody(
      [&](const char* data, std::size_t size) {
        context_.hub.AddBytes(size);
        // `written` never exceeds freeBytes_, so the subtraction cannot wrap. Example: 100 free,
        // 90 written and a block of 20 gives 20 > 10, so the drive is full.
        if (size > freeBytes_ - written) {
          failure = DriveFull(freeBytes_);
          return false;
        }
        written += size;
        if (!file->Write(data, size)) {
          failure = StoreFailure(file->Error(), "cannot write " + Quoted(single_.name));
          return false;
        }
        if (checker.Active()) checker.Update(data, size);
        return true;
      },
      &broken);
  if (end == BodyEnd::kSinkStopped) return failure;
  if (end == BodyEnd::kBroken) return broken;
  // An empty header means no digest of the request differs from the received file.
  if (const std::string header = checker.Mismatch(); !header.empty()) {
    return Outcome(kTransferDigestMismatch, 422,
                   header + " does not match the received file " + Quoted(single_.name));
  }
  if (!file->Complete(StampTime())) {
    return StoreFailure(file->Error(), "cannot write " + Quoted(single_.name));
  }
  context_.hub.FileDone();
  std::vector<ReceivedFile> files;
  files.push_back(ReceivedFile{std::move(file), single_.name});
  PushOutcome outcome = Commit(files);
  // The stored file's state is read only after a successful commit, so the ETag is that of the
  // file now in place.
  if (outcome.code == kTransferComplete) {
    const StoredState state = StateOf(TargetOf(single_.name).path);
    outcome.etag = state.etag;
    if (state.exists) outcome.lastModified = state.modifiedSeconds;
  }
  return outcome;
}

PushOutcome PushSession::ReceiveMultipart() {
  // Collects the parts that carry a file name; other form fields are read and dropped.
  class Collector final : public MultipartSink {
   public:
    explicit Collector(PushSession& s) : s_(s), config_(s.context_.config) {}

    bool OnPartBegin(const MultipartPart& part) override {
      if (!part.fileName) return true;
      NameCheck check = CheckReceiveName(*part.fileName, config_.terminalReceivePath);
      if (!check.ok) return Fail(Outcome(kTransferNameRefused, 403, check.reason));
      if (auto problem = HostNameProblem(check.name, s_.context_.hostNameMax); !problem.empty()) {
        return Fail(Outcome(kTransferNameRefused, 403, problem));
      }
      for (const auto& f : files) {
        // Names are compared without regard to case, so "A.txt" and "a.txt" in one transfer are
        // refused with 403.
        if (EqualsIgnoreCase(f.name, check.name)) {
          return Fail(Outcome(kTransferNameRefused, 403,
                              Quoted(check.name) + " appears twice in the transfer"));
        }
      }
      if (s_.TargetOf(check.name).isFolder) {
        return Fail(Outcome(kTransferNameRefused, 403,
                            Quoted(check.name) + " is a folder in the receive folder"));
      }
      DigestParse parsed = ParseDigestHeaders(part.headers);
      if (!parsed.ok) return Fail(Outcome(kTransferMalformed, 400, parsed.error));
      PushOutcome error;
      current_ = s_.NewStagedFile(&error);
      if (!current_) return Fail(error);
      name_ = std::move(check.name);
      checker_ = std::make_unique<DigestChecker>(std::move(parsed.expected));
      s_.context_.hub.SetCurrentFile(name_);
      return true;
    }

    bool OnPartData(const char* data, std::size_t size) override {
      if (!current_) return true;
      // written_ never exceeds the free bytes, so the subtraction cannot wrap.
      if (size > s_.freeBytes_ - written_) return Fail(DriveFull(s_.freeBytes_));
      written_ += size;
      if (!current_->Write(data, size)) {
        return Fail(s_.StoreFailure(current_->Error(), "cannot write " + Quoted(name_)));
      }
      if (checker_->Active()) checker_->Update(data, size);
      return true;
    }

    bool OnPartEnd() override {
      if (!current_) return true;
      if (const std::string header = checker_->Mismatch(); !header.empty()) {
        return Fail(Outcome(kTransferDigestMismatch, 422,
                            header + " does not match the received file " + Quoted(name_)));
      }
      if (!current_->Complete(s_.StampTime())) {
        return Fail(s_.StoreFailure(current_->Error(), "cannot write " + Quoted(name_)));
      }
      s_.context_.hub.FileDone();
      // Ownership of the staged file passes to `files`, which Commit later moves into place.
      files.push_back(ReceivedFile{std::move(current_), std::move(name_)});
      checker_.reset();
      return true;
    }

    bool Fail(PushOutcome outcome) {
      failure = std::move(outcome);
      failed = true;
      return false;
    }

    std::vector<ReceivedFile> files;
    PushOutcome failure;
    bool failed = false;

   private:
    PushSession& s_;
    const TransferConfig& config_;
    std::unique_ptr<StagedFile> current_;
    std::u16string name_;
    std::unique_ptr<DigestChecker> checker_;
    std::uint64_t written_ = 0;
  };

  Collector collector(*this);
  MultipartReader parts(boundary_);
  // Request digests cover the whole raw body, including part headers and boundaries, so they are
  // fed before the multipart reader.
  DigestChecker wholeBody(digests_);
  PushOutcome broken;
  const BodyEnd end = ReadBody(
      [&](const char* data, std::size_t size) {
        context_.hub.AddBytes(size);
        if (wholeBody.Active()) wholeBody.Update(data, size);
        return parts.Feed(data, size, collector);
      },
      &broken);
  if (end == BodyEnd::kBroken) return broken;
  if (end == BodyEnd::kSinkStopped) {
    // A stop that the collector did not record came from the reader's own parse error.
    if (collector.failed) return collector.failure;
    return Outcome(kTransferMalformed, 400, "malformed multipart body: " + parts.Error());
  }
  // The body can end cleanly on its framing while the multipart reader is still missing its
  // closing boundary.
  if (!parts.Complete()) {
    return Outcome(kTransferMalformed, 400, "multipart body ends before its closing boundary");
  }
  if (collector.files.empty()) return Outcome(kTransferMalformed, 400, "the request holds no file");
  // Checked only after every part passed its own checks, and before anything is committed.
  if (const std::string header = wholeBody.Mismatch(); !header.empty()) {
    return Outcome(kTransferDigestMismatch, 422, header + " does not match the received body");
  }
  return Commit(collector.files);
}

// Targets are looked up again here, since the receive folder may have changed while the body
// arrived. Any existing target makes the answer 200 rather than 201. Example: new files a and b
// give 201 "stored 2 files: "a", "b"".
PushOutcome PushSession::Commit(std::vector<ReceivedFile>& files) {
  const std::filesystem::path& folder = context_.config.receiveFolder;
  std::error_code ec;
  // An error here is ignored; a folder that still cannot be used makes Apply fail.
  std::filesystem::create_directories(folder, ec);
  std::vector<ReceiveTarget> targets;
  bool replaced = false;
  for (const auto& f : files) {
    ReceiveTarget t = TargetOf(f.name);
    if (t.isFolder) {
      return Outcome(kTransferNameRefused, 403, Quoted(f.name) + " is a folder in the receive folder");
    }
    replaced = replaced || t.exists;
    targets.push_back(std::move(t));
  }
  // For a single file this repeats the check from Prepare against the state just before the move.
  if (auto failed = ConditionFailure(targets)) return *failed;
  // Every file has arrived and passed its checks; now they go into place together or not at
  // all.
  ReceiveCommit commit(context_.tempFolder,
                       context_.tempPrefix + std::to_string(context_.tempSerial.fetch_add(1)));
  std::string names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    commit.Add(*files[i].staged, targets[i]);
    names += (i == 0 ? "" : ", ") + Quoted(files[i].name);
  }
  if (context_.config.moveFault) {
    // The config's moveFault is given to the commit and called with the name of the file at each
    // index.
    commit.SetMoveFault(
        [&](std::size_t i) { return context_.config.moveFault(files[i].name); });
  }
  int error = 0;
  std::size_t failed = 0;
  if (!commit.Apply(&error, &failed)) {
    // failed is the index of the file whose move failed; a value of files.size() or more means the
    // failure belongs to no single file.
    return StoreFailure(error, failed < files.size()
                                   ? "cannot move " + Quoted(files[failed].name) +
                                         " into the receive folder"
                                   : "cannot commit the transfer to the receive folder");
  }
  return Outcome(kTransferComplete, replaced ? 200 : 201,
                 "stored " + std::to_string(files.size()) +
                     (files.size() == 1 ? " file: " : " files: ") + names);
}

// With no conditional fields, no target is stat-ed. readOnly is false, so a matching If-None-Match
// and any kNotModified both give 412, and the first failing target is named.
std::optional<PushOutcome> PushSession::ConditionFailure(
    const std::vector<ReceiveTarget>& targets) const {
  if (!conditions_.Any()) return std::nullopt;
  for (const auto& target : targets) {
    if (Evaluate(conditions_, StateOf(target.path), /*readOnly=*/false) != Condition::kPass) {
      return Outcome(kTransferNameRefused, 412,
                     "precondition failed for " + Quoted(FromUtf8(target.path.filename().string())) +
                         " (If-Match, If-None-Match or If-Unmodified-Since)");
    }
  }
  return std::nullopt;
}

// Turns the stream's recorded end into an answer when a body read returns nothing. kNone, a read
// that failed with no recorded end, falls through to the closing 400.
PushOutcome PushSession::StreamFailure() const {
  switch (stream_->End()) {
    case StreamEnd::kAborted:
      switch (static_cast<AbortCause>(connection_.abortCause.load())) {
        case AbortCause::kCancelled:
          return Outcome(kTransferCancelled, 503, "the terminal cancelled the transfer");
        case AbortCause::kRouteClosed:
          return Outcome(kTransferNoRoute, 503, "standby has ended on this route");
        case AbortCause::kSuperseded:
          return Outcome(kTransferHostBrokeOff, 409, "a newer request of the host took over the upload");
        default:
          return Outcome(kTransferGeneralFailure, 503, "the terminal is shutting down");
      }
    case StreamEnd::kPeerClosed:
    case StreamEnd::kBroken:
      return Outcome(kTransferHostBrokeOff, 400, "the host broke off the transfer");
    case StreamEnd::kIdle:
      return Outcome(kTransferHostBrokeOff, 408,
                     "the host sent nothing for " +
                         std::to_string(context_.config.hostIdleTimeout.count()) + " ms");
    case StreamEnd::kTooSlow:
      return Outcome(kTransferHostBrokeOff, 408,
                     "the host sent less than " +
                         std::to_string(context_.config.minBytesPerSecond) + " bytes a second");
    case StreamEnd::kTooLong:
      return Outcome(kTransferHostBrokeOff, 408,
                     "the transfer took longer than " +
                         std::to_string(context_.config.transferMs) + " ms");
    case StreamEnd::kHeadLate:
    case StreamEnd::kHeadTooLarge:
    case StreamEnd::kCrowdedOut:
      // HeadFailure gives a value for each of these three endings.
      return *HeadFailure();
    case StreamEnd::kNone:
      break;
  }
  return Outcome(kTransferMalformed, 400,
                 "the request body is malformed (chunk framing or content coding)");
}

PushOutcome PushSession::StoreFailure(int error, const std::string& what) const {
  // A full drive or quota gives 507 without detail; any other error gives 500 with the system's
  // text for it.
  if (error == ENOSPC || error == EDQUOT) {
    return Outcome(kTransferDriveFull, 507, "the receive drive is full");
  }
  return Outcome(kTransferGeneralFailure, 500, what + ": " + std::strerror(error));
}

// Reports the end of an admitted transfer at most once; finished_ also stops the destructor from
// reporting a failure. The log entry comes before the hub report.
void PushSession::Finish(const PushOutcome& outcome) {
  if (!ticket_ || !admitted_ || finished_) return;
  finished_ = true;
  LogTransferEnd(context_, connection_.route, outcome);
  context_.hub.Finish(*ticket_, outcome.code);
}

// ETag and Last-Modified are added only when set, which happens only after a successful
// single-file store.
void PushSession::Respond(httplib::Response& res, const PushOutcome& outcome) const {
  res.status = outcome.status;
  if (!outcome.etag.empty()) res.set_header("ETag", outcome.etag);
  if (outcome.lastModified) res.set_header("Last-Modified", HttpDate(*outcome.lastModified));
  res.set_content(outcome.reason + "\n", "text/plain; charset=utf-8");
}

}  // namespace pd::sim
