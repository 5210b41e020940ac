// A child process of parceldock-sim (Xvfb, wine and the programs it runs): started in a
// process group of its own with chosen environment additions and working folder, optionally
// with pipes on its standard input and output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pd::sim::frontend {

struct ChildSpec {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // added to (or replacing in) this environment
  std::filesystem::path cwd;               // empty: this process's
  bool pipeStdin = false;
  bool pipeStdout = false;
  // Where standard output (when not piped) and standard error go; empty: /dev/null.
  std::filesystem::path logFile;
  // A descriptor the child keeps open under the same number (e.g. Xvfb -displayfd).
  int inheritFd = -1;
};

class ChildProcess {
 public:
  // Starts the child; nullopt with `error` set when it cannot.
  static std::optional<ChildProcess> Start(const ChildSpec& spec, std::string* error);
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  // Whether it still runs (reaps it when it has ended).
  bool Running();
  // Waits for its end; the exit status (128 + signal), or nullopt after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Ends the child's whole process group (TERM, then KILL after `grace`) and reaps it.
  void Kill(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  void CloseStdin();
  std::optional<int> ExitStatus() const { return status_; }

 private:
  void Reset();
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end (at most `timeout`, then it is killed); its exit status, or
// nullopt when it could not start or was killed.
std::optional<int> RunToEnd(const ChildSpec& spec, std::chrono::milliseconds timeout,
                            std::string* error);

// Finds a program in PATH; empty when absent.
std::filesystem::path FindInPath(const std::string& name);

}  // namespace pd::sim::frontend
