// parceldock-push: pushes files from the host to one Parcel Dock terminal or a fleet of them,
// waiting for each terminal's listen, going on after interruptions and checking what was
// stored. See the README's "Staging from the host".
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "push/curl_transport.h"
#include "push/fleet.h"
#include "push/log_fetch.h"
#include "push/progress_board.h"
#include "push/report.h"
#include "push/target.h"

namespace {

using namespace pd::push;

// Targets from a file: one a line; blank lines and lines starting with '#' are skipped.
bool ReadTargetsFile(const std::string& path, std::vector<std::string>* out) {
  std::ifstream in(path);
  // An unreadable file makes main stop with status 2. Targets read here are appended to `out`,
  // after any given with --to.
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Trailing CR, spaces and tabs are stripped first so CRLF files work, and leading blanks are
    // skipped through `start`. For example, "  # lab" is skipped and " unix:/s " yields "unix:/s".
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    out->push_back(line.substr(start));
  }
  return true;
}

// Redraws the progress lines on standard error while the push runs.
class ProgressDrawer {
 public:
  // thread_ is declared last, so board_, mutex_, wake_ and stop_ are all initialised before the
  // thread starts running Loop.
  explicit ProgressDrawer(ProgressBoard& board) : board_(board), thread_([this] { Loop(); }) {}
  // Setting stop_ under the lock and notifying lets the loop quit without waiting out its 200 ms.
  // After the join, one last Redraw shows every row's final state.
  ~ProgressDrawer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::fputs(board_.Redraw().c_str(), stderr);
  }

 private:
  void Loop() {
    // The lock is held while drawing and released only inside the wait, so the destructor's stop_
    // cannot slip in between the check and the wait and be missed.
    std::unique_lock lock(mutex_);
    while (!stop_) {
      std::fputs(board_.Redraw().c_str(), stderr);
      wake_.wait_for(lock, std::chrono::milliseconds(200));
    }
  }
  ProgressBoard& board_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Pushes files to Parcel Dock terminals on standby, one or many.\n"
      "Waits for each terminal's listen, goes on after an interruption from where the terminal\n"
      "got to, sends a sha-256 Repr-Digest and checks every stored name with HEAD.\n"
      "A TARGET is http://HOST:PORT/ (LAN, wireless LAN) or unix:PATH (the USB route's\n"
      "socket), either optionally followed by folder/.\n"
      "Exit status: 0 when every target has every file, 1 when one does not, 2 on bad usage.",
      "parceldock-push"};
  std::vector<std::string> paths;
  std::vector<std::string> to;
  std::string targetsFile;
  std::string logTarget;
  // hardware_concurrency may return 0, hence the floor of 1.
  int parallel = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  double timeout = 120;
  bool replace = false;
  bool ifAbsent = false;
  bool together = false;
  bool json = false;
  bool quiet = false;
  std::uint64_t limitRate = 0;
  app.add_option("FILE", paths, "files to push; each is stored under its own file name");
  app.add_option("--to", to, "a terminal to push to (repeat, or give several)")->expected(1, -1);
  app.add_option("--targets", targetsFile, "a file of targets, one a line ('#' starts a comment)");
  app.add_option("--parallel", parallel, "targets pushed at once (default: the core count)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--timeout", timeout,
                 "seconds a target may go without progress (waiting for a listen, refused, "
                 "interrupted) before it fails (default 120)")
      ->check(CLI::PositiveNumber);
  auto* replaceFlag =
      app.add_flag("--replace", replace, "replace a file of the same name on the terminal");
  app.add_flag("--if-absent", ifAbsent,
               "push a file only where its name is absent (If-None-Match: *); a name already "
               "there is kept and counts as done. Without either flag a name already there "
               "fails the target.")
      ->excludes(replaceFlag);
  app.add_flag("--together", together,
               "push all files as one transfer: the terminal stores all of them or none");
  app.add_flag("--json", json, "print one JSON object per target instead of the table");
  app.add_flag("-q,--quiet", quiet, "no progress lines");
  app.add_option("--limit-rate", limitRate,
                 "send each target at most this many bytes a second (default: no limit)");
  app.add_option("--log", logTarget,
                 "print the transfer log of the terminal TARGET (one JSON line per transfer's "
                 "start, resume and end and per update-service request) and end");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse error and returns 0 for --help; every other parse
    // failure becomes status 2, as the help text promises.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // Called before PushFleet starts any thread.
  InitCurl();
  // The same transport serves both --log and pushes; a transfer moving no byte for 30 seconds is
  // given up.
  CurlTransport transport(30, limitRate);

  // With --log, FILE, --to and --targets are ignored and only that one target is read, waiting for
  // a listen up to --timeout.
  if (!logTarget.empty()) {
    const TargetParse parsed = ParseTarget(logTarget);
    if (!parsed.target) {
      std::cerr << "parceldock-push: " << parsed.error << "\n";
      return 2;
    }
    SteadyClock clock;
    std::string text, error;
    if (!FetchLog(*parsed.target, transport, clock, static_cast<std::int64_t>(timeout * 1000),
                  &text, &error)) {
      std::cerr << "parceldock-push: " << error << "\n";
      return 1;
    }
    std::cout << text;
    return 0;
  }
  // --targets adds to the --to list, so both can be given together.
  if (!targetsFile.empty() && !ReadTargetsFile(targetsFile, &to)) {
    std::cerr << "parceldock-push: cannot read " << targetsFile << "\n";
    return 2;
  }
  // Checked after the targets file is read, so a targets file alone satisfies the target side.
  if (paths.empty() || to.empty()) {
    std::cerr << "parceldock-push: give FILE... and --to TARGET... (--help says more)\n";
    return 2;
  }
  // One bad target stops the whole run before anything is sent.
  std::vector<Target> targets;
  for (const auto& t : to) {
    TargetParse parsed = ParseTarget(t);
    if (!parsed.target) {
      std::cerr << "parceldock-push: " << parsed.error << "\n";
      return 2;
    }
    targets.push_back(*parsed.target);
  }
  std::vector<HostFile> files;
  for (const auto& p : paths) {
    std::string error;
    HostFile f = ReadHostFile(p, &error);
    // Here an empty name is taken as ReadHostFile having failed, with the reason in `error`.
    if (f.name.empty()) {
      std::cerr << "parceldock-push: " << error << "\n";
      return 2;
    }
    // Each file is stored under its host file name, so two paths ending in the same name would
    // collide on the terminal; this is caught before any push.
    for (const auto& other : files) {
      if (other.name == f.name) {
        std::cerr << "parceldock-push: two files named " << f.name << "\n";
        return 2;
      }
    }
    files.push_back(std::move(f));
  }

  PushOptions options;
  // --replace and --if-absent exclude each other at parse time, so at most one is set; with
  // neither, the existing name is refused.
  options.existing = replace ? Existing::kReplace : ifAbsent ? Existing::kKeep : Existing::kRefuse;
  options.together = together;
  options.timeoutMs = static_cast<std::int64_t>(timeout * 1000);
  SteadyClock clock;

  std::vector<TargetResult> results;
  // Progress lines are drawn only when standard error is a terminal, so redirected output gets no
  // escape sequences.
  if (!quiet && ::isatty(STDERR_FILENO) != 0) {
    std::vector<std::string> names;
    for (const auto& t : targets) names.push_back(t.text);
    ProgressBoard board(names, clock);
    {
      ProgressDrawer drawer(board);
      results = PushFleet(targets, files, options, transport, clock, parallel,
                          [&board](std::size_t i, const TargetProgress& p) { board.Update(i, p); });
    }
  } else {
    results = PushFleet(targets, files, options, transport, clock, parallel);
  }
  if (json) {
    for (const auto& r : results) std::cout << ResultJson(r) << "\n";
  } else {
    std::cout << ResultTable(results, files.size());
  }
  // The status comes from the results alone: 1 if any target failed or there were none.
  return ExitStatus(results);
}
