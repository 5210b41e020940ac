// Drives a real parceldock-sim process: starts it headless with pipes, sends command lines,
// reads its JSON lines (answers and events) with time limits, and runs curl.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pd::testing {

using nlohmann::json;
using std::chrono::milliseconds;

// Output of a finished child process.
struct ProcessResult {
  bool finished = false;  // false: killed after the time limit
  int status = -1;        // exit status (128 + signal when killed by one)
  std::string out;
  std::string err;
};

// Runs `argv` to its end (at most `limit`), with standard input empty.
ProcessResult RunProcess(const std::vector<std::string>& argv, milliseconds limit);

// A fresh folder below the system's temporary folder, removed with everything in it when the
// object goes away.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class SimProcess {
 public:
  // Starts `binary` with `args`; nothing is read yet.
  SimProcess(const std::string& binary, const std::vector<std::string>& args);
  // Kills the process if it still runs.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Reads lines until the "ready" event; returns it (null json when the process ended or the
  // limit passed first).
  // A start of parceldock.exe under Wine on a loaded machine (the prefix copied, Wine's
  // services starting) has been seen to take over 20 s.
  json AwaitReady(milliseconds limit = milliseconds(60000));
  // Sends one command line and returns its answer (the next line with "ok"); events read on
  // the way are kept. A null json when no answer came within `limit`.
  json Send(const std::string& line, milliseconds limit = milliseconds(20000));
  // Sends and expects "ok": true; fails the current test otherwise. Returns the answer.
  json Must(const std::string& line, milliseconds limit = milliseconds(20000));
  // Waits for an event with "event" == name (also one already read); null json on timeout.
  json AwaitEvent(const std::string& name, milliseconds limit = milliseconds(20000));
  const std::vector<json>& Events() const { return events_; }

  // Closes its standard input and waits for the exit; the exit status, or nullopt when it
  // did not end within `limit` (it is then killed).
  std::optional<int> Finish(milliseconds limit = milliseconds(30000));
  const std::string& Stderr();
  // Every line read so far (for messages of failed tests).
  std::string Transcript() const;

 private:
  // Reads one line within the limit; false on end of output or timeout.
  bool ReadLine(std::string* line, std::chrono::steady_clock::time_point deadline);
  void DrainStderr();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buffer_;
  std::string stderr_;
  std::vector<json> events_;
  std::vector<std::string> transcript_;
  bool exited_ = false;
  int status_ = -1;
};

// curl pushing `file` to the terminal: "--unix-socket SOCK http://terminal/" for the USB route
// or "http://127.0.0.1:PORT/" for LAN and wireless LAN. Returns the HTTP status (0 when curl
// failed) and curl's output in `output`.
int CurlPush(const std::vector<std::string>& target, const std::filesystem::path& file,
             std::string* output = nullptr);

// Writes `bytes` to `path`, creating folders.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::optional<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace pd::testing
