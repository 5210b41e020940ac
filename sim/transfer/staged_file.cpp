#include "transfer/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/directory_order.h"
#include "base/text.h"
#include "transfer/file_ops.h"

namespace pd::sim {
namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;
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

StagedFile::StagedFile(int fd, std::filesystem::path path)
    : fd_(fd), path_(std::move(path)), buffer_(std::make_unique<char[]>(kWriteBuffer)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!moved_) file_ops::Unlink(path_);
}

bool StagedFile::Flush() {
  std::size_t done = 0;
  while (done < buffered_) {
    const ssize_t n = file_ops::Write(fd_, buffer_.get() + done, buffered_ - done, path_);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  buffered_ = 0;
  return true;
}

bool StagedFile::Write(const char* data, std::size_t size) {
  if (fd_ < 0 || error_ != 0) return false;
  size_ += size;
  while (size > 0) {
    const std::size_t take = std::min(size, kWriteBuffer - buffered_);
    std::memcpy(buffer_.get() + buffered_, data, take);
    buffered_ += take;
    data += take;
    size -= take;
    if (buffered_ == kWriteBuffer && !Flush()) return false;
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

ReceiveCommit::ReceiveCommit(std::filesystem::path tempFolder, std::string keepPrefix)
    : tempFolder_(std::move(tempFolder)), keepPrefix_(std::move(keepPrefix)) {}

ReceiveCommit::~ReceiveCommit() {
  if (!done_) Undo();
}

bool ReceiveCommit::Move(StagedFile& file, const ReceiveTarget& target, int* error) {
  Step step{target.path, {}};
  if (target.exists) {
    step.kept = tempFolder_ / (keepPrefix_ + std::to_string(steps_.size()) + ".keep");
    int linked = file_ops::Link(target.path, step.kept);
    if (linked != 0 && errno == ENOENT) {
      // The temporary folder was removed under us.
      file_ops::MakeFolders(tempFolder_);
      linked = file_ops::Link(target.path, step.kept);
    }
    // Without hard links the old file is moved aside instead, so for a moment it is missing.
    if (linked != 0 && file_ops::Rename(target.path, step.kept) != 0) {
      *error = errno;
      return false;
    }
  }
  if (!file.MoveTo(target.path)) {
    *error = file.Error();
    if (!step.kept.empty()) {
      file_ops::Rename(step.kept, target.path);
      file_ops::Unlink(step.kept);  // left when both names were links of the same file
    }
    return false;
  }
  steps_.push_back(std::move(step));
  return true;
}

void ReceiveCommit::Done() {
  done_ = true;
  for (const auto& step : steps_) {
    if (!step.kept.empty()) file_ops::Unlink(step.kept);
  }
  steps_.clear();
}

void ReceiveCommit::Undo() {
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    if (it->kept.empty()) {
      file_ops::Unlink(it->target);
    } else {
      file_ops::Rename(it->kept, it->target);
      file_ops::Unlink(it->kept);
    }
  }
  steps_.clear();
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
