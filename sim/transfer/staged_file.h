// A received file on its way into the receive folder: written under a temporary name in the
// staging folder, flushed to disk, and renamed into place only when complete. Until then
// the receive folder is untouched; a file that is not moved into place is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
  std::unique_ptr<char[]> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t size_ = 0;
  int error_ = 0;
  bool moved_ = false;
};

// The entry of the receive folder a pushed name means (see receive_folder_index.h).
struct ReceiveTarget {
  std::filesystem::path path;
  bool exists = false;
  bool isFolder = false;
};

// The files of one transfer put into the receive folder together: each replaced file is first
// kept under a second name in the temporary folder (a hard link, so the receive folder never
// lacks it), then the new file is renamed over it. When a later move fails, Undo() puts back
// every replaced file and removes every added one, so the receive folder is as it was.
class ReceiveCommit {
 public:
  ReceiveCommit(std::filesystem::path tempFolder, std::string keepPrefix);
  // Removes the kept copies (after Done()) or puts them back (without it).
  ~ReceiveCommit();
  ReceiveCommit(const ReceiveCommit&) = delete;
  ReceiveCommit& operator=(const ReceiveCommit&) = delete;

  // Moves `file` to `target`; false with an errno value in `error` when it did not happen (the
  // receive folder then holds what it held before this call).
  bool Move(StagedFile& file, const ReceiveTarget& target, int* error);
  // Every file is in place: the kept copies are dropped.
  void Done();
  // Puts back what the moves so far changed.
  void Undo();

 private:
  struct Step {
    std::filesystem::path target;
    std::filesystem::path kept;  // empty when the target did not exist
  };
  const std::filesystem::path tempFolder_;
  const std::string keepPrefix_;
  std::vector<Step> steps_;
  bool done_ = false;
};

// Flushes a folder's entries (after renames) to disk.
void SyncFolder(const std::filesystem::path& folder);

// Total size of the regular files below `folder`.
std::uint64_t BytesInFolder(const std::filesystem::path& folder);

}  // namespace pd::sim
