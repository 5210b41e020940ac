// An in-memory terminal that takes resumable uploads as docs/resumable-uploads.md describes
// (creation with 104 and Location, HEAD for the offset, PATCH from it, 409 on another offset,
// the whole-file digest checked at completion) and cuts requests where a test says, so the
// push logic's resumption is checked byte for byte.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "push/clock.h"
#include "push/target_push.h"
#include "push/transport.h"

namespace pd::push::testing {

class UploadTerminal final : public Transport {
 public:
  // Cuts: the next requests that carry a body break after that many of their bytes arrived.
  void CutAfter(std::deque<std::uint64_t> cuts) { cuts_ = std::move(cuts); }
  // The terminal keeps received bytes in blocks of this size (what it had fsynced when cut).
  void KeepBlocks(std::uint64_t block) { block_ = block; }
  // The next `n` HEAD requests find the route closed.
  void RefuseHeads(int n) { refuseHeads_ = n; }
  // The next `n` HEAD requests are cut before their answer (the terminal starting up).
  void DropHeads(int n) { dropHeads_ = n; }
  // The upload is forgotten (expired) before the next HEAD.
  void ForgetUploads() { forget_ = true; }

  HttpResponse Perform(const Target& target, const HttpRequest& request,
                       const SendProgress& progress) override;

  std::map<std::string, std::string> stored;  // name -> bytes
  std::uint64_t bodyBytesReceived = 0;        // over every request
  int creations = 0;

 private:
  struct Upload {
    std::string name;
    std::string bytes;
    std::string reprDigest;
    bool complete = false;
  };
  HttpResponse Receive(Upload& upload, const HttpRequest& request, bool completes);
  static std::string ReadBody(const HttpRequest& request);

  std::deque<std::uint64_t> cuts_;
  std::uint64_t block_ = 1;
  int refuseHeads_ = 0;
  int dropHeads_ = 0;
  bool forget_ = false;
  std::map<std::string, Upload> uploads_;
  int next_ = 0;
};

}  // namespace pd::push::testing
