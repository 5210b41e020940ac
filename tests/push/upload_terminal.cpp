/*
 * Serves resumable uploads from memory behind Transport::Perform. PUT creates an upload under a
 * fresh "/.uploads/N" token, HEAD on a token reports its offset and completion, PATCH appends at
 * exactly that offset, and HEAD on any other path reports a stored file. PUT and PATCH share
 * Receive, which reads the body, applies the next queued cut, appends the kept bytes, and on
 * completion compares the whole file's SHA-256 with the Repr-Digest given at creation before
 * storing it. Uploads, stored files and counters persist across calls, so a test can follow a
 * resumption byte by byte.
 */
#include "upload_terminal.h"

#include <openssl/evp.h>

namespace pd::push::testing {

std::string UploadTerminal::ReadBody(const HttpRequest& request) {
  // An empty path means the body is held inline; otherwise it is the slice [offset, offset+length)
  // of that file.
  if (request.body.path.empty()) return request.body.inlineBytes;
  std::ifstream in(request.body.path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(request.body.offset));
  std::string bytes(request.body.length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // If the file ends before the slice does, the body shrinks to the bytes actually read.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

HttpResponse UploadTerminal::Receive(Upload& upload, const HttpRequest& request, bool completes) {
  HttpResponse r;
  std::string body = ReadBody(request);
  // Each request reaching here consumes one cut, even a cut at or beyond the body size, which lets
  // the request through whole.
  if (!cuts_.empty()) {
    const std::uint64_t cut = cuts_.front();
    cuts_.pop_front();
    if (cut < body.size()) {
      bodyBytesReceived += cut;
      // The kept total is rounded down to a block boundary of the whole upload, and never below
      // what was already held. Example: block 4096, 5000 held, cut 10000 gives 15000/4096*4096 =
      // 12288, so only 7288 of the 10000 arrived bytes are kept.
      std::uint64_t kept = (upload.bytes.size() + cut) / block_ * block_;
      if (kept < upload.bytes.size()) kept = upload.bytes.size();
      upload.bytes += body.substr(0, kept - upload.bytes.size());
      r.error = TransportError::kInterrupted;
      r.errorText = "Recv failure: Connection reset by peer";
      // All cut bytes are reported as sent, including those dropped, so the client must ask HEAD
      // for the real offset.
      r.bodyBytesSent = cut;
      return r;
    }
  }
  bodyBytesReceived += body.size();
  r.bodyBytesSent = body.size();
  upload.bytes += body;
  if (!completes) {
    r.status = 201;
    return r;
  }
  // The whole file's digest, as the creation named it.
  unsigned char digest[32];
  unsigned int length = 0;
  // The digest covers every byte gathered across requests, not just this body.
  EVP_Digest(upload.bytes.data(), upload.bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // On a mismatch the upload stays open with its bytes, and 422 is answered.
  if (ReprDigestOf(std::string(reinterpret_cast<char*>(digest), length)) != upload.reprDigest) {
    r.status = 422;
    r.body = "Repr-Digest does not match\n";
    return r;
  }
  upload.complete = true;
  // 200 when a file of this name is overwritten, 201 when it is new.
  r.status = stored.count(upload.name) ? 200 : 201;
  stored[upload.name] = upload.bytes;
  r.fields = {{"Upload-Complete", "?1"}};
  return r;
}

HttpResponse UploadTerminal::Perform(const Target&, const HttpRequest& request,
                                     const SendProgress& progress) {
  HttpResponse r;
  if (request.method == "PUT") {
    ++creations;
    // Tokens count up from 0 and are never reused, even after ForgetUploads.
    const std::string token = "/.uploads/" + std::to_string(next_++);
    Upload& u = uploads_[token];
    // The name is the last path component; a path without '/' gives npos + 1 = 0, the whole path.
    u.name = request.path.substr(request.path.rfind('/') + 1);
    u.reprDigest = FieldValue(request.fields, "Repr-Digest");
    // A PUT always tries to finish the file at once. The 104 carrying Location is sent only when
    // the client named interop version "8", so only such a client learns the token to resume.
    r = Receive(u, request, true);
    if (FieldValue(request.fields, "Upload-Draft-Interop-Version") == "8") {
      r.interim.push_back({104, {{"Location", token}, {"Upload-Draft-Interop-Version", "8"}}});
    }
  } else if (request.method == "HEAD" && request.path.rfind("/.uploads/", 0) == 0) {
    // Refusals are spent before drops, and both before the forget, so the forget applies at the
    // first HEAD that gets through.
    if (refuseHeads_ > 0) {
      --refuseHeads_;
      r.error = TransportError::kRefused;
      r.errorText = "Couldn't connect to server";
      return r;
    }
    if (dropHeads_ > 0) {
      --dropHeads_;
      r.error = TransportError::kInterrupted;
      r.errorText = "Empty reply from server";
      return r;
    }
    if (forget_) {
      uploads_.clear();
      forget_ = false;
    }
    auto it = uploads_.find(request.path);
    if (it == uploads_.end()) {
      r.status = 404;
      return r;
    }
    r.status = 204;
    r.fields = {{"Upload-Offset", std::to_string(it->second.bytes.size())},
                {"Upload-Complete", it->second.complete ? "?1" : "?0"}};
  } else if (request.method == "HEAD") {
    // Stored names carry no '/', so only a HEAD on "/name" can find one; a file pushed to
    // "/drv/name" is answered 404 here.
    const auto it = stored.find(request.path.substr(1));
    r.status = it == stored.end() ? 404 : 200;
    if (it != stored.end()) {
      r.fields = {{"ETag", "\"x\""}, {"Content-Length", std::to_string(it->second.size())}};
    }
  } else if (request.method == "PATCH") {
    auto it = uploads_.find(request.path);
    if (it == uploads_.end()) {
      r.status = 404;
      return r;
    }
    if (FieldValue(request.fields, "Content-Type") != "application/partial-upload") {
      r.status = 415;
      return r;
    }
    // The offset must equal the held byte count as a decimal string; otherwise 409 returns the
    // real offset.
    if (FieldValue(request.fields, "Upload-Offset") != std::to_string(it->second.bytes.size())) {
      r.status = 409;
      r.fields = {{"Upload-Offset", std::to_string(it->second.bytes.size())}};
      return r;
    }
    r = Receive(it->second, request, FieldValue(request.fields, "Upload-Complete") == "?1");
  } else {
    r.status = 405;
  }
  // Progress is reported once per request, and only when bytes were counted as sent.
  if (progress && r.bodyBytesSent > 0) progress(r.bodyBytesSent);
  return r;
}

}  // namespace pd::push::testing
