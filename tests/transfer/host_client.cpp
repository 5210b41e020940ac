/*
 * Runs the real curl binary as a child process with its standard output piped back, and gives
 * tests a raw socket client over TCP loopback or a Unix socket that can send partial requests,
 * half-close, or watch the server hang up. CurlProcess starts curl in its constructor; Wait reads
 * the pipe to end of file, reaps the child and splits off the last line, which -w fills with the
 * HTTP status. The destructor kills and reaps a child that Wait never collected. RawClient owns
 * one descriptor that becomes -1 after Close or a move, and each method checks it first, so a
 * failed connect yields an inert client.
 */
#include "transfer/host_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pd::testing {

CurlProcess::CurlProcess(const std::vector<std::string>& args, int maxTimeSeconds) {
  // Putting -q first keeps curl from reading a user config file. The -w format writes a newline
  // and the status after the body, so Wait can split at the last newline.
  std::vector<std::string> all = {"curl",         "-q",       "-sS",
                                  "--noproxy",    "*",        "--max-time",
                                  std::to_string(maxTimeSeconds), "-w", "\n%{http_code}"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // If the pipe cannot be made, pid_ and out_ stay -1 and Wait returns the default result (exit
  // code -1, status 0).
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // Standard error goes to /dev/null so the -sS error text never mixes into the body read from the
  // pipe.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (::posix_spawnp(&pid_, "curl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
}

CurlProcess::~CurlProcess() {
  // Only reached when Wait was never called, since Wait sets pid_ to -1; killing and reaping keeps
  // curl from outliving the test or staying a zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) ::close(out_);
}

CurlResult CurlProcess::Wait() {
  CurlResult r;
  if (pid_ <= 0) return r;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Example: output "created\n\n201" gives httpCode 201 and body "created\n", then "created" after
  // the trim below. With no newline at all, httpCode stays 0 and body stays empty.
  const auto nl = out.rfind('\n');
  if (nl != std::string::npos) {
    r.httpCode = std::atoi(out.c_str() + nl + 1);
    r.body = out.substr(0, nl);
    // The service's answers are one line; drop its line end.
    if (!r.body.empty() && r.body.back() == '\n') r.body.pop_back();
  }
  return r;
}

// A temporary with the default 30 second limit; blocks until curl exits.
CurlResult RunCurl(const std::vector<std::string>& args) { return CurlProcess(args).Wait(); }

RawClient RawClient::Tcp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return RawClient(-1);
  }
  return RawClient(fd);
}

RawClient RawClient::Unix(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most sun_path size minus one bytes, so a longer path is cut short; the zeroed struct
  // supplies the terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return RawClient(-1);
  }
  return RawClient(fd);
}

RawClient::RawClient(RawClient&& other) noexcept
    : fd_(other.fd_), closedByServer_(other.closedByServer_) {
  // The moved-from client gets -1, so its destructor closes nothing.
  other.fd_ = -1;
}

RawClient::~RawClient() { Close(); }

void RawClient::Send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; Send
    // then stops, leaving the rest unsent.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void RawClient::ShutdownSend() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool RawClient::AllAcknowledged() const {
  int unacknowledged = 0;
  return fd_ >= 0 && ::ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

bool RawClient::EndedByServer() const {
  pollfd p{fd_, POLLRDHUP, 0};
  // A zero timeout makes poll only sample the state; POLLHUP and POLLERR are reported even though
  // only POLLRDHUP is asked for.
  return fd_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string RawClient::ReadAll(std::chrono::milliseconds limit) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (fd_ >= 0) {
    // The time left is recomputed on each pass, so `limit` bounds the whole read, not each recv.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A zero return (orderly close) or an error marks the server as closed; a poll timeout leaves
    // the flag unchanged.
    if (n <= 0) {
      closedByServer_ = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace pd::testing
