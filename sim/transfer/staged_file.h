// A received file on its way into the receive folder: written under a temporary name in the
// staging folder, flushed to disk, and renamed into place only when complete. Until then
// the receive folder is untouched; a file that is not moved into place is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pd::sim {

class StagedFile {
 public:
  // Creates an empty temporary file "<prefix><n>.part" in `folder`. Returns nullptr and sets
  // `error` (an errno value) on failure.
  static std::unique_ptr<StagedFile> Create(const std::filesystem::path& folder,
                                            const std::string& prefix, std::uint64_t serial,
                                            int* error);
  // Takes over a complete file written elsewhere (a resumable upload's bytes) as if it had
  // been written through Write(); Complete() and MoveTo() then work as for a created file.
  static std::unique_ptr<StagedFile> Adopt(const std::filesystem::path& path, int* error);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Buffered; false (see Error()) when the disk refuses.
  bool Write(const char* data, std::size_t size);
  // Writes out the rest, stamps the last-write time (a UTC file time) when given, flushes
  // the data to disk and closes the file.
  bool Complete(std::optional<std::uint64_t> lastWriteFileTime);
  // Renames the completed file to `target` (replacing a file there atomically); it becomes the
  // last entry of the target's folder in directory order.
  bool MoveTo(const std::filesystem::path& target);
  // Records an error that came from elsewhere (a failed step of the commit).
  void SetError(int error) { error_ = error; }

  int Error() const { return error_; }
  std::uint64_t Size() const { return size_; }
  const std::filesystem::path& TempPath() const { return path_; }

 private:
  StagedFile(int fd, std::filesystem::path path);
  bool Flush();

  int fd_;
  const std::filesystem::path path_;
  // Bytes not yet handed to write(), up to a fixed bound; it grows as they come, so that a
  // small file never takes the whole bound.
  std::string buffer_;
  std::uint64_t size_ = 0;
  std::uint64_t written_ = 0;         // bytes handed to write()
  std::uint64_t writeBackStart_ = 0;  // bytes before this are being written to disk already
  int error_ = 0;
  bool moved_ = false;
};

// The entry of the receive folder a pushed name means (see receive_folder_index.h).
struct ReceiveTarget {
  std::filesystem::path path;
  bool exists = false;
  bool isFolder = false;
};

// The files of one transfer put into the receive folder together, all or none, also across a
// crash (see commit_journal.h):
//   1. the journal naming every target, its new file and where its old version is kept is
//      written and flushed with its folder;
//   2. each file that is replaced is kept under a second name in the temporary folder: a hard
//      link, or, where the file system has none (link() fails with EPERM and the like), by
//      renaming it there; the temporary folder is flushed;
//   3. each new file is renamed to its target; the receive folder is flushed;
//   4. the journal is renamed to its "committed" name (the commit is decided) and flushed;
//   5. the kept old versions and the journal are removed.
// A failure before 4 undoes what was done, from the journal; one after 4 leaves the journal
// for the next commit (or the next start) to finish. Commits of one process run one at a
// time, so no other commit touches a name while a journal names it.
class ReceiveCommit {
 public:
  // `tempFolder` (on the receive folder's file system) holds the journal and the kept files;
  // `stem` names them and is unique to this commit.
  ReceiveCommit(std::filesystem::path tempFolder, std::string stem);
  ReceiveCommit(const ReceiveCommit&) = delete;
  ReceiveCommit& operator=(const ReceiveCommit&) = delete;

  // Adds a completed file of the transfer and the receive-folder entry it becomes.
  void Add(StagedFile& file, const ReceiveTarget& target);
  // For tests: asked before the i-th added file is renamed into place; a non-zero errno value
  // makes that rename fail.
  void SetMoveFault(std::function<int(std::size_t index)> fault) { moveFault_ = std::move(fault); }
  // Puts every added file in place. False when that did not happen, with the receive folder as
  // it was, an errno value in `error` and in `failedFile` the index of the file whose move
  // failed (npos when a step of the whole commit failed).
  bool Apply(int* error, std::size_t* failedFile);

 private:
  struct Item {
    StagedFile* file;
    ReceiveTarget target;
  };
  bool Fail(int error, std::size_t index, int* errorOut, std::size_t* failedOut);

  const std::filesystem::path tempFolder_;
  const std::string stem_;
  std::vector<Item> items_;
  std::function<int(std::size_t)> moveFault_;
  std::filesystem::path journal_;
};

// Flushes a folder's entries (after renames) to disk.
void SyncFolder(const std::filesystem::path& folder);

// Total size of the regular files below `folder`.
std::uint64_t BytesInFolder(const std::filesystem::path& folder);

}  // namespace pd::sim
