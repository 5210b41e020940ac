// The file-system calls the transfer service makes while it stores and commits received
// files (StagedFile, ReceiveCommit, the commit journal) all go through these functions, so
// that a test can count the calls of one transfer and make call k fail or end the process
// there (tests/transfer/crash_matrix_test.cpp). Each returns what its POSIX namesake
// returns, with errno set on failure.
//
// Two process-wide switches, both off in the service:
//  - an observer asked before every call (tests only);
//  - "no sync": Fsync and SyncFolder do nothing and succeed. For fuzz targets only, which
//    would otherwise spend their time waiting for the disk; it gives up durability.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace pd::sim::file_ops {

enum class Call {
  kCreate,      // open() with O_CREAT
  kOpen,        // open() of an existing file
  kWrite,
  kFsync,       // of a file
  kLink,
  kRename,
  kUnlink,
  kMkdir,
  kSyncFolder,  // fsync of a folder (after names in it changed)
};
const char* CallName(Call call);

class Observer {
 public:
  virtual ~Observer() = default;
  // Called before `call` on `path` (for kWrite and kFsync the path the descriptor was opened
  // with, when known). Returns 0 to let the call run, or an errno value to make it fail with
  // that error without running. It may also end the process (_exit) to simulate a crash.
  virtual int Before(Call call, const std::filesystem::path& path) = 0;
};

// Installs `observer` (nullptr removes it). Not synchronised with calls in flight: set it
// while no transfer runs.
void SetObserver(Observer* observer);
void SetNoSync(bool on);

int Open(const std::filesystem::path& path, int flags, mode_t mode = 0644);
ssize_t Write(int fd, const void* data, std::size_t size, const std::filesystem::path& path);
// Writes all `size` bytes, going on after a write that was cut short or interrupted; false
// with errno set when a write fails. Each write is one kWrite call for the observer.
bool WriteAll(int fd, const void* data, std::size_t size, const std::filesystem::path& path);
int Fsync(int fd, const std::filesystem::path& path);
// fdatasync(): the file's bytes and what is needed to read them back, not its times. For a
// file overwritten in place, where it spares the file system's journal. Seen as kFsync.
int DataSync(int fd, const std::filesystem::path& path);
int Link(const std::filesystem::path& from, const std::filesystem::path& to);
int Rename(const std::filesystem::path& from, const std::filesystem::path& to);
int Unlink(const std::filesystem::path& path);
// mkdir() of `path`; EEXIST when it is there already.
int Mkdir(const std::filesystem::path& path, mode_t mode = 0755);
// Makes `path` and any missing folder above it; 0 when it is a folder afterwards.
int MakeFolders(const std::filesystem::path& path);
// Flushes a folder's entries (after names in it changed) to disk.
int SyncFolder(const std::filesystem::path& folder);
// Asks the kernel to start writing `size` bytes at `offset` of the file to disk now, without
// waiting (sync_file_range with SYNC_FILE_RANGE_WRITE), so that a later Fsync finds little
// left to do. Only a hint: it promises nothing about durability, is not shown to the
// observer and does nothing in no-sync mode.
void StartWriteBack(int fd, std::uint64_t offset, std::uint64_t size);

}  // namespace pd::sim::file_ops
