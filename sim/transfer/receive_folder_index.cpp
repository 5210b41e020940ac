#include "transfer/receive_folder_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/text.h"

namespace pd::sim {
namespace {

constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool ValidUtf8(std::string_view s) { return IsAscii(s) || FromUtf8Strict(s).has_value(); }

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

ReceiveTarget TargetAt(const std::filesystem::path& path) {
  ReceiveTarget t;
  t.path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return t;
  t.exists = true;
  // A link counts as what it leads to.
  t.isFolder = S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 &&
                                       S_ISDIR(st.st_mode));
  return t;
}

// The entry of exactly `exact`, when there is one.
std::optional<ReceiveTarget> ExactTarget(const std::filesystem::path& folder,
                                         const std::string& exact) {
  ReceiveTarget t = TargetAt(folder / exact);
  if (!t.exists) return std::nullopt;
  return t;
}

}  // namespace

std::string FoldedHostName(std::string_view hostName) {
  return FoldUtf8(hostName).value_or(std::string());
}

ReceiveTarget FindReceiveTarget(const std::filesystem::path& folder, const std::u16string& name) {
  const std::string exact = ToUtf8(name);
  if (auto t = ExactTarget(folder, exact)) return *t;
  const std::string key = FoldedHostName(exact);
  std::optional<std::string> best;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view entry(e->d_name);
      if (entry.size() != key.size() && IsAscii(entry)) continue;
      if ((!best || entry < *best) && FoldedHostName(entry) == key && !key.empty()) {
        best = std::string(entry);
      }
    }
    ::closedir(dir);
  }
  if (best) {
    ReceiveTarget t = TargetAt(folder / *best);
    if (t.exists) return t;
  }
  return ReceiveTarget{folder / exact, false, false};
}

std::size_t ReceiveFolderIndex::FoldedHash::operator()(const std::string& hostName) const {
  // FNV-1a over the folded bytes.
  std::size_t h = 1469598103934665603ull;
  const auto mix = [&h](char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  };
  if (IsAscii(hostName)) {
    for (char c : hostName) mix(FoldAscii(c));
  } else {
    for (char c : FoldedHostName(hostName)) mix(c);
  }
  return h;
}

bool ReceiveFolderIndex::FoldedEqual::operator()(const std::string& a, const std::string& b) const {
  if (IsAscii(a) && IsAscii(b)) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
  }
  return FoldedHostName(a) == FoldedHostName(b);
}

ReceiveFolderIndex::ReceiveFolderIndex(std::filesystem::path folder) : folder_(std::move(folder)) {}

ReceiveFolderIndex::~ReceiveFolderIndex() { Close(); }

void ReceiveFolderIndex::Open() {
  std::lock_guard lock(mutex_);
  Current();
}

void ReceiveFolderIndex::Close() {
  std::lock_guard lock(mutex_);
  Forget();
  if (inotify_ >= 0) ::close(inotify_);
  inotify_ = -1;
  watch_ = -1;
}

int ReceiveFolderIndex::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

ReceiveTarget ReceiveFolderIndex::Find(const std::u16string& name) {
  const std::string exact = ToUtf8(name);
  if (auto t = ExactTarget(folder_, exact)) return *t;
  std::vector<std::string> variants;
  {
    std::lock_guard lock(mutex_);
    if (!Current()) return FindReceiveTarget(folder_, name);
    const auto [first, last] = names_.equal_range(exact);
    for (auto it = first; it != last; ++it) variants.push_back(*it);
  }
  std::sort(variants.begin(), variants.end());
  for (const auto& variant : variants) {
    // A name removed since the last event was queued is passed over.
    ReceiveTarget t = TargetAt(folder_ / variant);
    if (t.exists) return t;
  }
  return ReceiveTarget{folder_ / exact, false, false};
}

bool ReceiveFolderIndex::Current() {
  if (valid_) ApplyEvents();
  if (!valid_) Build();
  return valid_;
}

bool ReceiveFolderIndex::Build() {
  Forget();
  if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return false;
  if (watch_ < 0) {
    watch_ = ::inotify_add_watch(inotify_, folder_.c_str(), kWatchedEvents);
    if (watch_ < 0) return false;
  }
  // Events queued so far happened before the folder is read below, so what it shows covers
  // them; events from here on are applied over what it shows, each name ending as its last
  // event leaves it.
  ApplyEvents();
  Forget();
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return false;
  // Room for about as many names as the folder's size suggests, so the table is not grown
  // step by step while a big folder is read.
  struct stat st {};
  if (::fstat(::dirfd(dir), &st) == 0) names_.reserve(static_cast<std::size_t>(st.st_size) / 32);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    // Each name comes once from a read, so it goes in without looking for itself first.
    if (name == "." || name == ".." || !ValidUtf8(name)) continue;
    names_.emplace(name);
  }
  ::closedir(dir);
  ++reads_;
  valid_ = watch_ >= 0;
  return valid_;
}

void ReceiveFolderIndex::ApplyEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // EAGAIN: nothing more is queued
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        valid_ = false;
        continue;
      }
      if (e->wd != watch_) continue;  // left over from a watch given up before
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // The folder itself is gone or elsewhere: follow the path again, not the old folder.
        if (watch_ >= 0 && !(e->mask & IN_IGNORED)) ::inotify_rm_watch(inotify_, watch_);
        watch_ = -1;
        valid_ = false;
        continue;
      }
      if (e->len == 0) continue;
      const std::string name(e->name);
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
        Add(name);
      } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
        Remove(name);
      }
    }
  }
}

void ReceiveFolderIndex::Forget() {
  valid_ = false;
  names_.clear();
}

void ReceiveFolderIndex::Add(std::string hostName) {
  if (!ValidUtf8(hostName)) return;  // never matches
  const auto [first, last] = names_.equal_range(hostName);
  if (std::find(first, last, hostName) != last) return;
  names_.insert(std::move(hostName));
}

void ReceiveFolderIndex::Remove(const std::string& hostName) {
  const auto [first, last] = names_.equal_range(hostName);
  for (auto it = first; it != last; ++it) {
    if (*it == hostName) {
      names_.erase(it);
      return;
    }
  }
}

}  // namespace pd::sim
