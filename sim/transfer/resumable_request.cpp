/*
 * Carries one request of the resumable upload protocol through a PushSession: creating an upload
 * with a PUT or POST that carries Upload-Complete, and, under the upload path, reading its offset
 * (HEAD), appending to it (PATCH) or cancelling it (DELETE). Handle runs Begin once; Begin sorts
 * the request, waits for the terminal to listen, checks the fields against the upload's state and
 * takes a lease from the upload store. Receive then streams the body into the lease, and Complete
 * turns a finished upload into a staged file committed as a plain push would be. Answer sets
 * answered_, which stops the later steps.
 */
#include "transfer/resumable_request.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/text.h"
#include "transfer/file_name_rules.h"
#include "transfer/push_session.h"

namespace pd::sim {
namespace {

// Both sides are lowered copies, so the comparison ignores case.
bool SameNoCase(std::string_view a, std::string_view b) { return Lower(std::string(a)) == Lower(std::string(b)); }

// The one value of a field, or nullopt when it is absent or on several lines.
std::optional<std::string> OnlyValue(const httplib::Headers& headers, const char* name) {
  const auto [first, last] = headers.equal_range(name);
  // A field on several lines counts as absent, so the matching upload field stays unset, as with a
  // value that does not parse.
  if (first == last || std::next(first) != last) return std::nullopt;
  return std::string(Trim(first->second));
}

// The query or fragment is cut first; a target outside the upload path gives an empty token, which
// IsUploadToken is then left to refuse.
std::string TokenOf(std::string_view target) {
  const std::size_t query = target.find_first_of("?#");
  if (query != std::string_view::npos) target = target.substr(0, query);
  if (target.substr(0, kUploadPathPrefix.size()) != kUploadPathPrefix) return {};
  return std::string(target.substr(kUploadPathPrefix.size()));
}

// Also takes the upload prefix with its last character dropped; the target is compared as sent,
// query included.
bool UnderUploads(std::string_view target) {
  return target.substr(0, kUploadPathPrefix.size()) == kUploadPathPrefix ||
         target == kUploadPathPrefix.substr(0, kUploadPathPrefix.size() - 1);
}

PushOutcome Refusal(std::int32_t code, int status, std::string reason) {
  return PushOutcome{code, status, std::move(reason), {}, {}};
}

std::string Quote(const std::u16string& name) { return "\"" + ToUtf8(name) + "\""; }

}  // namespace

// Only the two structured-field Boolean forms count; "true" or "1" leave the field unset.
std::optional<bool> ParseStructuredBoolean(std::string_view value) {
  if (value == "?1") return true;
  if (value == "?0") return false;
  return std::nullopt;
}

std::optional<std::uint64_t> ParseStructuredInteger(std::string_view value) {
  // A structured-field Integer has at most 15 digits; a length never is negative.
  return ParseDecimal(value, 15);
}

// Each field counts only when it is on exactly one line and parses; otherwise its optional stays
// empty, so callers cannot tell a bad value from an absent one. interop is true only for the exact
// expected version.
UploadFields ReadUploadFields(const httplib::Headers& headers) {
  UploadFields f;
  if (auto v = OnlyValue(headers, "Upload-Complete")) f.complete = ParseStructuredBoolean(*v);
  if (auto v = OnlyValue(headers, "Upload-Offset")) f.offset = ParseStructuredInteger(*v);
  if (auto v = OnlyValue(headers, "Upload-Length")) f.length = ParseStructuredInteger(*v);
  if (auto v = OnlyValue(headers, "Upload-Draft-Interop-Version")) f.interop = *v == kUploadInteropVersion;
  return f;
}

ResumableRequest::ResumableRequest(PushSession& session) : s_(session) {}
ResumableRequest::~ResumableRequest() = default;

// Without an upload store nothing is taken here. Under the upload path every method but OPTIONS is
// taken, and Begin refuses the unknown ones with 405; elsewhere only a PUT or POST that is not
// multipart and carries a parseable Upload-Complete, so "Upload-Complete: ?0" is taken but
// "Upload-Complete: yes" is not.
bool ResumableRequest::Applies(const httplib::Request& req, const PushSession& session) {
  if (session.context_.uploads == nullptr) return false;
  if (UnderUploads(req.target)) return req.method != "OPTIONS";
  if ((req.method != "PUT" && req.method != "POST") || session.multipart_) return false;
  return ReadUploadFields(req.headers).complete.has_value();
}

void ResumableRequest::AnswerStatus(httplib::Response& res, int status, const std::string& reason) {
  Answer(res, Refusal(kTransferGeneralFailure, status, reason));
}

// The outcome is given to the session first; a 204 then carries only its status and the headers
// already set, while every other outcome is written by the session's Respond.
void ResumableRequest::Answer(httplib::Response& res, const PushOutcome& outcome) {
  answered_ = true;
  s_.Finish(outcome);
  if (outcome.status == 204) {
    res.status = 204;
  } else {
    s_.Respond(res, outcome);
  }
}

// Without a lease (after Cancel, or before one was taken) no upload state is added; Upload-Limit
// is sent only while the upload is still incomplete.
void ResumableRequest::AddUploadState(httplib::Response& res) {
  if (!lease_) return;
  const UploadInfo& info = lease_->Info();
  res.set_header("Upload-Offset", std::to_string(info.offset));
  res.set_header("Upload-Complete", info.complete ? "?1" : "?0");
  if (info.length) res.set_header("Upload-Length", std::to_string(*info.length));
  if (!info.complete) res.set_header("Upload-Limit", s_.context_.uploads->LimitField(&info));
}

// `fields` must be whole header lines each ending in CRLF; the interim answer goes straight to the
// stream, ahead of the final answer the HTTP layer writes.
void ResumableRequest::SendInterim(const std::string& fields) {
  const std::string text = "HTTP/1.1 104 Upload Resumption Supported\r\n" + fields +
                           "Upload-Draft-Interop-Version: " + std::string(kUploadInteropVersion) +
                           "\r\n\r\n";
  s_.stream_->write(text.data(), text.size());
}

bool ResumableRequest::Begin(const httplib::Request& req, httplib::Response& res) {
  begun_ = true;
  token_ = TokenOf(req.target);
  const bool underUploads = UnderUploads(req.target);
  if (!underUploads) {
    kind_ = Kind::kCreate;
  } else if (req.method == "HEAD") {
    kind_ = Kind::kOffset;
  } else if (req.method == "PATCH") {
    kind_ = Kind::kAppend;
  } else if (req.method == "DELETE") {
    kind_ = Kind::kCancel;
  } else {
    res.set_header("Allow", "HEAD, PATCH, DELETE");
    AnswerStatus(res, 405, "an upload takes HEAD, PATCH and DELETE only");
    return false;
  }
  fields_ = ReadUploadFields(req.headers);
  // A HEAD or DELETE completes nothing, whatever Upload-Complete says.
  completes_ = fields_.complete.value_or(false) && (kind_ == Kind::kCreate || kind_ == Kind::kAppend);
  // The wait for a listening terminal comes before any upload is created or leased.
  if (!AwaitListening(res)) return false;
  if (kind_ == Kind::kCreate) return BeginCreate(req, res);
  // A malformed token is answered 404 without asking the store; Acquire ties the lease to this
  // connection.
  if (!IsUploadToken(token_) || !(lease_ = s_.context_.uploads->Acquire(token_, &s_.connection_))) {
    AnswerStatus(res, 404, "no such upload");
    return false;
  }
  switch (kind_) {
    // Offset queries and cancels are answered here; returning false keeps Handle from reading a
    // body.
    case Kind::kOffset: AnswerOffset(res); return false;
    case Kind::kCancel: Cancel(res); return false;
    default: return BeginAppend(req, res);
  }
}

void ResumableRequest::Handle(const httplib::Request& req, httplib::Response& res) {
  // begun_ keeps Begin to one run; a false return means Begin has already answered.
  if (!begun_ && !Begin(req, res)) return;
  if (answered_) return;
  Receive(res);
}

// Polls until the terminal listens, the hub gives a refusal (503 with its text), the simulated
// pendingPushMs budget is spent, or the host hangs up. The tick difference is unsigned, so a
// counter wrap still yields the true elapsed time.
bool ResumableRequest::AwaitListening(httplib::Response& res) {
  TransferContext& c = s_.context_;
  const std::uint32_t start = c.clock.GetTickCount();
  const std::uint32_t limit = c.config.pendingPushMs;
  bool watchSendingSide = true;
  std::string refusal;
  for (;;) {
    if (c.hub.ListeningOn(s_.connection_.route, &refusal)) return true;
    if (!refusal.empty()) {
      AnswerStatus(res, 503, refusal);
      return false;
    }
    const std::uint32_t waited = c.clock.GetTickCount() - start;
    if (waited >= limit) {
      AnswerStatus(res, 503, "the terminal is not listening for transfers");
      return false;
    }
    // Each wait is the budget's remainder in real time, capped at 100 ms: with limit 5000 and 4950
    // waited, about 50 ms of simulated time in real time.
    const auto slice = std::min<std::chrono::nanoseconds>(c.clock.RealDuration(limit - waited),
                                                          std::chrono::milliseconds(100));
    if (s_.stream_->WatchHost(slice, watchSendingSide) != ConnectionStream::Watch::kHungUp) continue;
    // A host that sent its whole body may have closed only its sending side; from then on only a
    // reset or a full hang-up counts as leaving.
    if (watchSendingSide && s_.BodyArrived()) {
      watchSendingSide = false;
      continue;
    }
    AnswerStatus(res, 503, "the host left before a listen started");
    return false;
  }
}

bool ResumableRequest::ReadDigests(const httplib::Request& req, httplib::Response& res) {
  HeaderList content, repr;
  // Repr-Digest fields go to one list and every other field to the content list, whose digest
  // fields ParseDigestHeaders picks out.
  for (const auto& [name, value] : req.headers) {
    (SameNoCase(name, "Repr-Digest") ? repr : content).emplace_back(name, value);
  }
  DigestParse parsedContent = ParseDigestHeaders(content);
  DigestParse parsedRepr = ParseDigestHeaders(repr);
  if (!parsedContent.ok || !parsedRepr.ok) {
    // When both lists fail, the content error is the one answered.
    AnswerStatus(res, 400, parsedContent.ok ? parsedRepr.error : parsedContent.error);
    return false;
  }
  contentDigests_ = std::move(parsedContent.expected);
  // The Repr-Digest values are joined with ", " into one field value and kept as text; they are
  // checked only when the upload completes.
  for (const auto& [name, value] : repr) reprDigest_ += (reprDigest_.empty() ? "" : ", ") + value;
  return true;
}

bool ResumableRequest::BeginCreate(const httplib::Request& req, httplib::Response& res) {
  if (auto early = s_.Prepare(req)) {
    Answer(res, *early);
    return false;
  }
  if (!ReadDigests(req, res)) return false;
  std::optional<std::uint64_t> length = fields_.length;
  // A completing creation's length is its Content-Length: Upload-Length 100 with Content-Length 80
  // is refused, with no Upload-Length the length becomes 80.
  if (completes_ && s_.contentLength_) {
    if (length && *length != *s_.contentLength_) {
      AnswerStatus(res, 400, "Upload-Length and Content-Length disagree");
      return false;
    }
    length = s_.contentLength_;
  }
  // A creation that does not complete may still not send more than its Upload-Length:
  // Upload-Length 100 with Content-Length 120 is refused.
  if (length && s_.contentLength_ && *s_.contentLength_ > *length) {
    AnswerStatus(res, 400, "the body is longer than Upload-Length");
    return false;
  }
  // Only a known length can be checked against the free space; an unknown one is left to the
  // sink's appends.
  if (length && *length > s_.freeBytes_) {
    Answer(res, Refusal(kTransferDriveFull, 507,
                        "the receive drive is full (" + std::to_string(s_.freeBytes_) + " bytes free)"));
    return false;
  }
  // Only a completing request is admitted as a push and names the current file; a partial creation
  // only stores bytes.
  if (completes_) {
    if (auto refusal = s_.Admit(req)) {
      Answer(res, *refusal);
      return false;
    }
    s_.context_.hub.SetCurrentFile(s_.single_.name);
  }
  UploadStore::Refusal why = UploadStore::Refusal::kNone;
  int error = 0;
  // The creation's preconditions hold at the completion too, whichever request brings it.
  std::vector<std::pair<std::string, std::string>> conditions;
  // Field names are matched without case; these preconditions are stored with the upload so that
  // its completion is judged by them.
  for (const auto& [name, value] : req.headers) {
    const std::string lower = Lower(name);
    if (lower == "if-match" || lower == "if-none-match" || lower == "if-unmodified-since" ||
        lower == "if-modified-since") {
      conditions.emplace_back(name, value);
    }
  }
  lease_ = s_.context_.uploads->Create(s_.single_.name, length, reprDigest_, &s_.connection_, &why,
                                       &error, std::move(conditions));
  // The store's reason picks the answer: too large gives 413 with the store's Upload-Limit, no
  // room gives 507, anything else a store failure with its error number.
  if (!lease_) {
    if (why == UploadStore::Refusal::kTooLarge) {
      res.set_header("Upload-Limit", s_.context_.uploads->LimitField());
      Answer(res, Refusal(kTransferDriveFull, 413, "the upload is longer than the terminal takes"));
    } else if (why == UploadStore::Refusal::kNoRoom) {
      Answer(res, Refusal(kTransferDriveFull, 507, "no room for another upload"));
    } else {
      Answer(res, s_.StoreFailure(error, "cannot keep the upload"));
    }
    return false;
  }
  return true;
}

bool ResumableRequest::BeginAppend(const httplib::Request& req, httplib::Response& res) {
  const UploadInfo& info = lease_->Info();
  // The check comes before any field is read, so a PATCH of any other type is refused with 415
  // even when its offset is wrong.
  if (!SameNoCase(Trim(req.get_header_value("Content-Type")), "application/partial-upload")) {
    AnswerStatus(res, 415, "a part of an upload is sent as application/partial-upload");
    return false;
  }
  if (!fields_.complete || !fields_.offset) {
    AnswerStatus(res, 400, "a part of an upload needs Upload-Complete and Upload-Offset");
    return false;
  }
  // A completed upload refuses every further part: 400 when the part carries a body, 410 when it
  // is empty.
  if (info.complete) {
    res.set_header("Upload-Complete", "?1");
    if (s_.hasBody_) {
      AnswerStatus(res, 400, "the upload is complete already (inconsistent length)");
    } else {
      AnswerStatus(res, 410, "the upload is complete already");
    }
    return false;
  }
  // The offset must match exactly; the 409 carries the upload's state so the host can resume from
  // the right place.
  if (*fields_.offset != info.offset) {
    AddUploadState(res);
    AnswerStatus(res, 409, "the upload's offset is " + std::to_string(info.offset) + ", not " +
                               std::to_string(*fields_.offset));
    return false;
  }
  std::optional<std::uint64_t> length = fields_.length;
  // As in BeginCreate, a completing part fixes the length: offset 300 and Content-Length 200 make
  // 500, and an Upload-Length other than 500 is refused.
  if (completes_ && s_.contentLength_) {
    const std::uint64_t end = info.offset + *s_.contentLength_;
    if (length && *length != end) {
      AnswerStatus(res, 400, "Upload-Length and the upload's end disagree (inconsistent length)");
      return false;
    }
    length = end;
  }
  if (info.length && length && *info.length != *length) {
    AnswerStatus(res, 400, "the upload's length is " + std::to_string(*info.length) +
                               " (inconsistent length)");
    return false;
  }
  if (!length) length = info.length;
  // A non-completing part may not reach past a known length: stored length 400, offset 300 and
  // Content-Length 150 end at 450, refused.
  if (length && s_.contentLength_ && info.offset + *s_.contentLength_ > *length) {
    AnswerStatus(res, 400, "the part goes past the upload's length (inconsistent length)");
    return false;
  }
  if (length && *length > s_.context_.uploads->Limits().maxUploadBytes) {
    res.set_header("Upload-Limit", s_.context_.uploads->LimitField(&info));
    AnswerStatus(res, 413, "the upload is longer than the terminal takes");
    return false;
  }
  // Digests are read only after every length check has passed, so a malformed digest field never
  // hides an inconsistent length.
  if (!ReadDigests(req, res)) return false;
  // A length learnt only now is recorded on the upload before any byte of this part is stored.
  if (length && !info.length && !lease_->SetLength(*length)) {
    Answer(res, s_.StoreFailure(lease_->Error(), "cannot keep the upload"));
    return false;
  }
  if (completes_) {
    if (auto refusal = s_.Admit(req)) {
      Answer(res, *refusal);
      return false;
    }
    s_.context_.hub.SetCurrentFile(info.name);
  }
  s_.prepared_ = true;
  return true;
}

void ResumableRequest::AnswerOffset(httplib::Response& res) {
  AddUploadState(res);
  // no-store keeps caches from answering a later query with an old offset.
  res.set_header("Cache-Control", "no-store");
  AnswerStatus(res, 204, "");
}

void ResumableRequest::Cancel(httplib::Response& res) {
  // The lease is dropped after the discard, so AddUploadState adds nothing to the answer.
  lease_->Discard();
  lease_.reset();
  AnswerStatus(res, 204, "");
}

void ResumableRequest::Receive(httplib::Response& res) {
  const std::string location = std::string(kUploadPathPrefix) + lease_->Info().token;
  // The 104 interim answer announcing the upload's location goes out only for a creation whose
  // host named the expected interop version, and before any body byte is read.
  if (kind_ == Kind::kCreate && fields_.interop) {
    SendInterim("Location: " + location + "\r\nUpload-Limit: " +
                s_.context_.uploads->LimitField(&lease_->Info()) + "\r\n");
  }
  if (kind_ == Kind::kCreate) res.set_header("Location", location);
  // Where this request's bytes start: a digest mismatch cuts the upload back to here.
  startOffset_ = lease_->Written();
  const std::optional<std::uint64_t> length = lease_->Info().length;
  DigestChecker content(contentDigests_);
  PushOutcome failure;
  PushOutcome broken;
  const PushSession::BodyEnd end = s_.ReadBody(
      [&](const char* data, std::size_t size) {
        // Only a completing request's bytes count toward the hub's progress.
        if (completes_) s_.context_.hub.AddBytes(size);
        // A piece that would pass the known length is refused before it is appended, so the file
        // never grows past it: length 500, 450 written and 100 arriving is refused.
        if (length && lease_->Written() + size > *length) {
          failure = Refusal(kTransferMalformed, 400, "more bytes than Upload-Length");
          return false;
        }
        bool checkpointed = false;
        if (!lease_->Append(data, size, &checkpointed)) {
          failure = lease_->Error() == ENOSPC
                        ? Refusal(kTransferDriveFull, 507, "no room for more of the upload")
                        : s_.StoreFailure(lease_->Error(), "cannot keep the upload");
          return false;
        }
        if (content.Active()) content.Update(data, size);
        // Each checkpoint the lease reports is announced to an interop host as an interim
        // Upload-Offset, telling it what survives a broken connection.
        if (checkpointed && fields_.interop) {
          SendInterim("Upload-Offset: " + std::to_string(lease_->Info().offset) + "\r\n");
        }
        return true;
      },
      &broken);
  if (end != PushSession::BodyEnd::kComplete) {
    // What arrived stays: the host asks for the offset and sends the rest.
    lease_->Checkpoint();
    AddUploadState(res);
    // A broken connection answers with what ReadBody reported; any other early end with what the
    // sink recorded.
    Answer(res, end == PushSession::BodyEnd::kBroken ? broken : failure);
    return;
  }
  // This request's content digest covers only its own body, so on a mismatch only its bytes are
  // cut and the upload stays where the request found it.
  if (const std::string header = content.Mismatch(); !header.empty()) {
    lease_->CutBack(startOffset_);
    AddUploadState(res);
    Answer(res, Refusal(kTransferDigestMismatch, 422,
                        header + " does not match this request's body; the upload stays at " +
                            std::to_string(startOffset_)));
    return;
  }
  // The completing request's last bytes reach the disk with the stored file itself (its fsync
  // before the commit): a checkpoint would sync them once more and record an offset that the
  // completion replaces at once. Where the upload stays after all, Complete() records it.
  if (completes_ ? !lease_->WriteOut() : !lease_->Checkpoint()) {
    AddUploadState(res);
    Answer(res, s_.StoreFailure(lease_->Error(), "cannot keep the upload"));
    return;
  }
  if (completes_) {
    Complete(res);
    return;
  }
  AddUploadState(res);
  // A part that does not complete is answered 201 with the kept count when it created the upload,
  // 204 when it appended.
  if (kind_ == Kind::kCreate) {
    AnswerStatus(res, 201, "upload created: " + std::to_string(lease_->Info().offset) +
                               " bytes kept for " + Quote(lease_->Info().name));
  } else {
    AnswerStatus(res, 204, "");
  }
}

void ResumableRequest::Complete(httplib::Response& res) {
  const UploadInfo info = lease_->Info();
  // Written counts the bytes in the file; Info() may still hold the last checkpoint's offset.
  const std::uint64_t size = lease_->Written();  // all in the file, not all recorded yet
  res.set_header("Upload-Complete", "?1");
  // An upload that ends short of or past its length is discarded whole, not kept for another try.
  if (info.length && *info.length != size) {
    lease_->Discard();
    Answer(res, Refusal(kTransferMalformed, 400,
                        "the upload ends at " + std::to_string(size) + ", not at its length " +
                            std::to_string(*info.length) + " (inconsistent length)"));
    return;
  }
  // The whole file against the digests of the creation and of this request.
  std::string repr = info.reprDigest;
  // A completing append's Repr-Digest joins the creation's, so both must match the whole file.
  if (kind_ == Kind::kAppend && !reprDigest_.empty()) repr += (repr.empty() ? "" : ", ") + reprDigest_;
  if (!repr.empty()) {
    DigestParse parsed = ParseDigestHeaders({{"Repr-Digest", repr}});
    // The upload's running hashes cover every algorithm asked for as a rule: then no byte is
    // read again. Otherwise (an algorithm only the completing request names, a saved hash
    // that could not be trusted after a restart) the file is hashed from its first byte.
    std::string header;
    bool hashed = true;
    for (const ExpectedDigest& e : parsed.expected) {
      const std::optional<std::string> digest = lease_->WholeDigest(e.algorithm);
      if (!digest) {
        hashed = false;
        break;
      }
      // The first mismatching algorithm names the refusal; the loop still asks for the rest so
      // that a missing running hash sends every check to the full read below.
      if (*digest != e.value && header.empty()) header = e.header;
    }
    if (!hashed) {
      DigestChecker whole(std::move(parsed.expected));
      const int fd = ::open(lease_->DataPath().c_str(), O_RDONLY | O_CLOEXEC);
      std::string block(1 << 20, '\0');
      ssize_t n = 0;
      while (fd >= 0 && (n = ::read(fd, block.data(), block.size())) > 0) {
        whole.Update(block.data(), static_cast<std::size_t>(n));
      }
      if (fd >= 0) ::close(fd);
      // A failed open or read keeps the upload at a checkpoint so completion can be tried again;
      // the errno is taken before the checkpoint can change it.
      if (fd < 0 || n < 0) {
        const int error = errno;
        lease_->Checkpoint();
        Answer(res, s_.StoreFailure(error, "cannot read the upload"));
        return;
      }
      header = whole.Mismatch();
    }
    if (!header.empty()) {
      // A whole-file digest mismatch cannot be fixed by resending a part, so the upload is
      // discarded.
      lease_->Discard();
      Answer(res, Refusal(kTransferDigestMismatch, 422,
                          header + " does not match the received file " + Quote(info.name)));
      return;
    }
  }
  if (s_.context_.config.quotaBytes > 0) {
    const std::uint64_t used = BytesInFolder(s_.context_.config.receiveFolder);
    const std::uint64_t quota = s_.context_.config.quotaBytes;
    // The room left is the quota less what the receive folder holds, or 0 when that is already
    // over: quota 1000, 900 used and 150 bytes give room 100, refused.
    if (size > (quota > used ? quota - used : 0)) {
      // The upload stays whole: an empty completing PATCH can finish it once there is room.
      lease_->Checkpoint();
      AddUploadState(res);
      // Overrides the ?1 set above: the upload stays, kept and incomplete.
      res.set_header("Upload-Complete", "?0");
      Answer(res, Refusal(kTransferDriveFull, 507, "the receive drive is full"));
      return;
    }
  }
  int error = 0;
  std::unique_ptr<StagedFile> file;
  // A data file that can be renamed into place is adopted as the staged file without copying its
  // bytes.
  if (s_.context_.uploadsRenamable) {
    file = StagedFile::Adopt(lease_->DataPath(), &error);
  } else {
    // The staging folder is on another disk: the bytes are copied next to the receive folder.
    PushOutcome failure;
    file = s_.NewStagedFile(&failure);
    const int fd = file ? ::open(lease_->DataPath().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    std::string block(1 << 20, '\0');
    ssize_t n = 0;
    while (fd >= 0 && (n = ::read(fd, block.data(), block.size())) > 0) {
      if (!file->Write(block.data(), static_cast<std::size_t>(n))) break;
    }
    if (fd >= 0) ::close(fd);
    // n is 0 only after a full read to the end; a read error or a Write that broke off leaves it
    // non-zero. The error is the staged file's own, else errno, else EIO.
    if (fd < 0 || n != 0) {
      error = file && file->Error() ? file->Error() : (errno ? errno : EIO);
      file.reset();
    }
  }
  if (!file || !file->Complete(s_.StampTime())) {
    Answer(res, s_.StoreFailure(file ? file->Error() : error, "cannot write " + Quote(info.name)));
    return;
  }
  s_.context_.hub.FileDone();
  // The preconditions stored at the creation are the ones the commit checks, whichever request
  // completes the upload.
  s_.conditions_ = PreconditionsOf(info.conditions);
  std::vector<ReceivedFile> files;
  files.push_back(ReceivedFile{std::move(file), info.name});
  const PushOutcome outcome = s_.Commit(files);
  // A successful commit marks the upload complete; any other outcome discards it, as its bytes may
  // have gone with the failed move.
  if (outcome.code == kTransferComplete) {
    lease_->MarkComplete();
  } else {
    // The bytes went with the failed move (or are no longer whole): the upload is over.
    lease_->Discard();
  }
  res.set_header("Location", std::string(kUploadPathPrefix) + info.token);
  Answer(res, outcome);
}

}  // namespace pd::sim
