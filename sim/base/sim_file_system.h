// The simulated terminal's file system: the terminal's backslash paths mapped below a host
// folder (the root), with case-insensitive names, wildcard search, attributes and file times.
//
// Path rules (see terminal_names.h): only '\' separates; "." and "..", drive letters, '/',
// control characters and the other characters the terminal forbids in names are refused with
// kErrorBadPathname. Each name is resolved against the host folder ignoring case (an exact
// match wins; among several case variants on the host the first in byte order is taken); a
// name that does not exist yet keeps the spelling given. Symbolic links on the host are
// followed only when they lead to a place inside the root; any other link (leading out,
// dangling, looping) makes the path unusable (kErrorPathNotFound). No path reaches outside
// the root. Host entries that are neither regular files nor folders, and host names that are
// not valid UTF-8 or not valid terminal names, are invisible.
//
// Directory search takes a snapshot of the matching entries when it starts and yields them in
// directory order, as the terminal's FAT drive does: the order in which the entries were
// created, not sorted by name (see directory_order.h for how the host keeps it). Entries
// created at the same moment (host files without a creation stamp, born in the same tick of
// the host's clock) follow in ordinal order of their upper-cased names, then of the names
// themselves. What counts as creating an entry:
// - A new name takes a new slot after every entry the folder holds. (FAT may give a new name
//   a slot freed by an earlier deletion; the simulated drive never reuses one, so the order
//   does not depend on the lengths of names deleted before.)
// - A name replaced by another file (a file renamed over it, as the transfer service and
//   crash-safe rewrites do) is deleted and created again: it moves to the end, as on FAT.
// - A file written again in place (opened and truncated) keeps its slot, as on FAT.
// - A rename keeps the stamp of the renamed file: a file stamped when it was created
//   elsewhere and then moved into the folder is placed by that stamp. (The transfer service
//   stamps each file as it moves it into the receive folder.)
// - A symbolic link inside the root is placed where the entry it leads to would be.
//
// Attributes: kFileAttributeDirectory for folders, kFileAttributeArchive for files, plus
// kFileAttributeReadOnly when the host entry lacks the owner's write permission. File times
// are UTC: creation from the host's birth time (last-write time where the host has none),
// last access from the host's access time. The last-write time is the host's modification
// time as FAT records it, in steps of 2 seconds: a time between two steps is reported as the
// later step (a file written at 10:00:00.5 or 10:00:01 reads 10:00:02), so a file written
// after a moment always reads later than that moment, while one written up to 2 seconds
// before it may read later too. The host keeps the modification time as it was set.
//
// The last error is kept per calling thread. All calls are thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace pd::sim {

class SimFileSystem final : public IFileSystem {
 public:
  // `root` is created when missing; it is used in canonical form (links resolved).
  explicit SimFileSystem(const std::filesystem::path& root);
  ~SimFileSystem() override;

  std::uint32_t GetFileAttributes(const WChar* path) override;
  HFind FindFirstFile(const WChar* pattern, FindData* data) override;
  bool FindNextFile(HFind find, FindData* data) override;
  bool FindClose(HFind find) override;
  // Removes a file; folders give kErrorAccessDenied, and so do read-only files.
  bool DeleteFile(const WChar* path) override;
  // Creates one folder, the last entry of its parent in directory order; its parent must
  // exist (else kErrorPathNotFound); an existing entry of that name gives kErrorAlreadyExists.
  bool CreateDirectory(const WChar* path) override;
  std::uint32_t GetLastError() override;

  // The canonical host folder that holds the terminal's root "\".
  std::filesystem::path Root() const { return root_; }
  // Host path of a terminal path, resolved ignoring case. Names that do not exist (the last
  // one, or a trailing run of them) keep the spelling given. nullopt when the path is invalid
  // or would lead outside the root.
  std::optional<std::filesystem::path> ToHostPath(std::u16string_view terminalPath) const;
  // Creates every missing folder of the path; true when the whole path is a folder afterwards.
  bool EnsureDirectory(std::u16string_view terminalPath);
  // Sets the host file's modification time (the terminal's last-write time, UTC), as given;
  // searches report it in FAT's 2-second steps.
  bool SetLastWriteTime(std::u16string_view terminalPath, FileTime utc);
  // Searches started and not yet closed.
  std::size_t OpenFindCount() const;

 private:
  struct Resolved {
    std::filesystem::path host;
    bool exists = false;        // the whole path exists on the host
    bool parentExists = false;  // every name but the last exists (and is a folder)
  };
  // Maps checked names to the host; returns 0 or a platform error code (a link leading out
  // of the root, a file used as a folder).
  std::uint32_t Resolve(const std::vector<std::u16string>& names, Resolved* out) const;
  // Host name of the entry of `folder` that matches `name` ignoring case.
  std::optional<std::string> FindEntry(const std::filesystem::path& folder,
                                       std::u16string_view name) const;
  bool InsideRoot(const std::filesystem::path& canonical) const;
  // False when `host` is a symbolic link that does not lead to an existing place in the root.
  bool UsableEntry(const std::filesystem::path& host) const;
  bool Fail(std::uint32_t error);

  const std::filesystem::path root_;
  mutable std::mutex mutex_;  // guards the search table
  std::unordered_map<std::uintptr_t, std::deque<FindData>> finds_;
  std::uintptr_t nextFindId_ = 1;
};

}  // namespace pd::sim
