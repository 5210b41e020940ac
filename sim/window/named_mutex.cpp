/*
 * Implements the simulated kernel's named mutexes, with one NamedMutex per name shared by every
 * handle to it. Without a folder, a registry for the whole host process maps each name to a weak
 * pointer. With a folder, each table keeps its own weak-pointer map, and each name is a lock file
 * whose shared flock lasts as long as its NamedMutex. The check for other holders at creation runs
 * under an exclusive lock on a guard file.
 */
#include "window/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pd::sim::kdetail {
namespace {

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::size_t kMaxEncoded = 200;

// Names shared by the kernels of this host process that have no folder.
struct HostRegistry {
  std::mutex mu;
  std::map<WString, std::weak_ptr<NamedMutex>> names;
};

HostRegistry& Host() {
  // Allocated and never deleted, so the registry is not destroyed at exit.
  static auto* registry = new HostRegistry;
  return *registry;
}

// Retries whenever a signal interrupts the call.
int Flock(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}

std::uint64_t Fnv1a(const WString& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (char16_t c : s) {
    h ^= static_cast<std::uint64_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

NamedMutex::~NamedMutex() {
  if (fd >= 0) ::close(fd);  // drops the shared lock
}

NamedMutexTable::NamedMutexTable(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string NamedMutexTable::EncodeName(const WString& name) {
  std::string out = "m_";
  for (char16_t c : name) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
        c == u'-' || c == u'_') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%%%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  // Example: a 300-character name is cut to 180 encoded characters, then gets "~" and 16 hex
  // digits of the hash, 197 characters in all.
  if (out.size() > kMaxEncoded) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    out = out.substr(0, kMaxEncoded - 20) + buf;
  }
  return out;
}

std::shared_ptr<NamedMutex> NamedMutexTable::Open(const WString& name, bool* existed,
                                                  std::uint32_t* error) {
  if (folder_.empty()) {
    auto& host = Host();
    std::lock_guard lock(host.mu);
    // For a new name, operator[] adds an empty weak pointer. An expired pointer also fails lock()
    // and gets replaced.
    if (auto m = host.names[name].lock()) {
      *existed = true;
      return m;
    }
    auto m = std::make_shared<NamedMutex>();
    m->name = name;
    host.names[name] = m;
    *existed = false;
    return m;
  }

  std::lock_guard lock(mu_);
  // Handles within one table share a single NamedMutex and file, so the table's own shared lock
  // never counts as another holder.
  if (auto m = open_[name].lock()) {
    *existed = true;
    return m;
  }
  std::error_code ec;
  // Errors here are ignored; a missing folder shows up when the guard file fails to open.
  std::filesystem::create_directories(folder_, ec);
  const std::string guardPath = (folder_ / ".guard").string();
  const std::string path = (folder_ / (EncodeName(name) + ".lock")).string();
  const int guard = ::open(guardPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (guard < 0) {
    *error = kErrorAccessDenied;
    return nullptr;
  }
  Flock(guard, LOCK_EX);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    ::close(guard);
    *error = kErrorAccessDenied;
    return nullptr;
  }
  // Nobody else holds the name when the exclusive lock can be taken. Every holder keeps a
  // shared lock; converting under the guard keeps the check and the taking together.
  *existed = Flock(fd, LOCK_EX | LOCK_NB) != 0;
  // Downgrades the exclusive lock, or takes a shared one, on the descriptor that the NamedMutex
  // keeps open.
  Flock(fd, LOCK_SH);
  ::close(guard);
  auto m = std::make_shared<NamedMutex>();
  m->name = name;
  m->fd = fd;
  open_[name] = m;
  return m;
}

}  // namespace pd::sim::kdetail
