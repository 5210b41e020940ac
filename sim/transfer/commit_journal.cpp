/*
 * Turns commit journals into bytes and back, writes them to disk for good, and acts on them after
 * a crash. EncodeJournal writes a header line, one "entry" line of length-prefixed fields per file
 * and an "end <count>" trailer. DecodeJournal accepts only that exact shape, so a torn file yields
 * nullopt. WriteJournal creates the file and flushes both it and its folder. ResolveJournal undoes
 * a ".journal" in reverse entry order or finishes a ".done", and removes the journal only when
 * every step succeeded; RecoverCommits applies it to the journals a scan of the temp folder
 * selects.
 */
#include "transfer/commit_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

#include "transfer/file_ops.h"

namespace pd::sim {
namespace {

// Every journal starts with exactly this line; DecodeJournal rejects any other start.
constexpr std::string_view kHeader = "parceldock-commit 1\n";

// Writes "<decimal length>:<bytes> ", e.g. "ab" becomes "2:ab " and an empty keep becomes "0: ";
// the prefix lets a name hold spaces, colons or newlines.
void PutField(std::string& out, const std::string& value) {
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += ' ';
}

// Reads "<n>:<n bytes> " at `at`.
std::optional<std::string> TakeField(const std::string& in, std::size_t& at) {
  const std::size_t colon = in.find(':', at);
  if (colon == std::string::npos) return std::nullopt;
  std::size_t size = 0;
  const auto [end, ec] = std::from_chars(in.data() + at, in.data() + colon, size);
  if (ec != std::errc() || end != in.data() + colon || colon == at) return std::nullopt;
  // Refuses a length that runs past the end or leaves no byte for the trailing space; e.g. "2:ab "
  // at 0 has its colon at 1, the value "ab", in[4] the space, and leaves `at` at 5.
  if (size > in.size() - colon - 1 || colon + 1 + size >= in.size()) return std::nullopt;
  std::string value = in.substr(colon + 1, size);
  at = colon + 1 + size;
  if (in[at] != ' ') return std::nullopt;
  ++at;
  return value;
}

std::optional<std::uint64_t> TakeNumber(const std::string& in, std::size_t& at) {
  auto field = TakeField(in, at);
  if (!field || field->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), value);
  if (ec != std::errc() || end != field->data() + field->size()) return std::nullopt;
  return value;
}

// lstat does not follow a symbolic link, so a link at the name counts as present, with its own
// device and inode.
bool Exists(const std::filesystem::path& path, struct stat* st) {
  return ::lstat(path.c_str(), st) == 0;
}

bool SameFile(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

bool EndsWith(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Puts back the old version of `e` (or removes the new file `e` added).
int UndoEntry(const JournalEntry& e) {
  struct stat target {};
  const bool targetThere = Exists(e.target, &target);
  if (e.keep.empty()) {
    // Added by this commit: remove it only when it is the file this commit put there.
    if (targetThere && SameFile(target, e.device, e.inode) && file_ops::Unlink(e.target) != 0 &&
        errno != ENOENT) {
      return errno;
    }
    return 0;
  }
  struct stat keep {};
  if (!Exists(e.keep, &keep)) return 0;  // never kept, so never replaced
  // The old version goes back only when the name is empty, holds the file this commit put there,
  // or is a hard link to the kept file itself.
  const bool ours = !targetThere || SameFile(target, e.device, e.inode) ||
                    (target.st_dev == keep.st_dev && target.st_ino == keep.st_ino);
  if (!ours) return 0;  // something else stands there now: the old version stays kept
  // Over the new file, or (kept by a hard link, nothing replaced yet) over itself, which
  // leaves both names.
  if (file_ops::Rename(e.keep, e.target) != 0) return errno;
  // After an ordinary rename the keep name is gone; it is still found only in the hard-link case,
  // and is then unlinked, leaving the target.
  if (Exists(e.keep, &keep) && file_ops::Unlink(e.keep) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Keeps the new file and drops only the old version; a keep already gone (ENOENT) counts as done,
// so a repeated finish succeeds.
int FinishEntry(const JournalEntry& e) {
  if (e.keep.empty()) return 0;
  if (file_ops::Unlink(e.keep) != 0 && errno != ENOENT) return errno;
  return 0;
}

std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string EncodeJournal(const std::vector<JournalEntry>& entries) {
  // E.g. one added file gives the header, then "entry 8:/r/a.txt 8:/t/a.stg 0: 2:64 4:1234 \n",
  // then "end 1\n".
  std::string out(kHeader);
  for (const auto& e : entries) {
    out += "entry ";
    PutField(out, e.target.string());
    PutField(out, e.staged.string());
    PutField(out, e.keep.string());
    PutField(out, std::to_string(e.device));
    PutField(out, std::to_string(e.inode));
    out += '\n';
  }
  out += "end " + std::to_string(entries.size()) + "\n";
  return out;
}

std::optional<std::vector<JournalEntry>> DecodeJournal(const std::string& in) {
  if (in.compare(0, kHeader.size(), kHeader) != 0) return std::nullopt;
  std::size_t at = kHeader.size();
  std::vector<JournalEntry> entries;
  while (in.compare(at, 6, "entry ") == 0) {
    at += 6;
    JournalEntry e;
    auto target = TakeField(in, at);
    auto staged = TakeField(in, at);
    auto keep = TakeField(in, at);
    auto device = TakeNumber(in, at);
    auto inode = TakeNumber(in, at);
    if (!target || !staged || !keep || !device || !inode || target->empty() ||
        staged->empty() || at >= in.size() || in[at] != '\n') {
      return std::nullopt;
    }
    ++at;
    entries.push_back(JournalEntry{*target, *staged, *keep, *device, *inode});
  }
  // The rest must be exactly "end <count>\n" with the number of entries read, so a journal cut
  // anywhere, or with bytes after its trailer, fails.
  if (in.substr(at) != "end " + std::to_string(entries.size()) + "\n") return std::nullopt;
  return entries;
}

int WriteJournal(const std::filesystem::path& path, const std::vector<JournalEntry>& entries) {
  const std::string bytes = EncodeJournal(entries);
  // O_EXCL makes creation fail with EEXIST rather than overwrite an existing journal.
  const int fd = file_ops::Open(path, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return errno;
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = file_ops::Write(fd, bytes.data() + done, bytes.size() - done, path);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The fsync makes the contents durable and the folder sync makes the name durable; the first
  // error is returned, later steps except close are skipped.
  if (error == 0 && file_ops::Fsync(fd, path) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && file_ops::SyncFolder(path.parent_path()) != 0) error = errno;
  return error;
}

int ResolveJournal(const std::filesystem::path& journal) {
  const std::string name = journal.filename().string();
  const bool committed = EndsWith(name, kCommittedSuffix);
  const auto bytes = ReadWhole(journal);
  if (!bytes) return errno == ENOENT ? 0 : EIO;
  const auto entries = DecodeJournal(*bytes);
  if (!entries) {
    // Torn while it was written: nothing had changed yet. (A ".done" journal is always whole:
    // it got its name after it was flushed.)
    if (committed) return EIO;
  } else if (committed) {
    for (const auto& e : *entries) {
      if (const int error = FinishEntry(e); error != 0) return error;
    }
  } else {
    // Backwards, so that a name two entries share (which a transfer never holds) would end
    // as it was.
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
      if (const int error = UndoEntry(*it); error != 0) return error;
    }
    // The restored names are on disk before the journal that would restore them goes.
    std::set<std::filesystem::path> folders;
    for (const auto& e : *entries) folders.insert(e.target.parent_path());
    for (const auto& folder : folders) {
      if (file_ops::SyncFolder(folder) != 0) return errno;
    }
  }
  // Reached only after every step succeeded; the ENOENT tolerance in the steps lets a journal left
  // by a failure be resolved again.
  if (file_ops::Unlink(journal) != 0 && errno != ENOENT) return errno;
  return 0;
}

int RecoverCommits(const std::filesystem::path& tempFolder,
                   const std::function<bool(const std::string& name)>& mayResolve) {
  std::vector<std::filesystem::path> journals;
  std::error_code ec;
  // Names are gathered before any journal is removed, so resolving cannot disturb the scan; with
  // error_code a missing folder or failed step just ends it.
  for (std::filesystem::directory_iterator it(tempFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!EndsWith(name, kJournalSuffix) && !EndsWith(name, kCommittedSuffix)) continue;
    if (mayResolve(name)) journals.push_back(it->path());
  }
  int resolved = 0;
  for (const auto& journal : journals) resolved += ResolveJournal(journal) == 0 ? 1 : 0;
  return resolved;
}

}  // namespace pd::sim
