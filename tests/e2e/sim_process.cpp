/*
 * Runs child processes for the end-to-end tests over pipes: RunProcess collects a short command's
 * stdout, stderr and exit status under a deadline, while SimProcess keeps a simulator running and
 * exchanges one JSON line per command with it. Both start children through Spawn, which puts the
 * pipe ends on the child's standard streams and makes the parent's read ends non-blocking, so
 * polling loops take what is there without stalling. SimProcess reads through ReadLine, which
 * splits stdout into lines and records each in the transcript. Send, AwaitEvent and Finish set
 * lines with an "event" key aside in events_, so an event that arrives during a command can still
 * be found later.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawnp, so each child inherits the test's environment, including PATH and the
// PD_E2E variables.
extern char** environ;

namespace pd::testing {
namespace {

using Clock = std::chrono::steady_clock;

// All fields stay -1 on failure; callers check pid.
struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

Spawned Spawn(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child except the three duplicated onto descriptors
  // 0, 1 and 2, including pipes made at the same time by other threads.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Spawned s;
  // posix_spawnp searches PATH for args[0], so "curl" needs no full path.
  const int rc = posix_spawnp(&s.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed in the parent; while the parent held the write ends of stdout
  // and stderr, reads would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return {};
  }
  s.in = in[1];
  s.out = out[0];
  s.err = err[0];
  // Only the read ends become non-blocking; the write end of stdin stays blocking.
  fcntl(s.out, F_SETFL, fcntl(s.out, F_GETFL) | O_NONBLOCK);
  fcntl(s.err, F_SETFL, fcntl(s.err, F_GETFL) | O_NONBLOCK);
  return s;
}

// Reads what is available on a non-blocking descriptor; false at its end.
bool ReadAvailable(int fd, std::string* into) {
  // Reads until the pipe is empty. The result is true while the descriptor may still bring more
  // data, and false at end of file or on any error other than EAGAIN or EINTR.
  char buf[4096];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EINTR;
  }
}

int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // Follows the shell convention: for example, a child killed by SIGKILL (9) reports 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, milliseconds limit) {
  ProcessResult r;
  Spawned s = Spawn(argv);
  if (s.pid < 0) return r;
  // Stdin is closed at once, so a child that reads input sees its end immediately instead of
  // waiting.
  close(s.in);
  const auto deadline = Clock::now() + limit;
  bool outOpen = true, errOpen = true;
  // Loops until both streams reach their end or the deadline passes; poll waits at most 100 ms, so
  // the deadline is checked often.
  while (outOpen || errOpen) {
    pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
    if (outOpen) outOpen = ReadAvailable(s.out, &r.out);
    if (errOpen) errOpen = ReadAvailable(s.err, &r.err);
  }
  int wstatus = 0;
  // Output can end before the process is reaped, so waitpid is polled every 5 ms; at the deadline
  // the child is killed, finished stays false and status shows the signal, for example 137.
  while (true) {
    const pid_t done = waitpid(s.pid, &wstatus, WNOHANG);
    if (done == s.pid) {
      r.finished = true;
      r.status = StatusOf(wstatus);
      break;
    }
    if (Clock::now() >= deadline) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, &wstatus, 0);
      r.status = StatusOf(wstatus);
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  close(s.out);
  close(s.err);
  return r;
}

TempFolder::TempFolder() {
  // mkdtemp replaces the six X's in place; on failure path_ keeps the unreplaced pattern.
  std::string pattern = (std::filesystem::temp_directory_path() / "pdsim-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the folder is already gone or
  // cannot be removed.
  std::filesystem::remove_all(path_, ec);
}

SimProcess::SimProcess(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  Spawned s = Spawn(argv);
  pid_ = s.pid;
  in_ = s.in;
  out_ = s.out;
  err_ = s.err;
}

SimProcess::~SimProcess() {
  // A child not reaped by Finish is killed and waited for; a failed spawn leaves pid_ at -1, so
  // nothing is signalled.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void SimProcess::DrainStderr() {
  // Called on every ReadLine pass too, so a child writing a lot to stderr does not stall on a full
  // pipe.
  if (err_ >= 0) ReadAvailable(err_, &stderr_);
}

const std::string& SimProcess::Stderr() {
  DrainStderr();
  return stderr_;
}

// A buffered complete line is returned before anything more is read. Once the stream ends with no
// complete line left, out_ is closed and set to -1, so later calls return false at once; a final
// line without a newline stays in buffer_.
bool SimProcess::ReadLine(std::string* line, Clock::time_point deadline) {
  while (true) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      transcript_.push_back(*line);
      return true;
    }
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    DrainStderr();
    if (!ReadAvailable(out_, &buffer_) && buffer_.find('\n') == std::string::npos) {
      close(out_);
      out_ = -1;
    }
  }
}

json SimProcess::AwaitReady(milliseconds limit) { return AwaitEvent("ready", limit); }

json SimProcess::Send(const std::string& line, milliseconds limit) {
  const std::string text = line + "\n";
  // A closed stdin or a short write gives null json without reading, and Must then reports the
  // command.
  if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return json();
  }
  const auto deadline = Clock::now() + limit;
  std::string got;
  while (ReadLine(&got, deadline)) {
    json j = json::parse(got, nullptr, false);
    // A non-JSON line adds a failure, but reading goes on toward the answer.
    if (j.is_discarded()) {
      ADD_FAILURE() << "not JSON: " << got;
      continue;
    }
    // Events are set aside for AwaitEvent; the first non-event line is taken as this command's
    // answer, so commands must be answered in order.
    if (j.contains("event")) {
      events_.push_back(j);
      continue;
    }
    return j;
  }
  return json();
}

json SimProcess::Must(const std::string& line, milliseconds limit) {
  json answer = Send(line, limit);
  // A null answer from a timeout fails here as well; the answer is returned either way, so callers
  // index into whatever came back.
  EXPECT_TRUE(answer.is_object() && answer.value("ok", false))
      << "command: " << line << "\nanswer: " << answer.dump() << "\nstderr: " << Stderr();
  return answer;
}

json SimProcess::AwaitEvent(const std::string& name, milliseconds limit) {
  // Buffered events are checked first and a match is not removed, so asking twice for the same
  // name returns the same event.
  for (const json& e : events_) {
    if (e.value("event", "") == name) return e;
  }
  const auto deadline = Clock::now() + limit;
  std::string got;
  while (ReadLine(&got, deadline)) {
    json j = json::parse(got, nullptr, false);
    // Unlike Send, this drops non-JSON and non-event lines without a failure.
    if (j.is_discarded() || !j.contains("event")) continue;
    events_.push_back(j);
    if (j.value("event", "") == name) return j;
  }
  return json();
}

std::optional<int> SimProcess::Finish(milliseconds limit) {
  // Stdin is closed first so the child gets end of input; stdout is then read to its end or the
  // deadline, keeping any last events.
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  const auto deadline = Clock::now() + limit;
  std::string line;
  while (ReadLine(&line, deadline)) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.contains("event")) events_.push_back(j);
  }
  int wstatus = 0;
  while (true) {
    const pid_t done = waitpid(pid_, &wstatus, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      status_ = StatusOf(wstatus);
      DrainStderr();
      return status_;
    }
    // On timeout the child is killed and nullopt returned; status_ is left unset.
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &wstatus, 0);
      exited_ = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// Holds every line read, answers and events alike, for failure messages.
std::string SimProcess::Transcript() const {
  std::string out;
  for (const auto& l : transcript_) out += l + "\n";
  return out;
}

int CurlPush(const std::vector<std::string>& target, const std::filesystem::path& file,
             std::string* output) {
  // With -o /dev/null and -w %{http_code}, stdout holds only the status code; -T sends the file as
  // an HTTP PUT.
  std::vector<std::string> argv{"curl", "-sS", "--max-time", "30", "-o", "/dev/null", "-w",
                                "%{http_code}", "-T", file.string()};
  argv.insert(argv.end(), target.begin(), target.end());
  const ProcessResult r = RunProcess(argv, milliseconds(40000));
  if (output) *output = r.out + r.err;
  // A curl failure, such as a refused connection or a timeout, or an unfinished run gives 0, which
  // no HTTP code uses.
  if (!r.finished || r.status != 0) return 0;
  return std::atoi(r.out.c_str());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // Parent folders are created first, and the bytes are written in binary mode so none are
  // translated; write errors are not reported.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // nullopt when the file cannot be opened, which tells a missing file apart from an empty one.
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pd::testing
