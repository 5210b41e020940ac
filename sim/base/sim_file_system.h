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
// ordinal order of their upper-cased names (then of the names themselves), so the order is
// the same on every host.
//
// Attributes: kFileAttributeDirectory for folders, kFileAttributeArchive for files, plus
// kFileAttributeReadOnly when the host entry lacks the owner's write permission. File times
// are UTC: creation from the host's birth time (last-write time where the host has none),
// last access and last write from the host's access and modification times.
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
  // Creates one folder; its parent must exist (else kErrorPathNotFound); an existing entry of
  // that name gives kErrorAlreadyExists.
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
  // Sets the host file's modification time (the terminal's last-write time, UTC).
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
