/*
 * Keeps resumable uploads on disk, three files per token, and lends each one to a single
 * connection at a time. UploadStore owns the entry table, the byte total and the mutex. At
 * construction Load rebuilds the table from the meta files and cuts each data file back to its
 * proven offset. Create and Acquire hand out a Lease, which appends through a buffer and writes a
 * progress slot at each checkpoint. A lease's destructor checkpoints and clears the holder, so a
 * waiting Acquire can proceed; entries_ and totalBytes_ change only under mutex_.
 */
#include "transfer/upload_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text.h"
#include "transfer/file_ops.h"

namespace pd::sim {
namespace {

// File times count 100 ns units, so ten million make a second; Expired and LimitField divide by
// this.
constexpr std::uint64_t kFileTimePerSecond = 10'000'000;
constexpr std::size_t kAppendBuffer = 256 * 1024;
// Written bytes are handed to the disk in steps of this size as they arrive, so that the fsync
// of a checkpoint finds little left to write.
constexpr std::uint64_t kWriteBackStep = 1024 * 1024;
// How long a request waits for another connection to let go of an upload it ends.
constexpr auto kTakeOverWait = std::chrono::seconds(5);

// Draws 16 random bytes, retrying until all have arrived, and writes each as two lower-case hex
// digits: the 32-character form that IsUploadToken accepts.
std::string NewToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// The algorithms of a Repr-Digest field value that a running hash is kept for.
std::vector<DigestAlgorithm> HashedAlgorithms(const std::string& reprDigest) {
  std::vector<DigestAlgorithm> algorithms;
  if (reprDigest.empty()) return algorithms;
  // Only algorithms for which ResumableHash can start a hash are kept, each once, in the order the
  // field lists them.
  for (const ExpectedDigest& e : ParseDigestHeaders({{"Repr-Digest", reprDigest}}).expected) {
    if (ResumableHash::Start(e.algorithm) &&
        std::find(algorithms.begin(), algorithms.end(), e.algorithm) == algorithms.end()) {
      algorithms.push_back(e.algorithm);
    }
  }
  return algorithms;
}

// Size of each of the progress record's two slots; slot number seq sits at byte (seq % 2) * 512.
constexpr std::size_t kProgressSlot = 512;

// One slot of the progress record: "seq=S offset=O touched=T hash=H1|H2 check=C", padded with
// blanks to the slot's size less one, then a line end. C is the first 8 bytes of the sha-256
// of everything before " check=", in hex.
std::string SlotCheck(std::string_view fields) {
  static const char kHex[] = "0123456789abcdef";
  const std::string digest = Sha256Of(fields);
  std::string text;
  for (int i = 0; i < 8; ++i) {
    const auto b = static_cast<unsigned char>(digest[static_cast<std::size_t>(i)]);
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string FormatSlot(std::uint64_t seq, const UploadInfo& info) {
  std::string states;
  for (const auto& state : info.hashStates) states += (states.empty() ? "" : "|") + state;
  std::string fields = "seq=" + std::to_string(seq) + " offset=" + std::to_string(info.offset) +
                       " touched=" + std::to_string(info.touchedUtc) + " hash=" + states;
  // After the fields come 24 bytes: 7 for " check=", 16 hex digits and the line end. The fields
  // may therefore take at most 488 bytes.
  if (fields.size() + 24 > kProgressSlot) {
    // No room for the hash states: they are left out (the completion hashes the file).
    fields = fields.substr(0, fields.find(" hash=")) + " hash=";
  }
  std::string slot = fields + " check=" + SlotCheck(fields);
  // Padding to 511 bytes, plus the newline, makes every slot exactly kProgressSlot long, so slots
  // are found by position alone.
  slot.resize(kProgressSlot - 1, ' ');
  return slot + "\n";
}

struct Progress {
  std::uint64_t seq = 0;
  std::uint64_t offset = 0;
  std::uint64_t touched = 0;
  std::vector<std::string> hashStates;
};

std::optional<Progress> ParseSlot(std::string_view slot) {
  const std::size_t at = slot.find(" check=");
  // There must be room for 16 check digits after " check=". A slot whose fields do not hash to
  // those digits counts as torn and is skipped.
  if (at == std::string_view::npos || slot.size() < at + 7 + 16) return std::nullopt;
  const std::string_view fields = slot.substr(0, at);
  if (SlotCheck(fields) != slot.substr(at + 7, 16)) return std::nullopt;
  Progress p;
  bool haveSeq = false, haveOffset = false, haveTouched = false;
  std::size_t from = 0;
  while (from < fields.size()) {
    std::size_t end = fields.find(' ', from);
    if (end == std::string_view::npos) end = fields.size();
    const std::string_view field = fields.substr(from, end - from);
    from = end + 1;
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
    // The value splits on '|' into states. An empty value gives none, and a trailing bar adds no
    // empty state.
    if (key == "hash") {
      for (std::size_t s = 0; s < value.size();) {
        std::size_t bar = value.find('|', s);
        if (bar == std::string_view::npos) bar = value.size();
        p.hashStates.emplace_back(value.substr(s, bar - s));
        s = bar + 1;
      }
      continue;
    }
    // Every other field must be decimal. Unknown keys are parsed but ignored, and a repeated key
    // keeps its last value.
    const auto n = ParseDecimal(value);
    if (!n) return std::nullopt;
    if (key == "seq") p.seq = *n, haveSeq = true;
    if (key == "offset") p.offset = *n, haveOffset = true;
    if (key == "touched") p.touched = *n, haveTouched = true;
  }
  // A slot lacking seq, offset or touched is refused, even if its check holds.
  if (!haveSeq || !haveOffset || !haveTouched) return std::nullopt;
  return p;
}

// The newest slot of a progress record whose check value holds.
std::optional<Progress> ReadProgress(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<Progress> best;
  // At most the first two whole slots are read. A file shorter than 512 bytes yields nothing.
  for (std::size_t at = 0; at + kProgressSlot <= bytes.size() && at < 2 * kProgressSlot; at += kProgressSlot) {
    auto p = ParseSlot(std::string_view(bytes).substr(at, kProgressSlot));
    // The highest sequence number among valid slots wins. With seq 6 at byte 0 and a torn seq 7 at
    // byte 512, seq 6 is returned.
    if (p && (!best || p->seq > best->seq)) best = std::move(p);
  }
  return best;
}

}  // namespace

// Exactly 32 characters, each 0-9 or a-f; upper-case hex is refused. Load uses this to pick out
// stray files.
bool IsUploadToken(std::string_view token) {
  if (token.size() != 32) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

UploadStore::UploadStore(std::filesystem::path folder, SimClock& clock, UploadLimits limits)
    : folder_(std::move(folder)), clock_(clock), limits_(limits) {
  // The folder is made by the first upload, so a terminal that never got one has none.
  Load();
}

UploadStore::~UploadStore() = default;

std::filesystem::path UploadStore::DataPath(const std::string& token) const {
  return folder_ / (token + ".data");
}

std::filesystem::path UploadStore::ProgressPath(const std::string& token) const {
  return folder_ / (token + ".offset");
}

std::filesystem::path UploadStore::MetaPath(const std::string& token) const {
  return folder_ / (token + ".meta");
}

// Replaces the meta file atomically: the text goes to a .tmp file, which is fsynced and renamed
// over the meta file; then the folder is synced so the rename survives a crash. On failure *error
// holds an errno value and the old meta file stays as it was.
bool UploadStore::WriteMeta(const UploadInfo& info, int* error) {
  std::ostringstream text;
  text << "name=" << ToUtf8(info.name) << "\n"
       << "offset=" << info.offset << "\n";
  if (info.length) text << "length=" << *info.length << "\n";
  text << "complete=" << (info.complete ? 1 : 0) << "\n"
       << "touched=" << info.touchedUtc << "\n";
  if (!info.reprDigest.empty()) text << "repr-digest=" << info.reprDigest << "\n";
  for (const auto& state : info.hashStates) text << "hash-state=" << state << "\n";
  for (const auto& [name, value] : info.conditions) text << "condition=" << name << ":" << value << "\n";
  const std::string bytes = text.str();
  const std::filesystem::path temp = folder_ / (info.token + ".meta.tmp");
  int fd = file_ops::Open(temp, O_WRONLY | O_CREAT | O_TRUNC);
  // The folder is made only when the first open finds it missing; the open is then tried once
  // more.
  if (fd < 0 && errno == ENOENT && file_ops::MakeFolders(folder_) == 0) {
    fd = file_ops::Open(temp, O_WRONLY | O_CREAT | O_TRUNC);
  }
  if (fd < 0) {
    *error = errno;
    return false;
  }
  const bool ok =
      file_ops::WriteAll(fd, bytes.data(), bytes.size(), temp) && file_ops::Fsync(fd, temp) == 0;
  // errno is saved before close(), which may change it, so a failed write or fsync reports its own
  // cause.
  const int writeError = errno;
  ::close(fd);
  if (!ok || file_ops::Rename(temp, MetaPath(info.token)) != 0) {
    *error = ok ? errno : writeError;
    file_ops::Unlink(temp);
    return false;
  }
  file_ops::SyncFolder(folder_);
  return true;
}

void UploadStore::RemoveFiles(const std::string& token) {
  // The meta file first: without it the data file is a stray that the next start removes.
  file_ops::Unlink(MetaPath(token));
  file_ops::Unlink(ProgressPath(token));
  file_ops::Unlink(DataPath(token));
  file_ops::SyncFolder(folder_);
}

// Sorts each file by the token before its first dot and the rest of its name. Only meta files
// create entries; data and progress files are just noted. A leftover "<token>.meta.tmp" has an
// unknown ending and is removed as a stray.
void UploadStore::Load() {
  std::error_code ec;
  std::map<std::string, bool> seenData;
  std::map<std::string, bool> seenProgress;
  std::vector<std::filesystem::path> strays;
  // A missing folder sets ec and ends the loop at once, so the store starts empty.
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const std::string token = file.substr(0, file.find('.'));
    const std::string ending = file.substr(token.size());
    if (!IsUploadToken(token) || (ending != ".meta" && ending != ".data" && ending != ".offset")) {
      strays.push_back(it->path());
      continue;
    }
    if (ending == ".offset") {
      seenProgress[token] = true;
      continue;
    }
    if (ending == ".data") {
      seenData[token] = true;
      continue;
    }
    // Each line is key=value: a line without '=' breaks the file, and unknown keys are skipped.
    // name (non-empty), offset and touched must all appear.
    std::ifstream in(it->path());
    UploadInfo info;
    info.token = token;
    bool haveName = false, haveOffset = false, haveTouched = false, broken = false;
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) {
        broken = true;
        break;
      }
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "name") {
        info.name = FromUtf8(value);
        haveName = !value.empty();
      } else if (key == "offset") {
        const auto n = ParseDecimal(value);
        broken = broken || !n;
        info.offset = n.value_or(0);
        haveOffset = true;
      } else if (key == "length") {
        info.length = ParseDecimal(value);
        broken = broken || !info.length;
      } else if (key == "complete") {
        info.complete = value == "1";
      } else if (key == "touched") {
        const auto n = ParseDecimal(value);
        broken = broken || !n;
        info.touchedUtc = n.value_or(0);
        haveTouched = true;
      } else if (key == "repr-digest") {
        info.reprDigest = value;
      } else if (key == "hash-state") {
        info.hashStates.push_back(value);
      } else if (key == "condition") {
        const auto colon = value.find(':');
        broken = broken || colon == std::string::npos;
        if (colon != std::string::npos) info.conditions.emplace_back(value.substr(0, colon), value.substr(colon + 1));
      }
    }
    // A broken meta file goes with the strays. Its data and progress files then have no entry and
    // are removed at the end.
    if (broken || !haveName || !haveOffset || !haveTouched) {
      strays.push_back(it->path());
      continue;
    }
    auto entry = std::make_shared<Entry>();
    entry->info = std::move(info);
    entries_[token] = std::move(entry);
  }
  for (const auto& p : strays) file_ops::Unlink(p);
  // Each upload's bytes must reach its durable offset; a tail beyond it was never reported
  // and is cut off. An upload whose bytes are gone has lost its state and is removed.
  for (auto it = entries_.begin(); it != entries_.end();) {
    const std::string& token = it->first;
    UploadInfo& info = it->second->info;
    bool keep = true;
    // The progress record is written at every checkpoint, so for an unfinished upload it is newer
    // than the meta file's offset. Without a readable slot, the meta file's offset stands.
    if (!info.complete && seenProgress.count(token)) {
      // The progress record's newest whole slot says how far the upload got.
      if (const auto progress = ReadProgress(ProgressPath(token))) {
        info.offset = progress->offset;
        info.touchedUtc = progress->touched;
        info.hashStates = progress->hashStates;
        it->second->progressSeq = progress->seq;
      }
    }
    seenProgress.erase(token);
    if (info.complete) {
      // A complete upload's bytes were moved away as the stored file, so a leftover data file is
      // dropped and the entry kept as a record.
      if (seenData.count(token)) file_ops::Unlink(DataPath(token));
    } else {
      struct stat st {};
      // With offset 4 MiB, a 5 MiB data file is cut to 4 MiB and kept. A 3 MiB file, or a failed
      // stat or truncate, removes the upload.
      keep = ::stat(DataPath(token).c_str(), &st) == 0 &&
             static_cast<std::uint64_t>(st.st_size) >= info.offset &&
             ::truncate(DataPath(token).c_str(), static_cast<off_t>(info.offset)) == 0;
    }
    seenData.erase(token);
    if (!keep) {
      RemoveFiles(token);
      it = entries_.erase(it);
      continue;
    }
    // Only unfinished uploads count toward totalBytes_.
    if (!info.complete) totalBytes_ += info.offset;
    ++it;
  }
  // What remains in the two maps has no valid meta file, so those files are removed.
  for (const auto& [token, present] : seenData) file_ops::Unlink(DataPath(token));
  for (const auto& [token, present] : seenProgress) file_ops::Unlink(ProgressPath(token));
  std::lock_guard lock(mutex_);
  ExpireLocked(clock_.NowUtc());
}

bool UploadStore::Expired(const UploadInfo& info, std::uint64_t now) const {
  // An upload touched later than now never expires. With the default of 86400 s, it expires once
  // 86400 whole seconds have passed, the bound included.
  return now > info.touchedUtc &&
         (now - info.touchedUtc) / kFileTimePerSecond >= limits_.maxAgeSeconds;
}

void UploadStore::ExpireLocked(std::uint64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = *it->second;
    // Held uploads are never expired here. removed is set so that an Acquire still sharing the
    // entry finds it gone.
    if (e.holder == nullptr && Expired(e.info, now)) {
      if (!e.info.complete) totalBytes_ -= e.info.offset;
      e.removed = true;
      RemoveFiles(it->first);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool UploadStore::EvictOldestLocked() {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second->holder != nullptr) continue;
    // The smallest touchedUtc among unheld entries, complete ones included. A complete one frees a
    // place in the count but no counted bytes.
    if (oldest == entries_.end() || it->second->info.touchedUtc < oldest->second->info.touchedUtc) {
      oldest = it;
    }
  }
  if (oldest == entries_.end()) return false;
  Entry& e = *oldest->second;
  if (!e.info.complete) totalBytes_ -= e.info.offset;
  e.removed = true;
  RemoveFiles(oldest->first);
  entries_.erase(oldest);
  return true;
}

std::uint64_t UploadStore::FreeDiskBytes() const {
  struct statvfs st {};
  // When the folder cannot be examined, for instance before it exists, free space counts as
  // unlimited and only the other bounds apply.
  if (::statvfs(folder_.c_str(), &st) != 0) return UINT64_MAX;
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  // With 100 MiB free and a 64 MiB reserve, 36 MiB are offered; at or below the reserve, nothing.
  return free > limits_.reserveBytes ? free - limits_.reserveBytes : 0;
}

void UploadStore::Expire() {
  std::lock_guard lock(mutex_);
  ExpireLocked(clock_.NowUtc());
}

std::string UploadStore::LimitField(const UploadInfo* upload) {
  std::uint64_t age = limits_.maxAgeSeconds;
  if (upload != nullptr) {
    const std::uint64_t now = clock_.NowUtc();
    // Whole seconds since last use, or 0 when the clock reads earlier. With max age 86400 and 3600
    // s used, the field says max-age=82800.
    const std::uint64_t used = now > upload->touchedUtc ? (now - upload->touchedUtc) / kFileTimePerSecond : 0;
    age = used < age ? age - used : 0;
  }
  return "max-size=" + std::to_string(limits_.maxUploadBytes) + ", max-age=" + std::to_string(age);
}

std::unique_ptr<UploadStore::Lease> UploadStore::Create(const std::u16string& name,
                                                        std::optional<std::uint64_t> length,
                                                        std::string reprDigest,
                                                        Connection* connection, Refusal* why,
                                                        int* error,
                                                        std::vector<std::pair<std::string, std::string>> conditions) {
  *why = Refusal::kNone;
  // A declared length over max-size is refused before any locking or eviction.
  if (length && *length > limits_.maxUploadBytes) {
    *why = Refusal::kTooLarge;
    return nullptr;
  }
  std::unique_lock lock(mutex_);
  const std::uint64_t now = clock_.NowUtc();
  ExpireLocked(now);
  // An unknown length needs no room up front; Append bounds its bytes as they arrive.
  const std::uint64_t need = length.value_or(0);
  for (;;) {
    const std::uint64_t disk = FreeDiskBytes();
    const bool countFits = entries_.size() < limits_.maxUploads;
    const bool bytesFit = totalBytes_ + need <= limits_.maxTotalBytes && need <= disk;
    if (countFits && bytesFit) break;
    // Evicts one upload per pass and checks again, until both bounds fit or no unheld upload is
    // left.
    if (!EvictOldestLocked()) {
      *why = Refusal::kNoRoom;
      return nullptr;
    }
  }
  UploadInfo info;
  do {
    info.token = NewToken();
  } while (entries_.count(info.token));
  info.name = name;
  info.length = length;
  info.reprDigest = std::move(reprDigest);
  info.conditions = std::move(conditions);
  info.touchedUtc = now;
  file_ops::MakeFolders(folder_);
  // O_EXCL refuses an existing data file. The data file is made before the meta file, so a crash
  // between the two leaves a stray that Load removes.
  const int fd = file_ops::Open(DataPath(info.token), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC);
  if (fd < 0) {
    *why = Refusal::kStoreError;
    *error = errno;
    return nullptr;
  }
  // When the meta file cannot be written, the fresh data file is removed too, so nothing of the
  // upload remains.
  if (!WriteMeta(info, error)) {
    ::close(fd);
    file_ops::Unlink(DataPath(info.token));
    *why = Refusal::kStoreError;
    return nullptr;
  }
  auto entry = std::make_shared<Entry>();
  entry->info = info;
  entry->holder = connection;
  entries_[info.token] = entry;
  return std::unique_ptr<Lease>(new Lease(*this, std::move(entry), fd));
}

std::unique_ptr<UploadStore::Lease> UploadStore::Acquire(const std::string& token,
                                                         Connection* connection) {
  std::unique_lock lock(mutex_);
  ExpireLocked(clock_.NowUtc());
  auto it = entries_.find(token);
  if (it == entries_.end()) return nullptr;
  std::shared_ptr<Entry> entry = it->second;
  // A holder that is this same connection is taken over without waiting.
  if (entry->holder != nullptr && entry->holder != connection) {
    // The host resumes while its earlier request still seems to run here: that one has
    // failed for the host, so it is ended and its bytes so far kept.
    int none = 0;
    // The cause is set only when the holder has none yet, so an earlier cause stays; the signal
    // wakes the holder to notice it.
    entry->holder->abortCause.compare_exchange_strong(none,
                                                      static_cast<int>(AbortCause::kSuperseded));
    entry->holder->wake.Signal();
    // The wait releases mutex_. The holder's Lease destructor clears holder and notifies
    // released_. After 5 s without that, nullptr is returned.
    if (!released_.wait_for(lock, kTakeOverWait, [&] { return entry->holder == nullptr; })) {
      return nullptr;
    }
  }
  // While the lock was released, the upload may have expired, been evicted or been discarded.
  if (entry->removed) return nullptr;
  int fd = -1;
  // A complete upload gets a lease without a data descriptor, so Append fails and Checkpoint
  // writes nothing.
  if (!entry->info.complete) {
    fd = file_ops::Open(DataPath(token), O_RDWR);
    if (fd < 0) return nullptr;
  }
  entry->holder = connection;
  return std::unique_ptr<Lease>(new Lease(*this, std::move(entry), fd));
}

std::optional<UploadInfo> UploadStore::Find(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  return it->second->info;
}

std::size_t UploadStore::Count() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t UploadStore::TotalBytes() {
  std::lock_guard lock(mutex_);
  return totalBytes_;
}

// ---- Lease ----

UploadStore::Lease::Lease(UploadStore& store, std::shared_ptr<Entry> entry, int fd)
    : store_(store), entry_(std::move(entry)), fd_(fd) {
  info_ = entry_->info;
  // Every counter starts at the durable offset, and writes continue from there.
  written_ = flushed_ = writeBackStart_ = startOffset_ = info_.offset;
  if (fd_ >= 0) ::lseek(fd_, static_cast<off_t>(written_), SEEK_SET);
  // The append buffer grows as bytes come (up to kAppendBuffer): a HEAD, a cancel or a small
  // part takes no 256 KiB.
  if (fd_ < 0 || info_.complete) return;
  // The running hashes: new at offset 0; else each saved state with the bytes after its block
  // boundary read back from the file. One that cannot be taken up is left out (the completion
  // hashes the file for it).
  for (const DigestAlgorithm algorithm : HashedAlgorithms(info_.reprDigest)) {
    if (info_.offset == 0) {
      hashes_.push_back(*ResumableHash::Start(algorithm));
      continue;
    }
    for (const std::string& saved : info_.hashStates) {
      const auto count = ResumableHash::SavedCount(saved);
      // A saved state is usable only if it covers no more than the durable offset and lies under
      // 128 bytes behind it. With offset 1000 and a state at 960, bytes 960 to 999 are read back
      // by pread, which leaves the file position alone.
      if (!count || *count > info_.offset || info_.offset - *count >= 128) continue;
      std::string tail(info_.offset - *count, '\0');
      if (::pread(fd_, tail.data(), tail.size(), static_cast<off_t>(*count)) !=
          static_cast<ssize_t>(tail.size())) {
        continue;
      }
      auto hash = ResumableHash::Restore(saved, tail);
      if (hash && hash->Algorithm() == algorithm) {
        hashes_.push_back(*hash);
        // The first state restoring to the right algorithm is taken. An algorithm with none gets
        // no running hash.
        break;
      }
    }
  }
  durableHashes_ = startHashes_ = hashes_;
}

UploadStore::Lease::~Lease() {
  // A completed or discarded lease has nothing left to record.
  if (!done_) Checkpoint();
  if (fd_ >= 0) ::close(fd_);
  if (progressFd_ >= 0) ::close(progressFd_);
  {
    std::lock_guard lock(store_.mutex_);
    // Bytes counted while they arrived but never made durable are no one's any more.
    if (!done_ && written_ > info_.offset) store_.totalBytes_ -= written_ - info_.offset;
    entry_->holder = nullptr;
  }
  // Notified after the lock is dropped; a waiting Acquire re-checks holder.
  store_.released_.notify_all();
}

bool UploadStore::Lease::Flush() {
  if (buffer_.empty()) return true;
  // A failed write sets writeFailed_, so the next Checkpoint rolls back to the durable offset
  // rather than recording a partial tail.
  if (!file_ops::WriteAll(fd_, buffer_.data(), buffer_.size(), DataPath())) {
    error_ = errno;
    writeFailed_ = true;
    return false;
  }
  flushed_ += buffer_.size();
  buffer_.clear();
  // After four full 256 KiB flushes from offset 0, flushed_ reaches 1 MiB and write-back starts
  // for bytes 0 to 1 MiB.
  if (flushed_ - writeBackStart_ >= kWriteBackStep) {
    file_ops::StartWriteBack(fd_, writeBackStart_, flushed_ - writeBackStart_);
    writeBackStart_ = flushed_;
  }
  return true;
}

bool UploadStore::Lease::Append(const char* data, std::size_t size, bool* checkpointed) {
  if (checkpointed) *checkpointed = false;
  if (fd_ < 0 || error_ != 0 || done_) return false;
  {
    std::lock_guard lock(store_.mutex_);
    // Bounds are checked and bytes counted under the store's lock, so concurrent leases cannot
    // pass maxTotalBytes together.
    if (written_ + size > store_.limits_.maxUploadBytes ||
        store_.totalBytes_ + size > store_.limits_.maxTotalBytes) {
      error_ = ENOSPC;
      return false;
    }
    store_.totalBytes_ += size;
  }
  written_ += size;
  sinceCheckpoint_ += size;
  // Hashes see each byte as it is accepted, before it reaches the file.
  for (ResumableHash& hash : hashes_) hash.Update(data, size);
  while (size > 0) {
    const std::size_t take = std::min(size, kAppendBuffer - buffer_.size());
    buffer_.append(data, take);
    data += take;
    size -= take;
    if (buffer_.size() == kAppendBuffer && !Flush()) return false;
  }
  // With the default of 4 MiB, a checkpoint runs once 4 MiB have arrived since the last one; if it
  // fails, the append fails.
  if (sinceCheckpoint_ >= store_.limits_.checkpointBytes) {
    if (!Checkpoint()) return false;
    if (checkpointed) *checkpointed = true;
  }
  return true;
}

bool UploadStore::Lease::Checkpoint(bool force) {
  // A completed or discarded lease, or one without a data file, only reports whether an error was
  // seen.
  if (done_ || fd_ < 0) return error_ == 0;
  // Nothing new since the meta file was written: a HEAD or an empty request leaves it.
  if (written_ == info_.offset && !force) return true;
  sinceCheckpoint_ = 0;
  // After a failed write the bytes counted in written_ are not all in the file: none of them
  // since the last checkpoint count then.
  const bool synced = !writeFailed_ && Flush() && file_ops::Fsync(fd_, DataPath()) == 0;
  if (!synced) {
    if (error_ == 0) error_ = errno;
    // What did not reach the disk whole is not part of the upload.
    const std::uint64_t lost = written_ - info_.offset;
    written_ = flushed_ = info_.offset;
    writeBackStart_ = std::min(writeBackStart_, flushed_);
    hashes_ = durableHashes_;
    writeFailed_ = false;
    buffer_.clear();
    // Cutting the file to the durable offset makes later appends follow the recorded bytes
    // directly.
    if (::ftruncate(fd_, static_cast<off_t>(written_)) == 0) ::lseek(fd_, static_cast<off_t>(written_), SEEK_SET);
    std::lock_guard lock(store_.mutex_);
    store_.totalBytes_ -= lost;
    return false;
  }
  // The new state is adopted only after WriteProgress succeeds. If it fails, info_ keeps the older
  // offset, and a restart cuts the data file back to it.
  UploadInfo next = info_;
  next.offset = written_;
  next.touchedUtc = store_.clock_.NowUtc();
  next.hashStates.clear();
  for (const ResumableHash& hash : hashes_) next.hashStates.push_back(hash.Save());
  if (!WriteProgress(next)) return false;
  info_ = next;
  durableHashes_ = hashes_;
  std::lock_guard lock(store_.mutex_);
  entry_->info = info_;
  return true;
}

bool UploadStore::Lease::WriteProgress(const UploadInfo& next) {
  const std::filesystem::path path = store_.ProgressPath(info_.token);
  if (progressFd_ < 0) {
    progressFd_ = file_ops::Open(path, O_RDWR);
    progressNamed_ = progressFd_ >= 0;
    if (progressFd_ < 0 && errno == ENOENT) progressFd_ = file_ops::Open(path, O_RDWR | O_CREAT);
    if (progressFd_ < 0) {
      error_ = errno;
      return false;
    }
  }
  std::uint64_t seq;
  {
    std::lock_guard lock(store_.mutex_);
    // progressSeq lives in the shared entry, where Load put the newest slot's number, so a new
    // lease continues the sequence.
    seq = entry_->progressSeq + 1;
  }
  // Odd numbers go to byte 512 and even ones to byte 0, so after seq 7, seq 8 overwrites seq 6.
  const std::string slot = FormatSlot(seq, next);
  // The older slot is overwritten; the newer one stands until this one is whole on disk. A new
  // file's name is made durable with its first slot.
  const bool ok =
      ::lseek(progressFd_, static_cast<off_t>((seq % 2) * kProgressSlot), SEEK_SET) >= 0 &&
      file_ops::WriteAll(progressFd_, slot.data(), slot.size(), path) &&
      (progressNamed_ ? file_ops::DataSync(progressFd_, path) == 0
                      : file_ops::Fsync(progressFd_, path) == 0 && file_ops::SyncFolder(store_.folder_) == 0);
  if (!ok) {
    error_ = errno;
    return false;
  }
  // Once one slot is durable the name is too, so later slots need only fdatasync.
  progressNamed_ = true;
  std::lock_guard lock(store_.mutex_);
  entry_->progressSeq = seq;
  return true;
}

bool UploadStore::Lease::WriteOut() {
  if (done_ || fd_ < 0) return error_ == 0;
  // On a flush failure, now or earlier, Checkpoint sees writeFailed_ and truncates to the durable
  // offset, restoring the durable hashes.
  if (!writeFailed_ && Flush()) return true;
  Checkpoint();  // goes back to the last durable offset
  return false;
}

bool UploadStore::Lease::CutBack(std::uint64_t offset) {
  // Cuts are allowed only within what was written; buffered bytes are dropped along with the
  // file's tail.
  if (fd_ < 0 || done_ || offset > written_) return false;
  buffer_.clear();
  const std::uint64_t dropped = written_ - offset;
  if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) {
    error_ = errno;
    return false;
  }
  ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  // The running hashes go back with the bytes, to a point where they are known.
  if (offset == info_.offset) {
    hashes_ = durableHashes_;
  } else if (offset == startOffset_) {
    hashes_ = startHashes_;
  } else if (offset != written_) {
    hashes_.clear();
  }
  written_ = flushed_ = offset;
  writeBackStart_ = std::min(writeBackStart_, flushed_);
  {
    std::lock_guard lock(store_.mutex_);
    store_.totalBytes_ -= dropped;
  }
  // A checkpoint in the middle of the request may have recorded some of the dropped bytes.
  info_.offset = std::min(info_.offset, offset);
  return Checkpoint(/*force=*/true);
}

// Rewrites the meta file with the lease's current info. Its offset may trail the progress record,
// which a restart prefers.
bool UploadStore::Lease::SetLength(std::uint64_t length) {
  info_.length = length;
  int error = 0;
  if (!store_.WriteMeta(info_, &error)) {
    error_ = error;
    return false;
  }
  std::lock_guard lock(store_.mutex_);
  entry_->info.length = length;
  return true;
}

std::filesystem::path UploadStore::Lease::DataPath() const {
  return store_.DataPath(info_.token);
}

bool UploadStore::Lease::MarkComplete() {
  // The bytes were moved away by the caller. The meta file then marks the upload complete, with
  // length and offset both set to the bytes written.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  UploadInfo next = info_;
  next.complete = true;
  next.length = next.offset = written_;
  next.hashStates.clear();
  next.touchedUtc = store_.clock_.NowUtc();
  int error = 0;
  const bool ok = store_.WriteMeta(next, &error);
  if (!ok) error_ = error;
  if (progressFd_ >= 0) ::close(progressFd_);
  progressFd_ = -1;
  // A complete upload's progress record is never read again.
  if (ok) file_ops::Unlink(store_.ProgressPath(info_.token));
  info_ = next;
  done_ = true;
  std::lock_guard lock(store_.mutex_);
  // All of the upload's bytes leave the total; min keeps the subtraction from going below zero.
  store_.totalBytes_ -= std::min(store_.totalBytes_, written_);
  entry_->info = info_;
  return ok;
}

std::optional<std::string> UploadStore::Lease::WholeDigest(DigestAlgorithm algorithm) const {
  for (const ResumableHash& hash : hashes_) {
    // Only a hash that has seen exactly the bytes written counts, so one cleared by CutBack or
    // never restored gives nullopt.
    if (hash.Algorithm() == algorithm && hash.Count() == written_) return hash.Digest();
  }
  return std::nullopt;
}

void UploadStore::Lease::Discard() {
  if (done_) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (progressFd_ >= 0) ::close(progressFd_);
  progressFd_ = -1;
  done_ = true;
  std::lock_guard lock(store_.mutex_);
  if (!info_.complete) store_.totalBytes_ -= std::min(store_.totalBytes_, written_);
  // removed tells an Acquire that shares the entry that the upload is gone; its files and table
  // entry go under the lock.
  entry_->removed = true;
  store_.RemoveFiles(info_.token);
  store_.entries_.erase(info_.token);
}

}  // namespace pd::sim
