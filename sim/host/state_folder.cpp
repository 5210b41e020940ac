/*
 * Picks the per-user state folder from an environment map, turns a terminal root into an existing,
 * accessible absolute folder, and takes an exclusive lock on <root>/.sim/power.lock without
 * waiting, so that one simulator powers a terminal at a time. Each function reports problems
 * through an optional error string together with a nullopt or Failed result, rather than by
 * throwing. PowerLock keeps the locked descriptor open until it is destroyed.
 */
#include "host/state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pd::sim::frontend {

namespace fs = std::filesystem;

std::optional<fs::path> DefaultStateFolder(const std::map<std::string, std::string>& environment,
                                           std::string* error) {
  auto get = [&](const char* name) -> std::string {
    auto it = environment.find(name);
    return it == environment.end() ? std::string{} : it->second;
  };
  const std::string xdg = get("XDG_STATE_HOME");
  // Relative values are ignored, so a relative XDG_STATE_HOME falls through to HOME instead of
  // resolving against the current folder.
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return fs::path(xdg) / "parceldock-sim";
  const std::string home = get("HOME");
  if (!home.empty() && fs::path(home).is_absolute()) {
    return fs::path(home) / ".local" / "state" / "parceldock-sim";
  }
  if (error) *error = "neither XDG_STATE_HOME nor HOME is set to an absolute path; use --root";
  return std::nullopt;
}

std::optional<fs::path> PrepareRoot(const fs::path& root, std::string* error) {
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  if (ec) {
    if (error) *error = "terminal root " + root.string() + ": " + ec.message();
    return std::nullopt;
  }
  // A root given with a trailing slash, such as "/tmp/t/", still normalises with an empty
  // filename. Taking its parent gives "/tmp/t", while "/" equals its own root path and is kept.
  absolute = absolute.lexically_normal();
  if (absolute.has_filename() == false && absolute.has_parent_path() &&
      absolute != absolute.root_path()) {
    absolute = absolute.parent_path();
  }
  // A folder that already exists is not an error here; the checks below decide whether it is
  // usable.
  fs::create_directories(absolute, ec);
  if (ec) {
    if (error) *error = "terminal root " + absolute.string() + ": " + ec.message();
    return std::nullopt;
  }
  if (!fs::is_directory(absolute, ec)) {
    if (error) *error = "terminal root " + absolute.string() + " is not a folder";
    return std::nullopt;
  }
  // Execute permission is needed as well as write, to enter the folder and create entries below
  // it.
  if (::access(absolute.c_str(), R_OK | W_OK | X_OK) != 0) {
    if (error) *error = "terminal root " + absolute.string() + " is not writable";
    return std::nullopt;
  }
  return absolute;
}

PowerLock::Outcome PowerLock::Take(const fs::path& root, std::unique_ptr<PowerLock>* lock,
                                   std::string* error) {
  std::error_code ec;
  const fs::path folder = root / ".sim";
  // Its error is not checked: a failed create shows up as the open below failing.
  fs::create_directories(folder, ec);
  const fs::path file = folder / "power.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = file.string() + ": " + std::strerror(errno);
    return Outcome::Failed;
  }
  // The lock belongs to the open file description, so a second Take, even from the same process,
  // opens a new description and gets Busy.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Outcome::Busy;
    if (error) *error = file.string() + ": " + std::strerror(err);
    return Outcome::Failed;
  }
  lock->reset(new PowerLock(fd));
  return Outcome::Taken;
}

// Closing the descriptor releases the lock, so another simulator can power this terminal on.
PowerLock::~PowerLock() { ::close(fd_); }

bool FitsUnixSocketPath(const fs::path& path) {
  // sun_path must also hold the terminating NUL, so the path has to be strictly shorter than the
  // array.
  return path.native().size() < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace pd::sim::frontend
