// Sequences of resumable-upload requests (docs/resumable-uploads.md) through the whole push
// session, in memory and on one thread (see Harness): creations, offsets (HEAD), parts (PATCH) at right and wrong
// offsets, cancels, requests cut off mid-body, raw requests, restarts of the service with and
// without an unsynced tail left in the upload's file. The host always sends the bytes of one
// fixed representation at the offset it names. Invariants: an upload's kept bytes are always
// a prefix of the representation and exactly as long as the offset the service reports; a
// stored file is the representation's first `length` bytes, in order; nothing but uploads is
// written outside the receive folder.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sim_clock.h"
#include "fuzz_check.h"
#include "transfer/file_ops.h"
#include "transfer/listen_hub.h"
#include "transfer/push_session.h"
#include "transfer/resumable_request.h"
#include "transfer/upload_store.h"

namespace fs = std::filesystem;

namespace {

using namespace pd::sim;

// The representation: no short period, so a part placed at a wrong offset cannot look right.
std::string Representation(std::size_t size, std::uint8_t seed) {
  std::string r(size, '\0');
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& c : r) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return r;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Answer {
  int status = 0;
  std::string location;
  std::optional<std::uint64_t> offset;
  std::string head;
};

Answer ParseFinal(const std::string& text) {
  Answer a;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n\r\n", pos);
    if (end == std::string::npos || text.compare(pos, 9, "HTTP/1.1 ") != 0) return a;
    a.status = std::atoi(text.c_str() + pos + 9);
    a.head = text.substr(pos, end - pos);
    pos = end + 4;
    if (a.status >= 200) break;
  }
  auto field = [&](const char* name) -> std::string {
    const std::string key = std::string("\r\n") + name + ": ";
    const std::size_t at = a.head.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return a.head.substr(from, a.head.find("\r\n", from) - from);
  };
  a.location = field("Location");
  if (const std::string o = field("Upload-Offset"); !o.empty()) a.offset = std::stoull(o);
  return a;
}

// The service's side: a push session per request, on this thread, admitted as a Listen would
// admit it (ListenHub's admit-at-once), reading the request from memory (MemoryStream), with
// the simulated clock standing still and the file-system calls' syncs off.
class Harness {
 public:
  explicit Harness(const fs::path& root)
      : root_(root), receive_(root / "FlashDisk" / "QX_FILES" / "drv1"), staging_(root / ".incoming") {
    fs::create_directories(receive_);
    fs::create_directories(staging_);
    config_.receiveFolder = receive_;
    config_.stagingFolder = staging_;
    config_.hostIdleTimeout = std::chrono::milliseconds(500);
    BoundRoutes routes;
    routes.usb = true;
    hub_.SetRoutes(routes);
    hub_.SetAdmitAtOnce(true);
    OpenStore();
  }

  void OpenStore() {
    context_.reset();
    store_.reset();
    UploadLimits limits;
    limits.checkpointBytes = 512;
    store_ = std::make_unique<UploadStore>(staging_ / "uploads", clock_, limits);
    context_ = std::make_unique<TransferContext>(
        TransferContext{config_, clock_, hub_, staging_, "pd-fuzz-", serial_});
    context_->uploads = store_.get();
    context_->uploadsRenamable = true;
  }

  // Hands `request` to a session (all of it, then the end of the host's sending side) and
  // returns the answer.
  Answer Send(const std::string& request) {
    auto stream = std::make_unique<MemoryStream>(request, StreamLimitsOf(config_));
    const MemoryStream& memory = *stream;
    Connection connection(/*fd=*/-1, /*route=*/0);
    PushSession session(*context_, connection, std::move(stream));
    session.Run();
    return ParseFinal(memory.Answer());
  }

  UploadStore& Store() { return *store_; }
  const fs::path& Receive() const { return receive_; }
  const fs::path& Staging() const { return staging_; }

 private:
  fs::path root_, receive_, staging_;
  TransferConfig config_;
  ManualClock clock_;
  ListenHub hub_{clock_, 30'000};
  std::atomic<std::uint64_t> serial_{0};
  std::unique_ptr<UploadStore> store_;
  std::unique_ptr<TransferContext> context_;
};

std::string Field(const char* name, const std::string& value) { return std::string(name) + ": " + value + "\r\n"; }

// A request whose body is R[from, from + len), cut after `cut` bytes of the whole request
// when `cut` is set.
std::string Request(const std::string& head, const std::string& body, std::optional<std::size_t> cut) {
  std::string r = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (cut && *cut < r.size()) r.resize(*cut);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    file_ops::SetNoSync(true);
    const fs::path folder = pd::fuzz::MemoryScratchFolder("resumable");
    pd::fuzz::ResetFolder(folder);
    return folder;
  }();
  Input in(data, size);
  const std::size_t length = 1 + (in.Byte() | (in.Byte() & 0x0f) << 8);  // 1..4096
  const std::string R = Representation(length, in.Byte());
  const std::string name = "TA_Package1.pkx";

  Harness h(root);
  std::string upload;           // the upload's path, once created
  std::uint64_t known = 0;      // the host's idea of the offset
  bool stored = false;
  for (int step = 0; step < 24 && in.More(); ++step) {
    const std::uint8_t op = in.Byte();
    const std::uint8_t flags = in.Byte();
    const bool complete = flags & 1;
    const bool interop = flags & 2;
    std::optional<std::size_t> cut;
    if (flags & 4) cut = in.Byte() * 4;
    Answer a;
    switch (op % 7) {
      case 0: {  // creation with the representation's first `n` bytes
        const std::size_t n = complete ? length : std::min<std::size_t>(length, in.Byte() * 16);
        std::string head = "PUT /" + name + " HTTP/1.1\r\nHost: t\r\n" +
                           Field("Upload-Complete", complete ? "?1" : "?0");
        if (interop) head += Field("Upload-Draft-Interop-Version", "8");
        if (flags & 8) head += Field("Upload-Length", std::to_string(length));
        a = h.Send(Request(head, R.substr(0, n), cut));
        if (!a.location.empty()) {
          upload = a.location;
          known = 0;
        }
        break;
      }
      case 1:  // offset
        if (upload.empty()) continue;
        a = h.Send("HEAD " + upload + " HTTP/1.1\r\nHost: t\r\n\r\n");
        if (a.status == 204 && a.offset) known = *a.offset;
        break;
      case 2: {  // a part at the host's offset, or a wrong one
        if (upload.empty()) continue;
        std::uint64_t at = known;
        if (flags & 8) at = std::min<std::uint64_t>(length, at + (in.Byte() % 5) + 1);
        if (flags & 16) at -= std::min<std::uint64_t>(at, (in.Byte() % 5) + 1);
        const std::size_t n = complete ? length - at : std::min<std::size_t>(length - at, in.Byte() * 16);
        std::string head = "PATCH " + upload + " HTTP/1.1\r\nHost: t\r\n" +
                           Field("Content-Type", flags & 32 ? "text/plain" : "application/partial-upload") +
                           Field("Upload-Offset", std::to_string(at)) +
                           Field("Upload-Complete", complete ? "?1" : "?0");
        if (interop) head += Field("Upload-Draft-Interop-Version", "8");
        a = h.Send(Request(head, R.substr(at, n), cut));
        if (a.status == 204 && a.offset) known = *a.offset;
        break;
      }
      case 3:  // cancel
        if (upload.empty()) continue;
        a = h.Send("DELETE " + upload + " HTTP/1.1\r\nHost: t\r\n\r\n");
        break;
      case 4: {  // restart, maybe after a kill that left an unsynced tail
        if (!upload.empty() && (flags & 8)) {
          const fs::path data = h.Staging() / "uploads" / (upload.substr(10) + ".data");
          if (fs::exists(data)) {
            FILE* f = std::fopen(data.c_str(), "ab");
            std::fputs("unsynced tail", f);
            std::fclose(f);
          }
        }
        h.OpenStore();
        continue;
      }
      case 5: {  // raw bytes after a request line to the upload
        const std::string raw = in.Bytes(in.Byte());
        a = h.Send((upload.empty() ? "PATCH /.uploads/x" : "PATCH " + upload) + " HTTP/1.1\r\n" + raw);
        break;
      }
      default:
        a = h.Send("HEAD /.uploads/0123456789abcdef0123456789abcdef HTTP/1.1\r\n\r\n");
        FUZZ_CHECK(a.status == 404, "an upload nobody created was found");
        continue;
    }
    // The upload's kept bytes: a prefix of the representation, as long as its offset.
    if (!upload.empty()) {
      const std::string token = upload.substr(10);
      if (const auto info = h.Store().Find(token); info && !info->complete) {
        const std::string kept =
            pd::fuzz::ReadWholeFile(h.Staging() / "uploads" / (token + ".data"));
        FUZZ_CHECK(kept.size() == info->offset, "the kept bytes and the offset differ");
        FUZZ_CHECK(kept.size() <= length && R.compare(0, kept.size(), kept) == 0,
                   "the kept bytes are not the representation's beginning");
        if (a.offset && a.status == 204) FUZZ_CHECK(*a.offset == info->offset, "HEAD and store disagree");
      }
    }
    // A stored file is the whole representation (every completion here sends up to `length`).
    const fs::path file = h.Receive() / name;
    if (fs::exists(file)) {
      const std::string got = pd::fuzz::ReadWholeFile(file);
      FUZZ_CHECK(got == R, "the stored file is not the bytes the host sent, in order");
      stored = true;
    } else {
      FUZZ_CHECK(!stored, "a stored file vanished");
    }
  }
  // Nothing but uploads outside the receive folder. Then every file goes, for the next input
  // (the folders stay).
  std::vector<fs::path> files;
  pd::fuzz::WalkFolder(root, [&](const fs::path& path, bool isFolder) {
    if (isFolder) return;
    const fs::path parent = path.parent_path();
    FUZZ_CHECK(parent == h.Receive() || parent == h.Staging() / "uploads",
               "a file was left outside the receive folder and the uploads");
    files.push_back(path);
  });
  for (const auto& file : files) ::unlink(file.c_str());
  return 0;
}
