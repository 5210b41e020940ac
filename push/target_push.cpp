/*
 * Hashes host files and pushes them to one terminal, either one file at a time as PUTs that can
 * become resumable uploads continued with PATCH, or all at once as one multipart POST. Run makes
 * one FileResult per file in the given order and hands off to PushFile or PushTogether. Both send
 * through SendWaiting, which absorbs refusals; they handle interruptions themselves and then call
 * Verify to check the stored name with HEAD. doneBytes_ and inFlight_ feed every progress report.
 * The timeout counts time without progress: MadeProgress resets quietSince_, and OutOfTime
 * measures from it before each sleep.
 */
#include "push/target_push.h"

#include "push/backoff.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace pd::push {
namespace {

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters for each started 3-byte group, plus a closing NUL. A
  // 32-byte digest needs 4 * 11 = 44 characters, so 45 are reserved and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The first line of an answer's text, for a reason shown to the user.
std::string FirstLine(const std::string& body) {
  // When there is no newline, find returns npos and substr keeps the whole body. A CRLF line loses
  // its CR, and a line over 160 characters is cut and marked with an ellipsis.
  std::string line = body.substr(0, body.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 160) line = line.substr(0, 160) + "...";
  return line;
}

std::string Answer(const HttpResponse& r) {
  // A 409 whose body starts "offset mismatch\r\n" becomes "HTTP 409, offset mismatch"; an empty
  // body leaves just "HTTP 409".
  std::string text = "HTTP " + std::to_string(r.status);
  const std::string line = FirstLine(r.body);
  if (!line.empty()) text += ", " + line;
  return text;
}

// No listen took the request before any of its body went out: wait and ask again.
bool IsRefusal(const HttpResponse& r) {
  // A 503 is a refusal only when no body byte went out; with bytes sent, IsInterruption takes it
  // instead, so the two tests never both hold for one answer.
  return r.error == TransportError::kRefused ||
         (r.error == TransportError::kNone && r.status == 503 && r.bodyBytesSent == 0);
}

// The terminal dropped the push part-way (link lost, the host too slow for it, a standby
// that ended under it and said so with 503): worth going on.
bool IsInterruption(const HttpResponse& r) {
  return r.error == TransportError::kInterrupted ||
         (r.error == TransportError::kNone &&
          (r.status == 408 || (r.status == 503 && r.bodyBytesSent > 0)));
}

}  // namespace

// Takes the raw digest bytes that ReadHostFile stores, not hex text.
std::string ReprDigestOf(const std::string& sha256) { return "sha-256=:" + Base64(sha256) + ":"; }

HostFile ReadHostFile(const std::string& path, std::string* error) {
  HostFile file;
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  // A folder is refused in the same way as a path that cannot be opened.
  if (!in || std::filesystem::is_directory(path, ec)) {
    *error = "cannot read " + path;
    return file;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  std::uint64_t size = 0;
  // Reads 1 MiB at a time. The last short read sets failbit but still reports its bytes through
  // gcount, so they are hashed before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got <= 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
    size += static_cast<std::uint64_t>(got);
  }
  // End of file leaves failbit and eofbit set, which is the normal finish; only badbit marks a
  // read error.
  if (in.bad()) {
    *error = "cannot read " + path;
    return file;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  file.path = path;
  file.name = std::filesystem::path(path).filename().string();
  file.size = size;
  file.sha256.assign(reinterpret_cast<const char*>(digest), length);
  return file;
}

// target, files and options are kept as references, so the caller must keep them alive and
// unchanged while this object runs.
TargetPush::TargetPush(const Target& target, const std::vector<HostFile>& files,
                       const PushOptions& options, Transport& transport, Clock& clock,
                       ProgressSink progress)
    : target_(target),
      files_(files),
      options_(options),
      transport_(transport),
      clock_(clock),
      progress_(std::move(progress)) {
  for (const auto& f : files_) totalBytes_ += f.size;
}

void TargetPush::Report(const std::string& phase, const std::string& file) {
  if (!progress_) return;
  // done adds the current request's body bytes to those already stored, so it can drop back after
  // a cut that restarts a file.
  progress_(TargetProgress{phase, file, doneBytes_ + inFlight_, totalBytes_});
}

bool TargetPush::OutOfTime(std::int64_t wait) const {
  // Checks whether the quiet time would pass the timeout once the coming wait ends. With a 60000
  // ms timeout, last progress at 10000 and now 65000, a wait of 8000 gives 73000 - 10000 = 63000 >
  // 60000, so the push gives up now instead of sleeping first.
  return clock_.NowMs() + wait - quietSince_ > options_.timeoutMs;
}

void TargetPush::MadeProgress() { quietSince_ = clock_.NowMs(); }

TargetResult TargetPush::Run() {
  const std::int64_t start = clock_.NowMs();
  quietSince_ = start;
  TargetResult result;
  result.target = target_.text;
  // result.files is built in the order of files_, so index i names the same file in both.
  for (const auto& f : files_) {
    FileResult r;
    r.name = f.name;
    r.bytes = f.size;
    result.files.push_back(r);
  }
  if (options_.together) {
    result.ok = PushTogether(result);
  } else {
    result.ok = true;
    // The first failing file ends the run. The files after it keep a default FileResult, and the
    // target's reason names the failing file.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!PushFile(files_[i], result.files[i])) {
        result.ok = false;
        result.reason = files_[i].name + ": " + result.files[i].reason;
        break;  // the files after it wait for the next run, in the order given
      }
    }
  }
  result.elapsedMs = clock_.NowMs() - start;
  Report(result.ok ? "done" : "failed", "");
  return result;
}

bool TargetPush::SendWaiting(const HttpRequest& request, HttpResponse* response,
                             std::uint64_t base, std::string* why) {
  Backoff backoff;
  for (;;) {
    // Each try starts its count from base again, so a refused try leaves no stray bytes in the
    // progress line.
    inFlight_ = base;
    *response = transport_.Perform(target_, request, [&](std::uint64_t sent) {
      inFlight_ = base + sent;
      Report("pushing", request.path);
    });
    // Every other answer goes back to the caller to sort out, interruptions and transport errors
    // included. Refusals never count as progress, so they only wait until the timeout runs out.
    if (!IsRefusal(*response)) return true;
    *why = response->error == TransportError::kRefused
               ? "no listen (" + response->errorText + ")"
               : Answer(*response);
    // An HTTP 503 lets the terminal's Retry-After steer the backoff; a refused connection has no
    // fields, so the plain next step is used.
    const std::int64_t wait = response->error == TransportError::kNone
                                  ? backoff.NextAfter(FieldValue(response->fields, "Retry-After"))
                                  : backoff.Next();
    if (OutOfTime(wait)) return false;
    Report("waiting for a listen", request.path);
    clock_.SleepMs(wait);
  }
}

namespace {

// The upload resource the terminal named for this upload (104 interim or final answer).
std::string UploadLocation(const HttpResponse& r) {
  std::string location;
  // Any interim answer may carry the Location, and a later one replaces an earlier one. A final
  // answer's Location counts only when it reports the upload incomplete with Upload-Complete ?0.
  for (const auto& [status, fields] : r.interim) {
    const std::string l = FieldValue(fields, "Location");
    if (!l.empty()) location = l;
  }
  const std::string l = FieldValue(r.fields, "Location");
  if (!l.empty() && FieldValue(r.fields, "Upload-Complete") == "?0") location = l;
  return location;
}

// An Upload-Offset value: decimal digits only.
std::optional<std::uint64_t> OffsetOf(const Fields& fields) {
  const std::string v = FieldValue(fields, "Upload-Offset");
  // At most fifteen digits keep the value below 10^15, so stoull cannot throw; signs, spaces and
  // empty values give nullopt.
  if (v.empty() || v.size() > 15 || v.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(v);
}

}  // namespace

bool TargetPush::PushFile(const HostFile& file, FileResult& result) {
  // The creation request: the whole file, as a plain PUT that the terminal may keep as an
  // upload resource when it is cut off.
  HttpRequest create;
  create.method = "PUT";
  create.path = PathOf(target_, file.name);
  create.fields = {{"Content-Type", "application/octet-stream"},
                   {"Repr-Digest", ReprDigestOf(file.sha256)}};
  // Unless replacing, If-None-Match: * asks the terminal to answer 412 when the name already
  // exists.
  if (options_.existing != Existing::kReplace) create.fields.emplace_back("If-None-Match", "*");
  // Only with resume does the PUT declare its full length, its completeness and the interop
  // version, so that the terminal may keep a cut-off upload and name it.
  if (options_.resume) {
    create.fields.emplace_back("Upload-Complete", "?1");
    create.fields.emplace_back("Upload-Length", std::to_string(file.size));
    create.fields.emplace_back("Upload-Draft-Interop-Version", kUploadInteropVersion);
  }
  create.hasBody = true;
  create.body = BodySource{file.path, 0, file.size, ""};

  Backoff backoff;
  std::string upload;          // the upload resource, once the terminal named one
  std::uint64_t offset = 0;    // where the next request starts
  std::uint64_t furthest = 0;  // the most bytes the terminal is known to hold or one try sent
  // furthest only grows, so MadeProgress fires only on new ground; cuts that keep ending at the
  // same byte let the timeout run out.
  const auto progressTo = [&](std::uint64_t reached) {
    if (reached > furthest) {
      furthest = reached;
      MadeProgress();
    }
  };
  const auto fail = [&](const std::string& why) {
    result.state = FileState::kFailed;
    result.reason = why;
    inFlight_ = 0;
    return false;
  };
  const auto timedOut = [&](const std::string& why) {
    // timeoutMs / 1000 gives whole seconds, so 90500 ms reads as 90 s.
    return fail("no progress within " + std::to_string(options_.timeoutMs / 1000) + " s: " + why);
  };
  const auto startOver = [&] {
    upload.clear();
    offset = 0;
    ++result.restarts;
  };
  Report("waiting for a listen", file.name);
  for (;;) {
    HttpRequest request = create;
    // Once an upload resource is named, each try becomes a PATCH of the bytes from offset on. For
    // a 1000-byte file with 400 held, the body is bytes [400, 1000), 600 long. The fields are
    // replaced wholesale, so the PATCH carries neither Repr-Digest nor If-None-Match.
    if (!upload.empty()) {
      request.method = "PATCH";
      request.path = upload;
      request.fields = {{"Content-Type", "application/partial-upload"},
                        {"Upload-Offset", std::to_string(offset)},
                        {"Upload-Complete", "?1"},
                        {"Upload-Draft-Interop-Version", kUploadInteropVersion}};
      request.body = BodySource{file.path, offset, file.size - offset, ""};
      ++result.resumes;
    }
    HttpResponse answer;
    std::string why;
    // This try's progress counts on top of the files already done and the bytes the terminal
    // already holds.
    if (!SendWaiting(request, &answer, doneBytes_ + offset, &why)) return timedOut(why);
    // Without resume no Location is taken, so upload stays empty and every interruption starts the
    // file over.
    if (options_.resume) {
      const std::string named = UploadLocation(answer);
      if (!named.empty()) upload = named;
    }
    result.status = answer.status;

    if (IsInterruption(answer)) {
      // The bytes this try got out count as progress even before the terminal confirms them.
      progressTo(offset + answer.bodyBytesSent);
      const std::string what =
          answer.error == TransportError::kNone ? Answer(answer) : answer.errorText;
      if (upload.empty()) {
        // Nothing kept on the terminal: the next try sends the file from its first byte.
        startOver();
      } else {
        // Ask the terminal how much it holds (waiting for its link and listen to come back).
        HttpRequest head;
        head.method = "HEAD";
        head.path = upload;
        head.fields = {{"Upload-Draft-Interop-Version", kUploadInteropVersion}};
        HttpResponse state;
        Report("waiting for a listen", file.name);
        if (!SendWaiting(head, &state, doneBytes_ + offset, &why)) return timedOut(why);
        const auto held = OffsetOf(state.fields);
        if (state.error != TransportError::kNone) {
          // The terminal went again before it answered: the next round sends from the offset
          // known so far, and a 409 corrects it.
        } else if (state.status == 404 || !held) {
          startOver();  // the upload is gone (expired, removed): from the start
        } else if (FieldValue(state.fields, "Upload-Complete") == "?1") {
          // The last request completed it; only its answer was lost.
          result.state = FileState::kStored;
          // A file found complete this way counts as stored, never as replaced. It is verified
          // with the upload resource's HEAD answer standing in for the push's answer.
          doneBytes_ += file.size;
          inFlight_ = 0;
          MadeProgress();
          Verify(file, state, result);
          return result.state != FileState::kFailed;
        } else {
          // An offset past the file's end is clamped to its size, so the next PATCH body length
          // cannot wrap below zero.
          offset = std::min(*held, file.size);
          progressTo(offset);
        }
      }
      // Every interruption waits here unless the upload was found complete above.
      const std::int64_t wait = backoff.Next();
      if (OutOfTime(wait)) return timedOut(what);
      Report("waiting for a listen", file.name);
      clock_.SleepMs(wait);
      continue;
    }
    // kOther, and any transport error not handled above, ends the file without a retry.
    if (answer.error != TransportError::kNone) return fail(answer.errorText);
    if (!upload.empty() && request.method == "PATCH") {
      if (answer.status == 409) {
        // Another offset than the one asked: go on from the terminal's.
        const auto held = OffsetOf(answer.fields);
        if (!held) return fail(Answer(answer));
        // The 409 try is not counted as a resume, and the PATCH is sent again at once without
        // backoff.
        --result.resumes;
        offset = std::min(*held, file.size);
        continue;
      }
      if (answer.status == 404) {
        // The upload is gone: the file goes again as a PUT from byte 0, and the PATCH try is not
        // counted as a resume.
        startOver();
        --result.resumes;
        continue;
      }
      if (answer.status == 410) answer.status = 201;  // completed by an earlier request
    }
    // From here on no body is in flight, whichever answer follows.
    inFlight_ = 0;
    if (answer.status == 412) {
      if (options_.existing == Existing::kKeep) {
        result.state = FileState::kKept;
        MadeProgress();
        return true;
      }
      return fail("already on the terminal (HTTP 412); --replace replaces it");
    }
    // Only 200 and 201 mean stored, and 200 is read as an existing name replaced.
    if (answer.status != 200 && answer.status != 201) return fail(Answer(answer));
    result.state = answer.status == 200 ? FileState::kReplaced : FileState::kStored;
    // Verify may still set the state to kFailed, and the return value follows that.
    doneBytes_ += file.size;
    MadeProgress();
    Verify(file, answer, result);
    return result.state != FileState::kFailed;
  }
}

void TargetPush::Verify(const HostFile& file, const HttpResponse& stored, FileResult& result) {
  Report("verifying", file.name);
  HttpRequest head;
  head.method = "HEAD";
  head.path = PathOf(target_, file.name);
  HttpResponse answer;
  std::string why;
  // The terminal checked Repr-Digest before it named the file; HEAD says what stands there now.
  result.verified = "digest";
  if (!SendWaiting(head, &answer, doneBytes_, &why) || answer.error != TransportError::kNone) {
    return;
  }
  const std::string etag = FieldValue(answer.fields, "ETag");
  if (answer.status == 404) {
    result.state = FileState::kFailed;
    result.reason = "the terminal answered the push but HEAD finds no such file";
    return;
  }
  // A terminal that does not describe stored names answers HEAD with its status text only:
  // no ETag; nothing more to compare then.
  if (answer.status != 200 || etag.empty()) return;
  const std::string length = FieldValue(answer.fields, "Content-Length");
  if (!length.empty() && length != std::to_string(file.size)) {
    result.state = FileState::kFailed;
    result.reason = "HEAD gives " + length + " bytes for the stored file, not " +
                    std::to_string(file.size);
    return;
  }
  const std::string digest = FieldValue(answer.fields, "Repr-Digest");
  // substr(8) keeps the colon-wrapped base64 after "sha-256=", so the value is found wherever
  // sha-256 stands in a list. A header naming only other algorithms never fails this check.
  if (!digest.empty() && digest.find(ReprDigestOf(file.sha256).substr(8)) == std::string::npos &&
      digest.find("sha-256=") != std::string::npos) {
    result.state = FileState::kFailed;
    result.reason = "HEAD gives another sha-256 for the stored file: " + digest;
    return;
  }
  // PushTogether passes an empty answer, so this comparison runs only for push answers that
  // carried an ETag.
  const std::string storedTag = FieldValue(stored.fields, "ETag");
  if (!storedTag.empty() && storedTag != etag) {
    result.state = FileState::kFailed;
    result.reason = "the stored file changed after the push (ETag " + storedTag + " then " +
                    etag + ")";
    return;
  }
  result.verified = "head";
}

bool TargetPush::PushTogether(TargetResult& result) {
  // One multipart POST: the terminal stores every file or none. Not resumable (a cut sends
  // it all again); each part carries its file's digest.
  HttpRequest post;
  post.method = "POST";
  post.path = target_.folder;
  if (options_.existing != Existing::kReplace) post.fields.emplace_back("If-None-Match", "*");
  for (const auto& f : files_) {
    post.parts.push_back(FilePart{f.path, f.name, {{"Repr-Digest", ReprDigestOf(f.sha256)}}});
  }
  // failAll gives every file one status; after a timeout this is the last refused answer's status,
  // 503 or 0.
  const auto failAll = [&](const std::string& why, int status) {
    result.reason = why;
    for (auto& f : result.files) {
      f.state = FileState::kFailed;
      f.status = status;
    }
    return false;
  };
  Backoff backoff;
  std::uint64_t furthest = 0;
  Report("waiting for a listen", "");
  for (;;) {
    HttpResponse answer;
    std::string why;
    if (!SendWaiting(post, &answer, 0, &why)) {
      return failAll("no progress within " + std::to_string(options_.timeoutMs / 1000) +
                         " s: " + why, answer.status);
    }
    if (IsInterruption(answer)) {
      // Only a try that gets further into the body counts as progress. The whole body goes again
      // each time, and each file's restarts grows by one.
      if (answer.bodyBytesSent > furthest) {
        furthest = answer.bodyBytesSent;
        MadeProgress();
      }
      for (auto& f : result.files) ++f.restarts;
      const std::int64_t wait = backoff.Next();
      if (OutOfTime(wait)) {
        return failAll("interrupted, no progress within " +
                           std::to_string(options_.timeoutMs / 1000) + " s: " +
                           (answer.error == TransportError::kNone ? Answer(answer) : answer.errorText),
                       answer.status);
      }
      clock_.SleepMs(wait);
      continue;
    }
    if (answer.error != TransportError::kNone) return failAll(answer.errorText, 0);
    inFlight_ = 0;
    // With kKeep a 412 keeps every file as it stands, and doneBytes_ is not raised for them.
    if (answer.status == 412 && options_.existing == Existing::kKeep) {
      for (auto& f : result.files) {
        f.state = FileState::kKept;
        f.status = 412;
      }
      return true;
    }
    if (answer.status == 412) {
      return failAll("a name is already on the terminal (HTTP 412); nothing was stored; "
                     "--replace replaces them", 412);
    }
    if (answer.status != 200 && answer.status != 201) {
      return failAll(Answer(answer) + " (nothing was stored)", answer.status);
    }
    bool ok = true;
    // Each file gets its own HEAD. A failure in one leaves the others stored, and the target's
    // reason names the first file that failed.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      FileResult& f = result.files[i];
      f.status = answer.status;
      f.state = FileState::kStored;
      doneBytes_ += files_[i].size;
      Verify(files_[i], HttpResponse{}, f);
      if (f.state == FileState::kFailed) {
        ok = false;
        if (result.reason.empty()) result.reason = f.name + ": " + f.reason;
      }
    }
    MadeProgress();
    return ok;
  }
}

}  // namespace pd::push
