// The per-user folder that holds the embedded default terminal, and the checks on a
// terminal root before the terminal is built on it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pd::sim::frontend {

// $XDG_STATE_HOME/parceldock-sim when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/parceldock-sim; nullopt with `error` set when neither can be used.
std::optional<std::filesystem::path> DefaultStateFolder(
    const std::map<std::string, std::string>& environment, std::string* error);

// Makes `root` usable as a terminal root: creates it (and its parents) when missing and
// checks that it is a writable folder. Returns the absolute path, or nullopt with `error`.
std::optional<std::filesystem::path> PrepareRoot(const std::filesystem::path& root,
                                                 std::string* error);

// One simulated terminal is powered on by one simulator at a time: an exclusive lock on
// <root>/.sim/power.lock held for the life of this object.
class PowerLock {
 public:
  enum class Outcome { Taken, Busy, Failed };
  // Takes the lock without waiting. Busy: another simulator has this terminal on.
  static Outcome Take(const std::filesystem::path& root, std::unique_ptr<PowerLock>* lock,
                      std::string* error);
  ~PowerLock();
  PowerLock(const PowerLock&) = delete;
  PowerLock& operator=(const PowerLock&) = delete;

 private:
  explicit PowerLock(int fd) : fd_(fd) {}
  int fd_;
};

// Unix socket paths are limited to 107 bytes; true when `path` fits.
bool FitsUnixSocketPath(const std::filesystem::path& path);

}  // namespace pd::sim::frontend
