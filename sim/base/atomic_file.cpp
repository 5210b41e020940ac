/*
 * Implements the atomic write, the leftover cleanup and the whole-file read with POSIX calls.
 * WriteFileAtomically names its temporary "." + file name + ".tmp-" plus the six characters
 * mkostemp fills in. RemoveAtomicWriteLeftovers matches exactly that shape, so the two must change
 * together. Errors go through SetError as "what path: reason" built from errno.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace pd::sim {
namespace {

bool SetError(std::string* error, const std::string& what, const std::filesystem::path& file,
              int err) {
  if (error) *error = what + " " + file.string() + ": " + std::strerror(err);
  return false;
}

// Loops over short writes and retries on EINTR; on any other error it returns false and leaves
// errno for the caller.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::string* error, AtomicWriteStop stop) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The temporary file sits in the target's folder so the rename stays within one file system,
  // where it replaces the target in one step.
  std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return SetError(error, "cannot save", target, errno);
  const std::string temp(name.data());

  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return SetError(error, "cannot save", target, err);
  };

  struct stat st {};
  // The existing target's permission, setuid, setgid and sticky bits carry over; when stat fails,
  // as for a new file, 0644 is used.
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return fail(errno);

  // This stop closes the file but does not unlink it, leaving the half-written temporary as a
  // crash would. kDiskFull goes through fail instead and removes it.
  if (stop == AtomicWriteStop::kAfterPartialWrite) {
    WriteAll(fd, content.data(), content.size() / 2);
    ::close(fd);
    return SetError(error, "stopped while saving", target, EINTR);
  }
  if (stop == AtomicWriteStop::kDiskFull) {
    WriteAll(fd, content.data(), content.size() / 2);
    return fail(ENOSPC);
  }
  if (!WriteAll(fd, content.data(), content.size())) return fail(errno);
  // The data reaches the disk before the rename, so after a crash the target's name never points
  // at an incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return SetError(error, "cannot save", target, err);
  }
  if (stop == AtomicWriteStop::kBeforeRename) {
    return SetError(error, "stopped while saving", target, EINTR);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return SetError(error, "cannot save", target, err);
  }
  // Flushing the folder makes the rename itself durable. If the folder cannot be opened or
  // flushed, the write still counts as done.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

std::size_t RemoveAtomicWriteLeftovers(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = "." + target.filename().string() + ".tmp-";
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only names with exactly six characters after the prefix, as mkostemp leaves them, and only
    // regular files are removed.
    if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

bool ReadWholeFile(const std::filesystem::path& file, std::string* content, std::string* error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SetError(error, "cannot read", file, errno);
  // content is cleared only once the file is open, and after a read error it may hold the part
  // read so far.
  content->clear();
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return SetError(error, "cannot read", file, err);
    }
    if (n == 0) break;
    content->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace pd::sim
