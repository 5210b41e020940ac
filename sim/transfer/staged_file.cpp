#include "transfer/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "base/directory_order.h"
#include "base/text.h"
#include "transfer/commit_journal.h"
#include "transfer/file_ops.h"

namespace pd::sim {
namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;
// Written bytes are handed to the disk in steps of this size while the file arrives, so that
// the fsync at its end has at most one step left to write.
constexpr std::uint64_t kWriteBackStep = 8 * 1024 * 1024;
// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochFileTime = 116'444'736'000'000'000ull;

}  // namespace

std::unique_ptr<StagedFile> StagedFile::Create(const std::filesystem::path& folder,
                                               const std::string& prefix, std::uint64_t serial,
                                               int* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = folder / (prefix + std::to_string(serial + attempt * 1'000'003ull) + ".part");
    int fd = file_ops::Open(path, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 && errno == ENOENT) {
      // The folder was removed while the service ran: make it again.
      file_ops::MakeFolders(folder);
      fd = file_ops::Open(path, O_WRONLY | O_CREAT | O_EXCL);
    }
    if (fd >= 0) return std::unique_ptr<StagedFile>(new StagedFile(fd, std::move(path)));
    if (errno != EEXIST) {
      *error = errno;
      return nullptr;
    }
  }
  *error = EEXIST;
  return nullptr;
}

std::unique_ptr<StagedFile> StagedFile::Adopt(const std::filesystem::path& path, int* error) {
  const int fd = file_ops::Open(path, O_WRONLY | O_APPEND);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    *error = errno;
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  auto file = std::unique_ptr<StagedFile>(new StagedFile(fd, path));
  file->size_ = static_cast<std::uint64_t>(st.st_size);
  file->written_ = file->size_;
  file->writeBackStart_ = file->size_;
  return file;
}

StagedFile::StagedFile(int fd, std::filesystem::path path)
    : fd_(fd), path_(std::move(path)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!moved_) file_ops::Unlink(path_);
}

bool StagedFile::Flush() {
  if (!file_ops::WriteAll(fd_, buffer_.data(), buffer_.size(), path_)) {
    error_ = errno;
    return false;
  }
  written_ += buffer_.size();
  buffer_.clear();
  if (written_ - writeBackStart_ >= kWriteBackStep) {
    file_ops::StartWriteBack(fd_, writeBackStart_, written_ - writeBackStart_);
    writeBackStart_ = written_;
  }
  return true;
}

bool StagedFile::Write(const char* data, std::size_t size) {
  if (fd_ < 0 || error_ != 0) return false;
  size_ += size;
  while (size > 0) {
    const std::size_t take = std::min(size, kWriteBuffer - buffer_.size());
    buffer_.append(data, take);
    data += take;
    size -= take;
    if (buffer_.size() == kWriteBuffer && !Flush()) return false;
  }
  return true;
}

bool StagedFile::Complete(std::optional<std::uint64_t> lastWriteFileTime) {
  if (fd_ < 0 || error_ != 0) return false;
  if (!Flush()) return false;
  if (lastWriteFileTime && *lastWriteFileTime >= kUnixEpochFileTime) {
    const std::uint64_t since = *lastWriteFileTime - kUnixEpochFileTime;
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(since / 10'000'000);
    times[0].tv_nsec = static_cast<long>(since % 10'000'000) * 100;
    times[1] = times[0];
    ::futimens(fd_, times);
  }
  if (file_ops::Fsync(fd_, path_) != 0) {
    error_ = errno;
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool StagedFile::MoveTo(const std::filesystem::path& target) {
  if (fd_ >= 0 || error_ != 0) return false;
  // The file becomes the receive folder's last entry in directory order when it appears
  // there (a file it replaces loses its place); the stamp goes with it through the rename.
  StampCreationOrder(path_);
  if (file_ops::Rename(path_, target) != 0) {
    error_ = errno;
    return false;
  }
  moved_ = true;
  return true;
}

namespace {

std::mutex& CommitMutex() {
  static std::mutex mutex;
  return mutex;
}

// Journals of this process a failure left unresolved (under CommitMutex): each commit first
// resolves them, so that no later commit changes a name one of them still names.
std::vector<std::filesystem::path>& Unresolved() {
  static std::vector<std::filesystem::path> journals;
  return journals;
}

// link() errors of a file system without hard links (FAT, exFAT, some network shares).
bool NoHardLinks(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
         error == EMLINK;
}

}  // namespace

ReceiveCommit::ReceiveCommit(std::filesystem::path tempFolder, std::string stem)
    : tempFolder_(std::move(tempFolder)), stem_(std::move(stem)) {}

void ReceiveCommit::Add(StagedFile& file, const ReceiveTarget& target) {
  items_.push_back(Item{&file, target});
}

bool ReceiveCommit::Fail(int error, std::size_t index, int* errorOut, std::size_t* failedOut) {
  *errorOut = error != 0 ? error : EIO;
  if (failedOut) *failedOut = index;
  return false;
}

bool ReceiveCommit::Apply(int* error, std::size_t* failedFile) {
  constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  std::lock_guard lock(CommitMutex());
  auto& unresolved = Unresolved();
  while (!unresolved.empty()) {
    if (const int e = ResolveJournal(unresolved.back()); e != 0) {
      return Fail(e, kWhole, error, failedFile);
    }
    unresolved.pop_back();
  }
  if (items_.empty()) return true;
  if (file_ops::MakeFolders(tempFolder_) != 0) return Fail(errno, kWhole, error, failedFile);

  // 1. The journal.
  std::vector<JournalEntry> entries;
  std::set<std::filesystem::path> targetFolders;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    struct stat st {};
    if (item.file->Error() != 0) return Fail(item.file->Error(), i, error, failedFile);
    if (::stat(item.file->TempPath().c_str(), &st) != 0) return Fail(errno, i, error, failedFile);
    JournalEntry e;
    e.target = item.target.path;
    e.staged = item.file->TempPath();
    if (item.target.exists) e.keep = tempFolder_ / (stem_ + "-" + std::to_string(i) + ".keep");
    e.device = static_cast<std::uint64_t>(st.st_dev);
    e.inode = static_cast<std::uint64_t>(st.st_ino);
    entries.push_back(std::move(e));
    targetFolders.insert(item.target.path.parent_path());
  }
  journal_ = tempFolder_ / (stem_ + kJournalSuffix);
  if (const int e = WriteJournal(journal_, entries); e != 0) {
    // Nothing in the receive folder has changed.
    if (file_ops::Unlink(journal_) != 0 && errno != ENOENT) unresolved.push_back(journal_);
    return Fail(e, kWhole, error, failedFile);
  }
  const auto undo = [&](int e, std::size_t index) {
    if (ResolveJournal(journal_) != 0) unresolved.push_back(journal_);
    return Fail(e, index, error, failedFile);
  };

  // 2. Keep the old versions.
  bool renameOnly = false;
  bool kept = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& e = entries[i];
    if (e.keep.empty()) continue;
    if (!renameOnly && file_ops::Link(e.target, e.keep) != 0) {
      if (!NoHardLinks(errno)) return undo(errno, i);
      renameOnly = true;
    }
    // Without hard links the old file is moved aside: the journal brings it back.
    if (renameOnly && file_ops::Rename(e.target, e.keep) != 0) return undo(errno, i);
    kept = true;
  }
  if (kept && file_ops::SyncFolder(tempFolder_) != 0) return undo(errno, kWhole);

  // 3. The new files into place.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (const int fault = moveFault_ ? moveFault_(i) : 0; fault != 0) return undo(fault, i);
    if (!items_[i].file->MoveTo(entries[i].target)) return undo(items_[i].file->Error(), i);
  }
  for (const auto& folder : targetFolders) {
    if (file_ops::SyncFolder(folder) != 0) return undo(errno, kWhole);
  }

  // 4. Decide.
  const auto committed = tempFolder_ / (stem_ + kCommittedSuffix);
  if (file_ops::Rename(journal_, committed) != 0) return undo(errno, kWhole);
  if (file_ops::SyncFolder(tempFolder_) != 0) {
    // Whether the decision is on disk is unknown: take it back, if that can still be done.
    const int e = errno;
    if (file_ops::Rename(committed, journal_) == 0) return undo(e, kWhole);
  }

  // 5. Finish.
  if (ResolveJournal(committed) != 0) unresolved.push_back(committed);
  return true;
}

void SyncFolder(const std::filesystem::path& folder) { file_ops::SyncFolder(folder); }

std::uint64_t BytesInFolder(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec)) {
      const auto size = it->file_size(sec);
      if (!sec) total += size;
    }
  }
  return total;
}

}  // namespace pd::sim
