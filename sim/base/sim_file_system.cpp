/*
 * Maps the terminal's backslash paths onto a host folder and serves attribute, search, delete,
 * folder-creation and write-time calls there. Each call splits the terminal path, then Resolve
 * walks the names from root_: FindEntry matches each name ignoring case, and UsableEntry rejects
 * links that lead out of the root. StatEntry then turns host stat data into FindData.
 * FindFirstFile collects, sorts and snapshots every match and keeps the rest in finds_ under
 * mutex_; FindNextFile only pops from that snapshot, and FindClose drops it. Failures pass through
 * Fail into a per-thread last error that GetLastError reads.
 */
#include "base/sim_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/directory_order.h"
#include "base/sim_clock.h"
#include "base/terminal_names.h"
#include "base/text.h"

namespace pd::sim {
namespace {

namespace fs = std::filesystem;

// Fail writes this value, and only FindFirstFile resets it to success. A successful call of any
// other kind leaves an earlier error in place.
thread_local std::uint32_t tLastError = kErrorSuccess;

// Days between 1601-01-01 and 1970-01-01, in file-time units.
constexpr std::int64_t kUnixEpochFileTime = 116'444'736'000'000'000;

// FAT keeps last-write times in steps of 2 seconds.
constexpr std::uint64_t kFatWriteTimeStep = 20'000'000;

// Seconds and nanoseconds combined into one signed count since 1970, which FileTimeFromUnixNanos
// turns into file-time units.
std::int64_t UnixNanos(const statx_timestamp& t) {
  return t.tv_sec * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileTime FromTimestamp(const statx_timestamp& t) {
  return FileTime::FromValue(FileTimeFromUnixNanos(UnixNanos(t)));
}

// A write between two of FAT's 2-second steps is recorded with the later one.
FileTime FatWriteTime(FileTime t) {
  // Worked example: a value of 25,000,000 (2.5 s in 100-ns units) has past 5,000,000 and becomes
  // 40,000,000, the next 2-second step. A value already on a step, such as 40,000,000, is returned
  // unchanged.
  const std::uint64_t past = t.Value() % kFatWriteTimeStep;
  return past == 0 ? t : FileTime::FromValue(t.Value() - past + kFatWriteTimeStep);
}

// Host facts of an entry (links followed) in the terminal's form, without the name. False
// for entries that are neither files nor folders, or cannot be read. `birth` (when given)
// gets the host's birth time in nanoseconds since 1970, or its modification time where the
// host keeps no birth time.
bool StatEntry(const fs::path& host, FindData* data, std::int64_t* birth = nullptr) {
  struct statx st {};
  // Flags 0 follow symbolic links, so a link reports its target. STATX_BTIME is only a request,
  // and stx_mask tells whether the host filled it in.
  if (::statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return false;
  }
  const bool folder = S_ISDIR(st.stx_mode);
  // Sockets, devices, pipes and similar entries fail here, which makes them invisible to every
  // caller.
  if (!folder && !S_ISREG(st.stx_mode)) return false;
  data->attributes = folder ? kFileAttributeDirectory : kFileAttributeArchive;
  if ((st.stx_mode & S_IWUSR) == 0) data->attributes |= kFileAttributeReadOnly;
  const bool hasBirth = (st.stx_mask & STATX_BTIME) != 0;
  data->lastWriteTime = FatWriteTime(FromTimestamp(st.stx_mtime));
  data->lastAccessTime = FromTimestamp(st.stx_atime);
  data->creationTime = hasBirth ? FromTimestamp(st.stx_btime) : data->lastWriteTime;
  if (birth) *birth = UnixNanos(hasBirth ? st.stx_btime : st.stx_mtime);
  // Folders report size 0. A file's 64-bit size is split into the high and low 32-bit halves that
  // FindData carries.
  const std::uint64_t size = folder ? 0 : st.stx_size;
  data->fileSizeHigh = static_cast<std::uint32_t>(size >> 32);
  data->fileSizeLow = static_cast<std::uint32_t>(size);
  data->oid = 0;
  return true;
}

// Follows links, so a link to a folder counts as a folder; any stat failure counts as not a
// folder.
bool IsFolder(const fs::path& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host entry's name as 16-bit text in `out` (reused between entries, so a folder is read
// without an allocation per entry); false when it is not valid UTF-8 or too long for the
// terminal. Whether it is a valid terminal name is left to the caller, which looks at the
// names it wants only.
bool DecodeHostName(std::string_view hostName, std::u16string* out) {
  out->clear();
  for (const char c : hostName) {
    // Pure ASCII names are widened byte by byte with no decoding pass. At the first byte at or
    // above 0x80, the whole name is decoded strictly instead, replacing what was already copied.
    if (static_cast<unsigned char>(c) >= 0x80) {
      auto text = FromUtf8Strict(hostName);
      if (!text) return false;
      *out = std::move(*text);
      break;
    }
    out->push_back(static_cast<char16_t>(c));
  }
  // The limit applies to the 16-bit form: only names with fewer than kMaxPath code units are kept.
  return out->size() < kMaxPath;
}

// Calls `visit(name)` with each entry of a host folder except "." and "..".
template <typename Visit>
void ForEachEntry(const fs::path& folder, Visit&& visit) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened yields no entries and no error, so callers see it as empty.
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    visit(name);
  }
  ::closedir(dir);
}

fs::path CanonicalRoot(const fs::path& root) {
  std::error_code ec;
  // Creation errors are ignored. If canonical still fails, the absolute, lexically normalized form
  // is used, and links in it stay unresolved.
  fs::create_directories(root, ec);
  fs::path canonical = fs::canonical(root, ec);
  return ec ? fs::absolute(root, ec).lexically_normal() : canonical;
}

}  // namespace

SimFileSystem::SimFileSystem(const fs::path& root) : root_(CanonicalRoot(root)) {}
SimFileSystem::~SimFileSystem() = default;

bool SimFileSystem::Fail(std::uint32_t error) {
  tLastError = error;
  return false;
}

std::uint32_t SimFileSystem::GetLastError() { return tLastError; }

bool SimFileSystem::InsideRoot(const fs::path& canonical) const {
  const std::string& r = root_.native();
  const std::string& p = canonical.native();
  if (p == r) return true;
  // This is a plain string comparison, so the argument must already be canonical. The separator
  // check keeps siblings out: with root "/a/b", "/a/b/c" is inside but "/a/bc" is not. A root
  // ending in '/', such as "/", admits every longer path.
  if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0) return false;
  return r.back() == '/' || p[r.size()] == '/';
}

bool SimFileSystem::UsableEntry(const fs::path& host) const {
  struct stat st {};
  // lstat looks at the entry itself, so a non-link is always usable. A link must resolve
  // (canonical fails on dangling or looping links) to a place inside the root.
  if (::lstat(host.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return true;
  std::error_code ec;
  const fs::path target = fs::canonical(host, ec);
  return !ec && InsideRoot(target);
}

std::optional<std::string> SimFileSystem::FindEntry(const fs::path& folder,
                                                    std::u16string_view name) const {
  std::string exact = ToUtf8(name);
  struct stat st {};
  // The exact spelling wins whenever the host has an entry of that name, link or not, without
  // reading the folder.
  if (::lstat((folder / exact).c_str(), &st) == 0) return exact;
  std::optional<std::string> best;
  std::u16string decoded;
  // Otherwise every entry is scanned, and the smallest matching host name in byte order is kept:
  // "README" beats "ReadMe" and "readme". Names that fail to decode or are not valid terminal
  // names are skipped.
  ForEachEntry(folder, [&](std::string_view hostName) {
    if (!DecodeHostName(hostName, &decoded) || !EqualsIgnoreCase(decoded, name) ||
        (best && hostName >= *best) || !IsValidTerminalName(decoded, false)) {
      return;
    }
    best = std::string(hostName);
  });
  return best;
}

std::uint32_t SimFileSystem::Resolve(const std::vector<std::u16string>& names,
                                     Resolved* out) const {
  fs::path current = root_;
  std::size_t firstMissing = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Once a name is missing, later names are appended as given with no lookup; firstMissing
    // records where that began.
    if (firstMissing < names.size()) {
      current /= ToUtf8(names[i]);
      continue;
    }
    const auto found = FindEntry(current, names[i]);
    if (!found) {
      firstMissing = i;
      current /= ToUtf8(names[i]);
      continue;
    }
    current /= *found;
    // Each found entry is checked before going deeper. A link leading out of the root, or a
    // non-folder with names still to follow, fails the whole path.
    if (!UsableEntry(current)) return kErrorPathNotFound;
    if (i + 1 < names.size() && !IsFolder(current)) return kErrorPathNotFound;
  }
  out->host = std::move(current);
  // Example: for A\B\C with only C missing, firstMissing is 2, so exists is false and parentExists
  // is true. With B missing, firstMissing is 1 and both are false. An empty list gives the root
  // with both true.
  out->exists = firstMissing == names.size();
  out->parentExists = firstMissing + 1 >= names.size();
  return kErrorSuccess;
}

std::optional<fs::path> SimFileSystem::ToHostPath(std::u16string_view terminalPath) const {
  std::vector<std::u16string> names;
  Resolved resolved;
  if (SplitTerminalPath(terminalPath, false, &names) != kErrorSuccess ||
      Resolve(names, &resolved) != kErrorSuccess) {
    return std::nullopt;
  }
  return resolved.host;
}

std::uint32_t SimFileSystem::GetFileAttributes(const WChar* path) {
  std::vector<std::u16string> names;
  Resolved resolved;
  // err carries the first failing step's code; a missing last name gives kErrorFileNotFound, a
  // missing folder before it kErrorPathNotFound.
  std::uint32_t err = path ? SplitTerminalPath(path, false, &names) : kErrorInvalidParameter;
  if (!err) err = Resolve(names, &resolved);
  FindData data;
  if (!err && !resolved.exists)
    err = resolved.parentExists ? kErrorFileNotFound : kErrorPathNotFound;
  // Entries that are neither files nor folders make StatEntry fail and are reported as not found.
  if (!err && !StatEntry(resolved.host, &data)) err = kErrorFileNotFound;
  if (err) {
    Fail(err);
    return kInvalidFileAttributes;
  }
  return data.attributes;
}

HFind SimFileSystem::FindFirstFile(const WChar* pattern, FindData* data) {
  const auto fail = [this](std::uint32_t error) {
    Fail(error);
    return InvalidFind();
  };
  if (!pattern || !data) return fail(kErrorInvalidParameter);
  const std::u16string_view text(pattern);
  std::vector<std::u16string> names;
  if (const auto err = SplitTerminalPath(text, true, &names)) return fail(err);
  // "\Folder\" names no entry (a search needs a name pattern).
  if (names.empty() || text.back() == u'\\') return fail(kErrorFileNotFound);
  // The last name is the pattern; the names before it must resolve to an existing folder.
  const std::u16string mask = names.back();
  names.pop_back();
  Resolved folder;
  if (const auto err = Resolve(names, &folder)) return fail(err);
  if (!folder.exists || !IsFolder(folder.host)) return fail(kErrorPathNotFound);

  struct Entry {
    std::int64_t created = 0;  // place in directory order (see directory_order.h)
    std::u16string name;       // then in name order, for entries made at the same moment
    FindData data;
  };
  std::vector<Entry> entries;
  std::u16string name;
  ForEachEntry(folder.host, [&](std::string_view hostName) {
    // Cheapest test first: most entries of a big folder do not match the pattern.
    if (!DecodeHostName(hostName, &name) || !MatchesWildcard(mask, name) ||
        !IsValidTerminalName(name, false)) {
      return;
    }
    const fs::path host = folder.host / hostName;
    Entry entry;
    std::int64_t birth = 0;
    // Only entries that pass the name tests are statted. Links leading outside the root and
    // entries that cannot be statted are dropped.
    if (!UsableEntry(host) || !StatEntry(host, &entry.data, &birth)) return;
    // The stamp written by StampCreationOrder places the entry. Without one, the host birth time
    // (or modification time) in nanoseconds is its place.
    entry.created = ReadCreationStamp(host).value_or(birth);
    // The name is copied with a terminating zero; DecodeHostName already rejected names of
    // kMaxPath units or more.
    std::copy(name.begin(), name.end(), entry.data.fileName);
    entry.data.fileName[name.size()] = 0;
    // Tie key: the upper-cased name, a zero, then the name itself. Ties therefore sort ignoring
    // case first and by exact spelling after, so "A" (0x41) precedes "a" (0x61), and "a" precedes
    // "B".
    entry.name = ToUpper(name) + u'\0' + name;
    entries.push_back(std::move(entry));
  });
  // A folder with no match fails, so every handle stands for at least the one entry returned now.
  if (entries.empty()) return fail(kErrorFileNotFound);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.created != b.created ? a.created < b.created : a.name < b.name;
  });

  *data = entries.front().data;
  // The first entry goes to the caller at once. The rest become a snapshot, so entries created or
  // deleted later do not change this search.
  std::deque<FindData> rest;
  for (std::size_t i = 1; i < entries.size(); ++i) rest.push_back(entries[i].data);
  // Only the table update takes the lock; the folder scan above runs unlocked.
  std::lock_guard lock(mutex_);
  const std::uintptr_t id = nextFindId_++;
  finds_.emplace(id, std::move(rest));
  tLastError = kErrorSuccess;
  return HandleFromId<HFind>(id);
}

bool SimFileSystem::FindNextFile(HFind find, FindData* data) {
  std::lock_guard lock(mutex_);
  const auto it = finds_.find(IdFromHandle(find));
  // The handle is looked up before data is checked, so an unknown handle reports
  // kErrorInvalidHandle even when data is null. kErrorNoMoreFiles leaves the search open until
  // FindClose.
  if (it == finds_.end()) return Fail(kErrorInvalidHandle);
  if (!data) return Fail(kErrorInvalidParameter);
  if (it->second.empty()) return Fail(kErrorNoMoreFiles);
  *data = it->second.front();
  it->second.pop_front();
  return true;
}

bool SimFileSystem::FindClose(HFind find) {
  std::lock_guard lock(mutex_);
  // Closing a handle a second time fails with kErrorInvalidHandle.
  if (finds_.erase(IdFromHandle(find)) == 0) return Fail(kErrorInvalidHandle);
  return true;
}

std::size_t SimFileSystem::OpenFindCount() const {
  std::lock_guard lock(mutex_);
  return finds_.size();
}

bool SimFileSystem::DeleteFile(const WChar* path) {
  if (!path) return Fail(kErrorInvalidParameter);
  std::vector<std::u16string> names;
  Resolved resolved;
  if (const auto err = SplitTerminalPath(path, false, &names)) return Fail(err);
  // An empty name list is the root itself, which cannot be deleted.
  if (names.empty()) return Fail(kErrorAccessDenied);
  if (const auto err = Resolve(names, &resolved)) return Fail(err);
  if (!resolved.exists)
    return Fail(resolved.parentExists ? kErrorFileNotFound : kErrorPathNotFound);
  FindData data;
  if (!StatEntry(resolved.host, &data)) return Fail(kErrorFileNotFound);
  // StatEntry follows links, and the read-only bit comes from the owner's write permission.
  // Folders and read-only files are refused before unlink is tried.
  if (data.attributes & (kFileAttributeDirectory | kFileAttributeReadOnly)) {
    return Fail(kErrorAccessDenied);
  }
  // unlink removes the entry named by the path; for a symbolic link that is the link, not its
  // target. ENOENT covers an entry removed after it was statted.
  if (::unlink(resolved.host.c_str()) != 0) {
    return Fail(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
  }
  return true;
}

bool SimFileSystem::CreateDirectory(const WChar* path) {
  if (!path) return Fail(kErrorInvalidParameter);
  std::vector<std::u16string> names;
  Resolved resolved;
  if (const auto err = SplitTerminalPath(path, false, &names)) return Fail(err);
  // An empty name list names the root, which always exists.
  if (names.empty()) return Fail(kErrorAlreadyExists);
  if (const auto err = Resolve(names, &resolved)) return Fail(err);
  if (resolved.exists) return Fail(kErrorAlreadyExists);
  if (!resolved.parentExists) return Fail(kErrorPathNotFound);
  if (::mkdir(resolved.host.c_str(), 0755) != 0) {
    // errno is mapped because the host can change after Resolve, for example when another writer
    // creates the same folder first.
    return Fail(errno == EEXIST   ? kErrorAlreadyExists
                : errno == ENOENT ? kErrorPathNotFound
                                  : kErrorAccessDenied);
  }
  // Stamping right after mkdir places the new folder after every entry its parent already holds.
  StampCreationOrder(resolved.host);
  return true;
}

bool SimFileSystem::EnsureDirectory(std::u16string_view terminalPath) {
  std::vector<std::u16string> names;
  if (const auto err = SplitTerminalPath(terminalPath, false, &names)) return Fail(err);
  std::vector<std::u16string> prefix;
  // Each growing prefix is resolved afresh, so an existing folder is matched ignoring case and its
  // host spelling is used for the next level. An empty path creates nothing and succeeds.
  for (const auto& name : names) {
    prefix.push_back(name);
    Resolved resolved;
    if (const auto err = Resolve(prefix, &resolved)) return Fail(err);
    if (resolved.exists) {
      // An existing file in the way fails with kErrorAlreadyExists.
      if (!IsFolder(resolved.host)) return Fail(kErrorAlreadyExists);
    } else if (::mkdir(resolved.host.c_str(), 0755) == 0) {
      StampCreationOrder(resolved.host);
    } else if (errno != EEXIST) {
      return Fail(kErrorAccessDenied);
    }
  }
  return true;
}

bool SimFileSystem::SetLastWriteTime(std::u16string_view terminalPath, FileTime utc) {
  std::vector<std::u16string> names;
  Resolved resolved;
  if (const auto err = SplitTerminalPath(terminalPath, false, &names)) return Fail(err);
  if (const auto err = Resolve(names, &resolved)) return Fail(err);
  if (!resolved.exists)
    return Fail(resolved.parentExists ? kErrorFileNotFound : kErrorPathNotFound);
  // Truncating division leaves a negative remainder for times before 1970, so it is moved into
  // range. Example: sinceEpoch -5 gives seconds 0 and rest -5, adjusted to seconds -1 and rest
  // 9,999,995, which is 999,999,500 ns.
  const std::int64_t sinceEpoch = static_cast<std::int64_t>(utc.Value()) - kUnixEpochFileTime;
  std::int64_t seconds = sinceEpoch / 10'000'000;
  std::int64_t rest = sinceEpoch % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    --seconds;
  }
  struct timespec times[2] = {};
  // UTIME_OMIT keeps the access time. Only the modification time is set, unrounded; searches round
  // it later.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest * 100);
  // Flags 0 follow links, so a link's target gets the new time.
  if (::utimensat(AT_FDCWD, resolved.host.c_str(), times, 0) != 0) {
    return Fail(kErrorAccessDenied);
  }
  return true;
}

}  // namespace pd::sim
