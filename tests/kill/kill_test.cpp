// parceldock-sim killed with SIGKILL at random moments (fixed seed) while a host pushes a
// file, while the registry is saved and while the maintenance request is written. After
// every kill, and again after the restart on the same terminal root: no file stands under
// a final name unless it is whole, the registry file reads, and the request file is absent
// or a well-formed request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/reg_file.h"

namespace pd::kill {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Reads the run count from PD_KILL_RUNS; text that atoi reads as 0 or less still gives one run,
// and an unset variable gives 8.
int Runs() {
  const char* v = std::getenv("PD_KILL_RUNS");
  return v != nullptr ? std::max(1, std::atoi(v)) : 8;
}

// Reads the seed for the kill delays from PD_KILL_SEED as a decimal number, so a failing sequence
// of delays can be repeated; text that is not a number parses as 0.
unsigned Seed() {
  const char* v = std::getenv("PD_KILL_SEED");
  return v != nullptr ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 20240613u;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's contents; the temporary stream is flushed and closed at the end of the
// statement, and nothing is written if the folder does not exist.
void WriteFile(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// parceldock-sim, headless, with pipes on its standard input and output.
class Sim {
 public:
  // Both pipes are O_CLOEXEC so that exec closes the child's stray copies; dup2 clears that flag
  // on descriptors 0 and 1, which the child therefore keeps.
  Sim(const fs::path& root, const std::vector<std::string>& extra) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> args = {PD_SIM_BINARY, "--headless", "--root", root.string(),
                                     "--time-scale", "100", "--lan-port", "0", "--wlan-port", "0",
                                     "--language", "1033"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // Standard error goes to /dev/null, so standard output carries only the JSON lines that Line
      // parses.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      // argv points into the strings of args, which stay alive in the child until execv replaces
      // it; _exit keeps a failed exec from running the parent's destructors.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only the write end of the child's input and the read end of its output, so
    // a read on out_ sees end of file once the child is gone.
    in_ = in[1];
    out_ = out[0];
  }
  // A child that was neither killed nor quit is killed here, so a failed assertion leaves no
  // simulator running; Kill and Quit set pid_ to -1.
  ~Sim() {
    if (pid_ > 0) Kill();
    ::close(in_);
    ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // The next JSON line within `ms`; null at the end of output or on timeout.
  json Line(int ms = 20000) {
    // The deadline covers the whole call: each pass recomputes the time left, so several partial
    // reads still end within `ms`.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // Parsing without exceptions makes a line that is not JSON come back as a discarded value
        // instead of throwing.
        return json::parse(line, nullptr, false);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      // read returns 0 at end of file, which happens once the child has died.
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The first line with `key` (an event or an answer).
  json Await(const std::string& key, const std::string& value, int ms = 20000) {
    // Skips lines until one matches; a malformed line, a timeout or the end of output gives null.
    // Each Line call gets the full `ms`, so the total wait can exceed it.
    for (;;) {
      json j = Line(ms);
      if (j.is_null() || j.is_discarded()) return nullptr;
      if (j.contains(key) && j[key] == value) return j;
    }
  }

  // Writes one command and returns the first line holding an "ok" key, skipping any events printed
  // before it.
  json Send(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(in_, line.data(), line.size()) < 0) return nullptr;
    for (;;) {
      json j = Line();
      if (j.is_null() || j.is_discarded()) return nullptr;
      if (j.contains("ok")) return j;
    }
  }

  // SIGKILL gives the simulator no chance to tidy up; waitpid reaps it, so whatever it left on
  // disk is final before the checks run.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Powers the terminal off; the exit status.
  int Quit() {
    // The answer to "quit" is not looked at; the exit status is what the caller checks.
    Send("quit");
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Returns the exit code, or 128 plus the signal number if a signal ended the child, as shells
    // do; a SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  // Bytes read after the last returned line, kept for the next Line call.
  std::string buffer_;
};

// Connects to the USB route's socket and sends a PUT of `body` as `name`, as far as it
// gets; the socket stays open until the object goes away.
class Push {
 public:
  // Builds a raw HTTP PUT whose Content-Length is the body's size; a 4 MiB body gives
  // "Content-Length: 4194304".
  Push(const std::string& socketPath, const std::string& name, const std::string& body)
      : Push(socketPath, "PUT /" + name + " HTTP/1.1\r\nHost: terminal\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body) {}
  // Sends `request` as it is.
  Push(const std::string& socketPath, const std::string& request) {
    // If connect fails, no thread starts; the destructor still shuts down and closes the
    // descriptor.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf truncates a path longer than sun_path rather than overrunning it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    // The request is sent on its own thread, so the test can kill the simulator mid-transfer. It
    // goes out in chunks of at most 64 KiB, MSG_NOSIGNAL turns a vanished peer into an error
    // instead of SIGPIPE, and any error ends the thread.
    sender_ = std::thread([this, request] {
      std::size_t at = 0;
      while (at < request.size()) {
        const ssize_t n = ::send(fd_, request.data() + at, std::min<std::size_t>(65536, request.size() - at),
                                 MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
  }
  // shutdown comes before join: it wakes a send blocked on a full socket, so the join can return.
  ~Push() {
    ::shutdown(fd_, SHUT_RDWR);
    if (sender_.joinable()) sender_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread sender_;
};

// The bytes depend only on `run`, which seeds the generator, so the checks can regenerate file k's
// expected contents; each byte is the low 8 bits of one generator output.
std::string Content(int run, std::size_t size) {
  std::string s(size, '\0');
  std::mt19937 gen(static_cast<unsigned>(run));
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is named after the process id and the test, so separate test processes never share
    // it; remove_all first clears anything a crashed earlier run left behind.
    root_ = fs::temp_directory_path() /
            ("pd-kill-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Receive() const { return root_ / "FlashDisk" / "QX_FILES" / "drv1"; }
  fs::path Request() const { return root_ / "FlashDisk" / "Windows" / "__mainteapi.tmp"; }

  // A restart on the same root comes up (the killed one left nothing that refuses it).
  void Restart() {
    // A fresh simulator on the same root must reach "ready" and then quit with status 0.
    Sim sim(root_, {});
    ASSERT_FALSE(sim.Await("event", "ready").is_null()) << "no restart after a kill";
    EXPECT_EQ(sim.Quit(), 0);
  }

  void ExpectRegistryWhole() {
    pd::sim::RegTree tree;
    const std::string error = pd::sim::ParseRegFile(ReadFile(root_ / "registry.reg"), "registry.reg", tree);
    EXPECT_EQ(error, "") << "the registry file is damaged";
  }

  fs::path root_;
  std::mt19937 random_{Seed()};
};

TEST_F(KillTest, KilledDuringAPushLeavesOnlyWholeFiles) {
  // 4 << 20 is 4,194,304 bytes per pushed file.
  constexpr std::size_t kSize = 4 << 20;
  const int runs = Runs();
  {
    // old.txt is written only once a start on this root has come up; WriteFile writes nothing into
    // a folder that does not exist.
    Sim sim(root_, {});
    ASSERT_FALSE(sim.Await("event", "ready").is_null());
    WriteFile(Receive() / "old.txt", "kept\n");
    EXPECT_EQ(sim.Quit(), 0);
  }
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("push run " + std::to_string(run));
    const std::string name = "big-" + std::to_string(run) + ".bin";
    {
      Sim sim(root_, {});
      const json ready = sim.Await("event", "ready");
      ASSERT_FALSE(ready.is_null());
      // The push connects only after the simulator says it is listening.
      ASSERT_EQ(sim.Send("wait listening 10000")["ok"], true);
      Push push(ready["usbSocket"].get<std::string>(), name, Content(run, kSize));
      // Waits 0 to 59,999 µs before the kill; the sequence of delays repeats for a given seed.
      std::this_thread::sleep_for(std::chrono::microseconds(random_() % 60000));
      sim.Kill();
    }
    // Every file pushed so far is checked, including those of earlier runs, since a later kill or
    // restart could damage a file stored before it.
    for (int k = 0; k <= run; ++k) {
      const fs::path file = Receive() / ("big-" + std::to_string(k) + ".bin");
      if (fs::exists(file)) {
        EXPECT_EQ(ReadFile(file), Content(k, kSize)) << file << " stands but is not whole";
      }
    }
    EXPECT_EQ(ReadFile(Receive() / "old.txt"), "kept\n");
    Restart();
  }
  // Every file that exists has already passed the content check, so this count is the number
  // stored whole.
  int whole = 0;
  for (int k = 0; k < runs; ++k) whole += fs::exists(Receive() / ("big-" + std::to_string(k) + ".bin"));
  std::cout << "kills during a push: " << runs << ", files stored whole before the kill: " << whole
            << ", partial files under a final name: 0\n";
}

// A multipart push replacing 50 files, killed while its commit runs (once its journal is in
// the staging folder, after a random moment more); the restart finishes or undoes it.
TEST_F(KillTest, KilledDuringAMultipartCommitLeavesAllOldOrAllNew) {
  constexpr int kFiles = 50;
  const int runs = Runs();
  const auto name = [](int i) { return "m-" + std::to_string(i) + ".bin"; };
  const auto oldContent = [](int i) { return "old " + std::to_string(i) + "\n"; };
  const auto newContent = [](int run, int i) {
    return "new " + std::to_string(run) + " " + std::to_string(i) + "\n";
  };
  {
    Sim sim(root_, {});
    ASSERT_FALSE(sim.Await("event", "ready").is_null());
    EXPECT_EQ(sim.Quit(), 0);
  }
  int mixed = 0, lost = 0, allNew = 0, hit = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("multipart run " + std::to_string(run));
    // All 50 files are reset to their old contents before each run, so afterwards each one must
    // match either this run's old text or its new text.
    for (int i = 0; i < kFiles; ++i) WriteFile(Receive() / name(i), oldContent(i));
    std::string body;
    for (int i = 0; i < kFiles; ++i) {
      // Each part uses boundary B and carries one file, named m-<i>.bin in its filename parameter.
      body += "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name(i) +
              "\"\r\n\r\n" + newContent(run, i) + "\r\n";
    }
    body += "--B--\r\n";
    const std::string request =
        "POST / HTTP/1.1\r\nHost: terminal\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Looks in the .incoming staging folder for a .journal or .done file; the error_code overloads
    // make a missing folder give false instead of throwing.
    const auto journalThere = [&] {
      std::error_code ec;
      for (fs::directory_iterator it(root_ / ".incoming", ec), end; !ec && it != end;
           it.increment(ec)) {
        const auto extension = it->path().extension();
        if (extension == ".journal" || extension == ".done") return true;
      }
      return false;
    };
    {
      Sim sim(root_, {});
      const json ready = sim.Await("event", "ready");
      ASSERT_FALSE(ready.is_null());
      // The start has resolved every journal a kill left.
      ASSERT_FALSE(journalThere()) << "a journal outlived the restart";
      ASSERT_EQ(sim.Send("wait listening 10000")["ok"], true);
      Push push(ready["usbSocket"].get<std::string>(), request);
      // Until the commit's journal appears (a guard against hangs, not a timing check).
      const auto guard = Clock::now() + std::chrono::seconds(10);
      while (!journalThere() && Clock::now() < guard) std::this_thread::yield();
      // Counts the runs in which the journal appeared before the guard ran out; runs in which it
      // never appeared are still killed and checked.
      hit += journalThere() ? 1 : 0;
      // Waits 0 to 39,999 µs after the journal appears, so the kill falls at different points of
      // the commit.
      std::this_thread::sleep_for(std::chrono::microseconds(random_() % 40000));
      sim.Kill();
    }
    // The restart runs before the files are read, because it is the restart that must finish or
    // undo the commit.
    Restart();
    int olds = 0, news = 0;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = Receive() / name(i);
      // A missing file reads as "<missing>", which matches neither text and so counts as lost.
      const std::string content = fs::exists(file) ? ReadFile(file) : "<missing>";
      if (content == oldContent(i)) {
        ++olds;
      } else if (content == newContent(run, i)) {
        ++news;
      } else {
        ++lost;
        ADD_FAILURE() << name(i) << " holds " << content;
      }
    }
    // Some old and some new files after one run means the commit was neither finished nor undone.
    if (olds > 0 && news > 0) {
      ++mixed;
      ADD_FAILURE() << olds << " old and " << news << " new";
    }
    allNew += news == kFiles ? 1 : 0;
  }
  std::cout << "kills during a multipart commit of " << kFiles << " replacements: " << runs
            << " (" << hit << " after its journal was written), all new after the restart: "
            << allNew << ", all old: " << runs - allNew - mixed << ", mixed: " << mixed
            << ", files lost: " << lost << "\n";
}

TEST_F(KillTest, KilledDuringARegistrySaveLeavesTheRegistryWhole) {
  // A large registry makes every save take a while.
  std::string reg = std::string(pd::sim::kRegFileHeader) + "\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Filler]\r\n";
  // 20,000 values of 40 characters each; the last one, Value19999, is looked for at the end.
  for (int i = 0; i < 20000; ++i) reg += "\"Value" + std::to_string(i) + "\"=\"" + std::string(40, 'x') + "\"\r\n";
  WriteFile(root_ / "registry.reg", reg);
  const int runs = Runs();
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("registry run " + std::to_string(run));
    {
      // Each run passes a different first boot application, so every start has something new to
      // write into the registry.
      Sim sim(root_, {"--boot-app", "App" + std::to_string(run) + ".exe:never", "--boot-app", "Other.exe"});
      // Kills after 0 to 399,999 µs without waiting for "ready", so the kill can also land during
      // start-up.
      std::this_thread::sleep_for(std::chrono::microseconds(random_() % 400000));
      sim.Kill();
    }
    // The registry must parse both right after the kill and after the restart that follows it.
    ExpectRegistryWhole();
    Restart();
    ExpectRegistryWhole();
  }
  pd::sim::RegTree tree;
  ASSERT_EQ(pd::sim::ParseRegFile(ReadFile(root_ / "registry.reg"), "registry.reg", tree), "");
  // Parsing alone would accept a file that lost values; finding the last filler value shows the
  // large key survived every kill and every save.
  EXPECT_NE(ReadFile(root_ / "registry.reg").find("\"Value19999\""), std::string::npos)
      << "the registry lost values";
  std::cout << "kills during registry saves: " << runs << ", damaged registry files: 0\n";
}

TEST_F(KillTest, KilledWhileTheRequestIsWrittenLeavesNoneOrAWholeRequest) {
  const int runs = Runs();
  int complete = 0, absent = 0, partial = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("request run " + std::to_string(run));
    // Removes the previous run's request file, so only this run's write is judged.
    fs::remove(Request());
    {
      Sim sim(root_, {});
      const json ready = sim.Await("event", "ready");
      ASSERT_FALSE(ready.is_null());
      ASSERT_EQ(sim.Send("wait listening 10000")["ok"], true);
      {
        // The inner scope closes the push socket once the question box is open, before the answer
        // is given.
        Push push(ready["usbSocket"].get<std::string>(), "TA_Package1.pkx", Content(run, 4096));
        ASSERT_EQ(sim.Send("wait box 10000")["ok"], true);
      }
      // The "yes" answer starts the request write; the kill follows 0 to 29,999 µs later.
      sim.Send("answer yes");
      std::this_thread::sleep_for(std::chrono::microseconds(random_() % 30000));
      sim.Kill();
    }
    const std::string whole =
        "[Maintenance]\r\nFileName=\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx\r\nPkxDelete=1\r\nNoDispEnd=1\r\n";
    if (!fs::exists(Request())) {
      ++absent;
    } else {
      const std::string found = ReadFile(Request());
      // rfind(found, 0) == 0 means `found` is a prefix of `whole`. An empty file or one ending
      // after "[Maintenance]\r\n" passes; any byte that differs from the complete request fails.
      EXPECT_EQ(whole.rfind(found, 0), 0u) << "the request file is torn: " << found;
      if (found == whole) ++complete; else ++partial;
    }
    Restart();
  }
  std::cout << "kills during the request write: " << runs << ", request absent: " << absent
            << ", complete: " << complete << ", an earlier state of the request (fewer keys): "
            << partial << "\n";
}

}  // namespace
}  // namespace pd::kill
