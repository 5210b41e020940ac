// Whole-file reads and crash-safe whole-file replacement on the host.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pd::sim {

// Where WriteFileAtomically stops as if the process had died there (tests only): the
// temporary file is left behind as a crash would leave it.
enum class AtomicWriteStop {
  kNone,
  kAfterPartialWrite,  // half the content written to the temporary file
  kBeforeRename,       // temporary file complete and flushed, target untouched
  // Not a crash: the disk fills up half way through the temporary file, so the write fails
  // with ENOSPC as it would on a full disk (the temporary file is removed, the target kept).
  kDiskFull,
};

// Replaces `target` with `content` so that a crash at any moment leaves either the old or the
// new file whole: the content goes to a new temporary file in the same folder, is flushed to
// disk, renamed over the target, and the folder is flushed. The target keeps its permission
// bits (a new file gets 0644). On failure the target is untouched, the temporary file is
// removed, and `error` (if given) tells why, naming the target.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::string* error = nullptr,
                         AtomicWriteStop stop = AtomicWriteStop::kNone);

// Removes the temporary files WriteFileAtomically left beside `target` when a process died
// while writing it (".NAME.tmp-XXXXXX"). Only for a caller that alone writes `target`: a
// temporary file of a write in progress would go too. Returns how many were removed.
std::size_t RemoveAtomicWriteLeftovers(const std::filesystem::path& target);

// Reads the whole file into `content`; on failure `error` tells why, naming the file.
bool ReadWholeFile(const std::filesystem::path& file, std::string* content, std::string* error);

}  // namespace pd::sim
