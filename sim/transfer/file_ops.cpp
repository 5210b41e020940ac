/*
 * Wraps each file-system call of the transfer code so that a process-wide observer can veto it
 * first, and so that a no-sync switch can turn the flushing calls into successes. Each wrapper
 * calls Refused before it touches the system; a refusal returns -1 with the observer's errno,
 * which the caller sees as it would a real failure. The flushes consult the observer before the
 * no-sync switch, so a test still sees them, and can fail them, in no-sync mode.
 */
#include "transfer/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace pd::sim::file_ops {
namespace {

// It is stored with release in SetObserver and read with acquire, so an observer fully built
// before it is installed is seen complete.
std::atomic<Observer*> gObserver{nullptr};
std::atomic<bool> gNoSync{false};

// True when the observer refuses the call; errno is then set to its error.
bool Refused(Call call, const std::filesystem::path& path) {
  Observer* observer = gObserver.load(std::memory_order_acquire);
  if (observer == nullptr) return false;
  const int error = observer->Before(call, path);
  if (error == 0) return false;
  errno = error;
  return true;
}

}  // namespace

const char* CallName(Call call) {
  switch (call) {
    case Call::kCreate: return "create";
    case Call::kOpen: return "open";
    case Call::kWrite: return "write";
    case Call::kFsync: return "fsync";
    case Call::kLink: return "link";
    case Call::kRename: return "rename";
    case Call::kUnlink: return "unlink";
    case Call::kMkdir: return "mkdir";
    case Call::kSyncFolder: return "folder fsync";
  }
  return "?";
}

void SetObserver(Observer* observer) { gObserver.store(observer, std::memory_order_release); }

void SetNoSync(bool on) { gNoSync.store(on); }

int Open(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_CREAT picks kCreate even when the file already exists. O_CLOEXEC is always added so that
  // descriptors do not pass to programs this process executes.
  if (Refused((flags & O_CREAT) ? Call::kCreate : Call::kOpen, path)) return -1;
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

ssize_t Write(int fd, const void* data, std::size_t size, const std::filesystem::path& path) {
  if (Refused(Call::kWrite, path)) return -1;
  return ::write(fd, data, size);
}

bool WriteAll(int fd, const void* data, std::size_t size, const std::filesystem::path& path) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = Write(fd, next, size, path);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write moves on past what was written; 10 of 16 bytes leaves 6 for the next call.
    next += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int Fsync(int fd, const std::filesystem::path& path) {
  if (Refused(Call::kFsync, path)) return -1;
  if (gNoSync.load(std::memory_order_relaxed)) return 0;
  return ::fsync(fd);
}

int DataSync(int fd, const std::filesystem::path& path) {
  if (Refused(Call::kFsync, path)) return -1;
  if (gNoSync.load(std::memory_order_relaxed)) return 0;
  return ::fdatasync(fd);
}

int Link(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The observer is given the new name, not the source.
  if (Refused(Call::kLink, to)) return -1;
  return ::link(from.c_str(), to.c_str());
}

int Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (Refused(Call::kRename, to)) return -1;
  return ::rename(from.c_str(), to.c_str());
}

int Unlink(const std::filesystem::path& path) {
  if (Refused(Call::kUnlink, path)) return -1;
  return ::unlink(path.c_str());
}

int Mkdir(const std::filesystem::path& path, mode_t mode) {
  if (Refused(Call::kMkdir, path)) return -1;
  return ::mkdir(path.c_str(), mode);
}

int MakeFolders(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
  }
  const auto parent = path.parent_path();
  // The climb stops at "/", whose parent is itself, and at the first part of a relative path,
  // whose parent is empty.
  if (!parent.empty() && parent != path && MakeFolders(parent) != 0) return -1;
  // EEXIST is accepted, so a folder made elsewhere between the stat and the mkdir still counts as
  // made.
  if (Mkdir(path) != 0 && errno != EEXIST) return -1;
  return 0;
}

int SyncFolder(const std::filesystem::path& folder) {
  if (Refused(Call::kSyncFolder, folder)) return -1;
  if (gNoSync.load(std::memory_order_relaxed)) return 0;
  // Opening the folder goes straight to the system, so the observer sees only the one kSyncFolder
  // call.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int synced = ::fsync(fd);
  // close may overwrite errno, so the error from fsync is saved and put back.
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

void StartWriteBack(int fd, std::uint64_t offset, std::uint64_t size) {
  if (gNoSync.load(std::memory_order_relaxed)) return;
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                    SYNC_FILE_RANGE_WRITE);
}

}  // namespace pd::sim::file_ops
