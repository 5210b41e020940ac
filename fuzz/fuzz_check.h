// What the fuzz targets share: an invariant check that stops the run (libFuzzer keeps the
// input as a crash), a reader that cuts an input into fields, and a scratch folder per
// process.
#pragma once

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

inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::string content;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    std::fclose(f);
  }
  return content;
}

inline void WriteWholeFile(const std::filesystem::path& file, std::string_view content) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

}  // namespace pd::fuzz
