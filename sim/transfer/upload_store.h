// The partial uploads of resumable pushes (docs/resumable-uploads.md), kept in a folder of the
// staging area: per upload "<token>.data" (its bytes from offset 0), "<token>.meta" (name,
// length, whole-file digest, preconditions, completeness; replaced atomically) and
// "<token>.offset", the progress record: two slots of 512 bytes, overwritten in turn at each
// checkpoint, each holding a sequence number, the durable offset, the last use and the running
// hash of the bytes up to the offset for each algorithm of the digest, with a check value. A
// restart takes the slot with the highest sequence number whose check value holds (a slot torn
// by a crash fails it, and the other one, one checkpoint older, stands), so a checkpoint costs
// one in-place write and fdatasync instead of a new file, a rename and a folder sync. The offset
// only ever counts bytes that were fsynced before it was written, so after a kill a
// restart finds each upload at an offset whose bytes are all on disk (any tail beyond it is cut
// off). Uploads are bounded in number, bytes and age; the oldest untouched go first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sim_clock.h"
#include "transfer/resumable_hash.h"
#include "transfer/socket_io.h"

namespace pd::sim {

struct UploadLimits {
  std::size_t maxUploads = 16;
  std::uint64_t maxUploadBytes = 4ull << 30;   // "max-size"
  std::uint64_t maxTotalBytes = 8ull << 30;    // all uploads' bytes together
  std::uint64_t reserveBytes = 64ull << 20;    // left free on the staging disk
  std::uint32_t maxAgeSeconds = 24 * 3600;     // simulated, since the upload was last used
  std::uint64_t checkpointBytes = 4ull << 20;  // bytes between fsyncs of an arriving body
};

struct UploadInfo {
  std::string token;
  std::u16string name;
  std::uint64_t offset = 0;  // bytes on disk
  std::optional<std::uint64_t> length;
  bool complete = false;
  std::string reprDigest;     // the creation's Repr-Digest field, checked at completion
  // ResumableHash::Save() of the bytes up to `offset`, one per algorithm of reprDigest, so that
  // the completion hashes only the bytes after it.
  std::vector<std::string> hashStates;
  // The creation's precondition fields (If-Match and the like), held at completion.
  std::vector<std::pair<std::string, std::string>> conditions;
  std::uint64_t touchedUtc = 0;  // simulated UTC file time of the last use
};

class UploadStore {
 public:
  // Reads what earlier runs left in `folder` (made by the first upload): each upload at its durable
  // offset; uploads whose bytes are gone, broken meta files, stray files and expired uploads
  // are removed.
  UploadStore(std::filesystem::path folder, SimClock& clock, UploadLimits limits);
  ~UploadStore();
  UploadStore(const UploadStore&) = delete;
  UploadStore& operator=(const UploadStore&) = delete;

  const UploadLimits& Limits() const { return limits_; }
  const std::filesystem::path& Folder() const { return folder_; }
  // The Upload-Limit field value: max-size, and max-age left for `upload` (the full age for a
  // new one).
  std::string LimitField(const UploadInfo* upload = nullptr);

  enum class Refusal { kNone, kTooLarge, kNoRoom, kStoreError };
  class Lease;
  // Creates an empty upload, leased to `connection`. Expired uploads go first; when the count
  // or the bytes would pass their bounds, the oldest untouched uploads are removed to make
  // room. nullptr with `why` (and `error`, an errno value, for kStoreError) when it cannot.
  std::unique_ptr<Lease> Create(const std::u16string& name, std::optional<std::uint64_t> length,
                                std::string reprDigest, Connection* connection, Refusal* why,
                                int* error,
                                std::vector<std::pair<std::string, std::string>> conditions = {});
  // Takes an upload for `connection`: a request of another connection that holds it is ended
  // first (its bytes so far are kept). nullptr when there is no such upload (or it stays held).
  std::unique_ptr<Lease> Acquire(const std::string& token, Connection* connection);
  std::optional<UploadInfo> Find(const std::string& token);
  std::size_t Count();
  std::uint64_t TotalBytes();
  // Removes expired uploads now (also done by Create and Acquire).
  void Expire();

 private:
  struct Entry {
    UploadInfo info;
    Connection* holder = nullptr;
    bool removed = false;
    std::uint64_t progressSeq = 0;  // sequence number of the last progress slot written
  };
  std::filesystem::path DataPath(const std::string& token) const;
  std::filesystem::path ProgressPath(const std::string& token) const;
  std::filesystem::path MetaPath(const std::string& token) const;
  bool WriteMeta(const UploadInfo& info, int* error);
  void RemoveFiles(const std::string& token);
  void Load();
  bool Expired(const UploadInfo& info, std::uint64_t now) const;
  void ExpireLocked(std::uint64_t now);
  // Removes the oldest untouched unheld upload; false when none can go.
  bool EvictOldestLocked();
  std::uint64_t FreeDiskBytes() const;

  const std::filesystem::path folder_;
  SimClock& clock_;
  const UploadLimits limits_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  std::uint64_t totalBytes_ = 0;  // sum of the entries' offsets plus bytes being written

  friend class Lease;
};

// One connection's exclusive use of an upload. Bytes are appended through a buffer; every
// checkpointBytes they are fsynced and the new offset recorded. The destructor records what
// was written (fsynced first) and releases the upload.
class UploadStore::Lease {
 public:
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  const UploadInfo& Info() const { return info_; }
  // Bytes written so far, durable or not.
  std::uint64_t Written() const { return written_; }
  // Appends; false (see Error()) when the disk refuses or the store's byte bound is reached
  // (ENOSPC). `checkpointed` is set when the bytes up to Info().offset were just made durable.
  bool Append(const char* data, std::size_t size, bool* checkpointed = nullptr);
  // Makes every written byte durable and records the offset. On failure the upload stays at
  // its last durable offset. Without `force` nothing is written when nothing was appended.
  bool Checkpoint(bool force = false);
  // Hands every appended byte to the file without making it durable or recording the offset
  // (the completion fsyncs the file itself). On failure the upload goes back to its last
  // durable offset, as after a failed Checkpoint().
  bool WriteOut();
  // Drops what was written after `offset` (not below the durable offset of the lease's start).
  bool CutBack(std::uint64_t offset);
  bool SetLength(std::uint64_t length);
  // The bytes' file, to be moved into the receive folder at completion (after Checkpoint()).
  std::filesystem::path DataPath() const;
  // The bytes have been moved away as the stored file: the upload is complete (kept as a
  // small record until its age runs out).
  bool MarkComplete();
  // Removes the upload (a cancel, or a completion that failed).
  void Discard();
  // The digest of every byte written, from the hash kept while they arrived (and across
  // restarts with the offset); nullopt when `algorithm` was not kept or its saved state could
  // not be trusted: the caller hashes the file then.
  std::optional<std::string> WholeDigest(DigestAlgorithm algorithm) const;
  int Error() const { return error_; }

 private:
  friend class UploadStore;
  Lease(UploadStore& store, std::shared_ptr<Entry> entry, int fd);
  bool Flush();
  // Writes `next` into the progress record's older slot and makes it durable.
  bool WriteProgress(const UploadInfo& next);

  UploadStore& store_;
  std::shared_ptr<Entry> entry_;
  UploadInfo info_;
  int fd_ = -1;
  int progressFd_ = -1;
  bool progressNamed_ = false;  // the progress file's name is durable (its folder synced)
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;  // bytes handed to write()
  std::uint64_t sinceCheckpoint_ = 0;
  std::uint64_t writeBackStart_ = 0;  // bytes before this are being written to disk already
  // The running hashes at written_, at info_.offset and at the lease's start (what CutBack()
  // and a failed checkpoint go back to).
  std::vector<ResumableHash> hashes_;
  std::vector<ResumableHash> durableHashes_;
  std::vector<ResumableHash> startHashes_;
  std::uint64_t startOffset_ = 0;
  std::string buffer_;
  int error_ = 0;
  bool writeFailed_ = false;  // a write failed: bytes since the last checkpoint are not whole
  bool done_ = false;  // discarded or completed: nothing more to record
};

// Whether `token` has the form the store gives out (32 lower-case hex digits).
bool IsUploadToken(std::string_view token);

}  // namespace pd::sim
