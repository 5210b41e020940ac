// What the fuzz targets share: an invariant check that stops the run (libFuzzer keeps the
// input as a crash), a reader that cuts an input into fields, and a scratch folder per
// process.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition, what)                                                  \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n  (%s)\n", __FILE__, __LINE__, \
                   what, #condition);                                                \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)

namespace pd::fuzz {

// Cuts an input into fields at a separator byte sequence; the last field takes the rest.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::string_view Next(std::string_view separator = std::string_view("\0\0", 2)) {
    const std::size_t at = rest_.find(separator);
    std::string_view field = rest_.substr(0, at);
    rest_ = at == std::string_view::npos ? std::string_view() : rest_.substr(at + separator.size());
    return field;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A folder of this process under the system's temporary folder, emptied on request.
inline std::filesystem::path ScratchFolder(const char* target) {
  return std::filesystem::temp_directory_path() /
         ("pd-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()));
}

// The same in memory (/dev/shm) when the system has it, so that a target's file-system calls
// never wait for a disk.
inline std::filesystem::path MemoryScratchFolder(const char* target) {
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  if (!std::filesystem::is_directory(shm, ec)) return ScratchFolder(target);
  return shm / ("pd-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()));
}

inline void ResetFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
}

// Removes everything below `folder` but the folders `keep` (and the folders above them),
// which are emptied the same way.
inline void EmptyFolder(const std::filesystem::path& folder,
                        const std::vector<std::filesystem::path>& keep) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto& path = entry.path();
    bool kept = false;
    for (const auto& k : keep) {
      const auto rel = k.lexically_relative(path);
      kept = kept || (!rel.empty() && *rel.begin() != "..");
    }
    if (kept && entry.is_directory(ec)) {
      EmptyFolder(path, keep);
    } else {
      std::filesystem::remove_all(path, ec);
    }
  }
}

// Calls visit(path, isFolder) for every entry below `folder`, a folder before its contents.
// The folder's entries are read with getdents64 into a buffer on the stack: a target that looks
// at its folders after every input spent a tenth of its time in std::filesystem's recursive
// iterator and opendir's buffer (a fresh 32 KiB allocation each time, under AddressSanitizer).
template <class Visit>
void WalkFolder(const std::filesystem::path& folder, Visit&& visit) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::filesystem::path path = folder / name;
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        std::error_code ec;
        isFolder = std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
      }
      visit(path, isFolder);
      if (isFolder) WalkFolder(path, visit);
    }
  }
  ::close(fd);
}

// Tells whether anything in a set of folders changed (an entry made, removed, renamed or
// written; reading does not count) since it was last asked, through inotify: one read of the
// event queue instead of looking at the folders after every input. A folder's own subfolders
// are not watched until Watch() is called for them; their creation in a watched folder is a
// change. An overflowing queue is a change too.
class FolderWatch {
 public:
  FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0, "inotify_init1");
  }
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  void Watch(const std::filesystem::path& folder) {
    constexpr std::uint32_t kChanges = IN_ALL_EVENTS & ~(IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE);
    FUZZ_CHECK(::inotify_add_watch(fd_, folder.c_str(), kChanges | IN_ONLYDIR) >= 0,
               "inotify_add_watch");
  }
  // Drains the queue; true when it held any event.
  bool Changed() {
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) any = true;
    return any;
  }

 private:
  const int fd_;
};

inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::string content;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

inline void WriteWholeFile(const std::filesystem::path& file, std::string_view content) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

}  // namespace pd::fuzz
