// One request of the resumable uploads protocol on a push session (docs/resumable-uploads.md):
// an upload's creation (a single-file PUT/POST with Upload-Complete), its offset (HEAD), a part
// (PATCH with application/partial-upload) or its cancel (DELETE), all on /.uploads/TOKEN.
//
// Every such request needs a running Listen (it waits for one like a push). Only a request
// that may complete the upload (Upload-Complete: ?1) takes the Listen, after the checks that
// need no body; its end is the Listen's result, and its completion commits the file as a push.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/content_digest.h"
#include "transfer/upload_store.h"

namespace pd::sim {

class PushSession;
struct PushOutcome;

inline constexpr std::string_view kUploadPathPrefix = "/.uploads/";
// The draft revision's interop version (draft-ietf-httpbis-resumable-upload-12).
inline constexpr std::string_view kUploadInteropVersion = "8";

// The protocol's fields of a request. A field that is absent, repeated or not of its
// structured type is left empty (the draft says to ignore it).
struct UploadFields {
  std::optional<bool> complete;         // Upload-Complete
  std::optional<std::uint64_t> offset;  // Upload-Offset
  std::optional<std::uint64_t> length;  // Upload-Length
  bool interop = false;                 // Upload-Draft-Interop-Version is ours: 104s may go
};
UploadFields ReadUploadFields(const httplib::Headers& headers);
std::optional<bool> ParseStructuredBoolean(std::string_view value);
std::optional<std::uint64_t> ParseStructuredInteger(std::string_view value);

class ResumableRequest {
 public:
  explicit ResumableRequest(PushSession& session);
  ~ResumableRequest();

  // Whether `req` belongs to the protocol: any request to /.uploads/, and a single-file PUT or
  // POST with a valid Upload-Complete (when the service keeps uploads).
  static bool Applies(const httplib::Request& req, const PushSession& session);
  // The checks that need no body (and the wait for a Listen). False when the request was
  // answered: `res` holds the answer.
  bool Begin(const httplib::Request& req, httplib::Response& res);
  // Begin (unless done already), the body and the answer.
  void Handle(const httplib::Request& req, httplib::Response& res);

 private:
  enum class Kind { kCreate, kOffset, kAppend, kCancel, kWrongMethod };

  bool AwaitListening(httplib::Response& res);
  bool BeginCreate(const httplib::Request& req, httplib::Response& res);
  bool BeginAppend(const httplib::Request& req, httplib::Response& res);
  void AnswerOffset(httplib::Response& res);
  void Cancel(httplib::Response& res);
  void Receive(httplib::Response& res);
  void Complete(httplib::Response& res);
  // The content digests of this request and the representation digest to check.
  bool ReadDigests(const httplib::Request& req, httplib::Response& res);
  void SendInterim(const std::string& fields);
  void Answer(httplib::Response& res, const PushOutcome& outcome);
  void AnswerStatus(httplib::Response& res, int status, const std::string& reason);
  void AddUploadState(httplib::Response& res);

  PushSession& s_;
  Kind kind_ = Kind::kWrongMethod;
  std::string token_;
  UploadFields fields_;
  bool completes_ = false;
  bool begun_ = false;
  bool answered_ = false;
  std::unique_ptr<UploadStore::Lease> lease_;
  std::vector<ExpectedDigest> contentDigests_;
  std::string reprDigest_;  // Repr-Digest of this request (creation: the upload's)
  std::uint64_t startOffset_ = 0;
};

}  // namespace pd::sim
