/*
 * Starts and supervises child processes for the simulator. Start builds the environment (the
 * parent's, overridden by spec.env) and argv before forking, and forks on the single
 * LauncherThread. The child then redirects its standard streams to pipes, the log file or
 * /dev/null and execs; the parent keeps the pid and its own ends of the pipes. Each child leads
 * its own process group, so Kill signals the whole group, SIGTERM first and SIGKILL after the
 * grace period. Running reaps with WNOHANG and caches the exit status, on which Wait, Kill and
 * Reset all depend.
 */
#include "host/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace pd::sim::frontend {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The kernel sends a child its parent-death signal when the *thread* that forked it ends,
// not the process. Children started from a short-lived thread (the terminal's restart)
// would be killed as soon as that thread finished, so every fork happens on this one
// thread, which lives as long as the simulator. Never destroyed: it may still be waiting
// for work when the process exits.
class LauncherThread {
 public:
  static LauncherThread& Instance() {
    // Allocated and never deleted, so no destructor runs at exit while the thread may still be
    // blocked in Loop.
    static LauncherThread* const instance = new LauncherThread;
    return *instance;
  }

  // Runs `job` on the launcher thread and returns when it has run.
  void Run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    // Tickets number jobs in queue order and the loop counts completions in that same order, so
    // done_ reaching this ticket means this job has run.
    const std::uint64_t ticket = ++queued_;
    // Only a pointer is queued; it stays valid because Run blocks until the job has completed.
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_ >= ticket; });
  }

 private:
  LauncherThread() { std::thread([this] { Loop(); }).detach(); }

  void Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      const std::function<void()>* job = jobs_.front();
      jobs_.pop_front();
      // The lock is released while the job runs, so other callers can queue work meanwhile.
      lock.unlock();
      (*job)();
      lock.lock();
      ++done_;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<const std::function<void()>*> jobs_;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
};

}  // namespace

std::optional<ChildProcess> ChildProcess::Start(const ChildSpec& spec, std::string* error) {
  if (spec.argv.empty()) {
    if (error) *error = "no command";
    return std::nullopt;
  }
  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are made.
  std::map<std::string, std::string> env;
  // Entries without '=' are dropped, and the map keeps one value per name.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : spec.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp and argv point into envStrings and args, which must outlive the fork so the child can
  // pass them to exec.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string cwd = spec.cwd.string();
  const std::string log = spec.logFile.empty() ? "/dev/null" : spec.logFile.string();

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  // O_CLOEXEC keeps these descriptors out of any exec; the dup2 copies onto 0 and 1 in the child
  // do not carry the flag.
  if ((spec.pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
      (spec.pipeStdout && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The log file is created if missing and written in append mode.
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = -1;
  int forkErrno = 0;
  // fork runs on the launcher thread, so the parent-death signal set below is tied to that
  // long-lived thread.
  LauncherThread::Instance().Run([&] {
    pid = ::fork();
    if (pid < 0) forkErrno = errno;
    // The parent returns here; everything after this line runs only in the child.
    if (pid != 0) return;
    ::setpgid(0, 0);
    // A simulator that is killed takes its display and programs with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(spec.pipeStdin ? inPipe[0] : nullFd, 0);
    ::dup2(spec.pipeStdout ? outPipe[1] : logFd, 1);
    ::dup2(logFd, 2);
    // Clearing close-on-exec on this descriptor keeps it open across exec for the child.
    if (spec.inheritFd >= 0) {
      const int flags = ::fcntl(spec.inheritFd, F_GETFD);
      ::fcntl(spec.inheritFd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    // Status 127 marks a failed chdir or exec, the value shells use for a command that cannot run.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  });
  if (pid < 0) {
    // errno is per thread, so the fork error is copied back from the launcher thread.
    errno = forkErrno;
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    return std::nullopt;
  }
  ::setpgid(pid, pid);
  // The parent closes its copies of the log and null descriptors; the child holds its own.
  if (logFd >= 0) ::close(logFd);
  if (nullFd >= 0) ::close(nullFd);
  ChildProcess child;
  child.pid_ = pid;
  // The parent keeps the write end of stdin and the read end of stdout, and closes the ends the
  // child uses, so end-of-file arrives when the other side closes.
  if (spec.pipeStdin) {
    ::close(inPipe[0]);
    child.in_ = inPipe[1];
  }
  if (spec.pipeStdout) {
    ::close(outPipe[1]);
    child.out_ = outPipe[0];
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Reset();
    pid_ = other.pid_;
    in_ = other.in_;
    out_ = other.out_;
    status_ = other.status_;
    other.pid_ = -1;
    other.in_ = -1;
    other.out_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Reset(); }

void ChildProcess::Reset() {
  // A child with no cached status is killed before the object drops its pid.
  if (pid_ > 0 && !status_) Kill();
  CloseStdin();
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  pid_ = -1;
}

void ChildProcess::CloseStdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A death by signal is reported as 128 plus the signal number, so SIGKILL gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  // A waitpid error returns -1, which counts as not running but leaves status_ empty.
  return r == 0;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Polls every 5 ms and returns the cached status, or nothing once the deadline passes.
  while (Running()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ChildProcess::Kill(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGTERM);
  if (!Wait(grace)) {
    ::kill(-pid_, SIGKILL);
    Wait(std::chrono::milliseconds(5000));
  }
}

std::optional<int> RunToEnd(const ChildSpec& spec, std::chrono::milliseconds timeout,
                            std::string* error) {
  auto child = ChildProcess::Start(spec, error);
  if (!child) return std::nullopt;
  auto status = child->Wait(timeout);
  // A child still running at the timeout is killed and reported as an error.
  if (!status) {
    child->Kill();
    if (error) *error = spec.argv.front() + " did not end in time";
    return std::nullopt;
  }
  return status;
}

fs::path FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // Splits PATH on ':' and returns the first executable candidate; an empty entry yields a
  // relative name, and no match yields an empty path.
  while (start <= p.size()) {
    const auto end = p.find(':', start);
    const fs::path candidate =
        fs::path(p.substr(start, end == std::string::npos ? std::string::npos : end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace pd::sim::frontend
