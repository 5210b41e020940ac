// Hosts for the transfer service tests: the real curl binary, run as a child process, and a
// raw socket client that can send half a request and stall or hang up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pd::testing {

struct CurlResult {
  int exitCode = -1;  // curl's exit code (7 = could not connect, 28 = timed out)
  int httpCode = 0;   // 0 when no answer came
  std::string body;   // the answer's body
};

// Runs curl with `args` (plus -q -sS --noproxy '*' --max-time, and -w for the status).
class CurlProcess {
 public:
  explicit CurlProcess(const std::vector<std::string>& args, int maxTimeSeconds = 30);
  ~CurlProcess();
  CurlProcess(const CurlProcess&) = delete;
  CurlProcess& operator=(const CurlProcess&) = delete;
  CurlResult Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

CurlResult RunCurl(const std::vector<std::string>& args);

class RawClient {
 public:
  static RawClient Tcp(std::uint16_t port);
  static RawClient Unix(const std::filesystem::path& path);
  RawClient(RawClient&& other) noexcept;
  ~RawClient();

  bool Connected() const { return fd_ >= 0; }
  void Send(std::string_view bytes);
  // Closes the sending side only (the answer can still be read).
  void ShutdownSend();
  // TCP only: every byte sent has been acknowledged, i.e. it stands in the terminal's
  // receive queue, whether or not the terminal has read it.
  bool AllAcknowledged() const;
  // The server has closed its sending side (the answer, if any, can still be read).
  bool EndedByServer() const;
  // Reads until the server closes or `limit` passes.
  std::string ReadAll(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether ReadAll met the end of the connection.
  bool ClosedByServer() const { return closedByServer_; }
  void Close();

 private:
  explicit RawClient(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool closedByServer_ = false;
};

}  // namespace pd::testing
