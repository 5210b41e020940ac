// One connection of a host: reads its request with cpp-httplib over the connection's
// stream, waits for a Listen to claim the push, stores the files and answers with a status
// and a one-line reason. Runs on the connection's own thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sim_clock.h"
#include "transfer/content_digest.h"
#include "transfer/file_name_rules.h"
#include "transfer/listen_hub.h"
#include "transfer/preconditions.h"
#include "transfer/receive_folder_index.h"
#include "transfer/request_body.h"
#include "transfer/request_stream.h"
#include "transfer/socket_io.h"
#include "transfer/staged_file.h"
#include "transfer/transfer_config.h"
#include "transfer/upload_store.h"

namespace pd::sim {

class TransferLog;

// What every session of one service shares.
struct TransferContext {
  const TransferConfig& config;
  SimClock& clock;
  ListenHub& hub;
  std::filesystem::path tempFolder;  // where temporary files are written
  std::string tempPrefix;
  std::atomic<std::uint64_t>& tempSerial;
  std::size_t hostNameMax = 255;  // longest name (UTF-8 bytes) the receive folder's host file
                                  // system holds
  ReceiveFolderIndex* receiveIndex = nullptr;  // the receive folder's names, kept while a route
                                               // is open; without it each lookup reads the folder
  UploadStore* uploads = nullptr;  // resumable uploads; none without a staging folder
  bool uploadsRenamable = false;   // the uploads' folder is on the receive folder's disk
  TransferLog* log = nullptr;      // the terminal's transfer log, when it keeps one
};

// What a connection of this service may take of the terminal.
StreamLimits StreamLimitsOf(const TransferConfig& config);

// The end of a request: the listen result and the host's answer.
struct PushOutcome {
  std::int32_t code = kTransferComplete;
  int status = 201;
  std::string reason;
  // Of a single stored file: its validators, sent with the answer.
  std::string etag;
  std::optional<std::int64_t> lastModified;
};

// A file of the transfer, complete under its temporary name.
struct ReceivedFile {
  std::unique_ptr<StagedFile> staged;
  std::u16string name;
};

class ResumableRequest;

class PushSession : private httplib::Server {
 public:
  // Reads the request from `connection`'s socket, or from `stream` when one is given (a
  // request in memory; `connection` then only carries the route and the abort signal).
  PushSession(TransferContext& context, Connection& connection,
              std::unique_ptr<RequestStream> stream = nullptr);
  ~PushSession() override;

  // Serves the connection's one request, then closes the sending side and drains.
  void Run();

 private:
  friend class ResumableRequest;
  void OnSetup(httplib::Request& req);
  int OnExpectContinue(const httplib::Request& req, httplib::Response& res);
  void OnPush(const httplib::Request& req, httplib::Response& res);
  void OnStatus(const httplib::Request& req, httplib::Response& res);
  // PATCH and DELETE: a resumable upload's part or cancel, else 405.
  void OnUploadRequest(const httplib::Request& req, httplib::Response& res);
  void OnOptions(httplib::Response& res);
  // HEAD of a stored file: its size and validators, or 404.
  void OnHeadFile(const httplib::Request& req, httplib::Response& res);

  // Waits for a Listen to claim the push. nullopt = admitted; else the answer (the code is
  // unused: no Listen is involved).
  std::optional<PushOutcome> Admit(const httplib::Request& req);
  // Whether the whole request body has already arrived (so a host that closed its sending
  // side after it has sent a complete request, not left).
  bool BodyArrived() const;
  // Checks that can be made before the body: name, digest headers, free space.
  std::optional<PushOutcome> Prepare(const httplib::Request& req);
  PushOutcome ReceiveSingle();
  PushOutcome ReceiveMultipart();
  // Reads the request body as its head frames it, handing the content to `sink`. On kBroken,
  // `broken` says why (malformed framing, the host gone, an abort).
  enum class BodyEnd { kComplete, kSinkStopped, kBroken };
  BodyEnd ReadBody(const ChunkedDecoder::Sink& sink, PushOutcome* broken);
  PushOutcome Commit(std::vector<ReceivedFile>& files);
  // The request's conditional fields against each target as it stands now: 412 when one
  // fails. Checked before the body and again just before the commit's first move (only one
  // transfer is admitted at a time, so no other push changes a target in between).
  std::optional<PushOutcome> ConditionFailure(const std::vector<ReceiveTarget>& targets) const;
  // The answer to a request head that could not be read to its end (too large, too late,
  // the route closed); nullopt when it was read or failed otherwise.
  std::optional<PushOutcome> HeadFailure() const;
  // Why reading the body stopped when no check of ours stopped it.
  PushOutcome StreamFailure() const;
  PushOutcome StoreFailure(int error, const std::string& what) const;
  std::unique_ptr<StagedFile> NewStagedFile(PushOutcome* failure);
  ReceiveTarget TargetOf(const std::u16string& name) const;
  std::optional<std::uint64_t> StampTime() const;
  void Finish(const PushOutcome& outcome);
  void Respond(httplib::Response& res, const PushOutcome& outcome) const;

  TransferContext& context_;
  Connection& connection_;
  std::unique_ptr<RequestStream> stream_;
  std::shared_ptr<PushTicket> ticket_;
  std::unique_ptr<ResumableRequest> resumable_;  // set for a resumable upload's request
  bool admitted_ = false;
  bool prepared_ = false;
  bool finished_ = false;

  // From the request head.
  std::string contentType_;
  bool multipart_ = false;
  std::string boundary_;
  BodyFraming framing_;
  std::vector<std::string> contentCodings_;  // every element of every Content-Encoding line
  std::vector<std::string> expectations_;    // every element of every Expect line
  Preconditions conditions_;
  std::optional<std::uint64_t> contentLength_;
  bool hasBody_ = false;
  NameCheck single_;
  std::vector<ExpectedDigest> digests_;
  std::uint64_t freeBytes_ = UINT64_MAX;
};

}  // namespace pd::sim
