// Resumable pushes on the real simulator (docs/resumable-uploads.md): an 8 MiB package whose
// push the cradle's removal cuts at about half goes on from the terminal's offset once the
// cradle is back; a push cut by a kill of the simulator goes on after its restart. Each ends
// with the exact bytes and one package question.
#include <future>
#include <random>
#include <sstream>

#include "sim_fixture.h"

namespace pd::testing {
namespace {

constexpr std::size_t kSize = 8 << 20;

// The last answer's status and one of its fields in `curl -i` output.
struct HttpAnswer {
  int status = 0;
  std::string text;
  std::string Field(const std::string& name) const {
    std::string found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("HTTP/", 0) == 0) found.clear();
      if (line.size() > name.size() + 1 && line[name.size()] == ':' &&
          strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
        found = line.substr(name.size() + 2);
      }
    }
    return found;
  }
};

HttpAnswer Curl(std::vector<std::string> target, const std::string& path,
                std::vector<std::string> args, const char* rate = nullptr) {
  target.back() += path.substr(1);
  std::vector<std::string> argv{"curl", "-sS", "-i", "--max-time", "60"};
  if (rate) argv.insert(argv.end(), {"--limit-rate", rate});
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), target.begin(), target.end());
  const ProcessResult r = RunProcess(argv, milliseconds(70000));
  HttpAnswer a;
  a.text = r.out;
  const std::size_t last = r.out.rfind("HTTP/1.1 ");
  if (last != std::string::npos) a.status = std::atoi(r.out.c_str() + last + 9);
  return a;
}

std::vector<std::string> Part(std::uint64_t offset, bool complete, const std::string& file) {
  return {"-X", "PATCH", "-H", "Content-Type: application/partial-upload",
          "-H", "Upload-Offset: " + std::to_string(offset),
          "-H", std::string("Upload-Complete: ") + (complete ? "?1" : "?0"),
          "--data-binary", "@" + file};
}

class SimResume : public SimTest {
 protected:
  std::string bytes_;
  std::filesystem::path Random(const std::string& name) {
    std::mt19937_64 rng(7);
    bytes_.resize(kSize);
    for (auto& c : bytes_) c = static_cast<char>(rng());
    const auto path = root_.path() / "host" / name;
    WriteFile(path, bytes_);
    return path;
  }
  std::filesystem::path Tail(std::uint64_t from) {
    const auto path = root_.path() / "host" / "tail";
    WriteFile(path, bytes_.substr(from));
    return path;
  }
  // Waits until the transfer in progress has brought at least `bytes`.
  std::string Create(SimProcess& sim, int route, const std::string& name) {
    const HttpAnswer created = Curl(Target(sim, route), "/" + name,
                                    {"-X", "POST", "-H", "Upload-Complete: ?0", "-H",
                                     "Upload-Length: " + std::to_string(kSize), "--data-binary", ""});
    EXPECT_EQ(created.status, 201) << created.text;
    return created.Field("Location");
  }
};

TEST_F(SimResume, AnUndockAtHalfThePushResumesFromTheTerminalsOffset) {
  const LanguageTexts& t = English();
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const auto file = Random("TA_Package5.pkx");
  const std::string upload = Create(*sim, 0, "TA_Package5.pkx");
  ASSERT_EQ(upload.rfind("/.uploads/", 0), 0u);

  auto push = std::async(std::launch::async, [&, usb = Target(*sim, 0)] {
    return Curl(usb, upload, Part(0, true, file.string()), "3M");
  });
  ASSERT_TRUE(AwaitArriving(*sim, kSize / 2)) << sim->Transcript();
  sim->Must("env undock");
  const HttpAnswer cut = push.get();
  EXPECT_NE(cut.status, 201) << cut.text;
  EXPECT_FALSE(std::filesystem::exists(receive() / "TA_Package5.pkx")) << "nothing half-stored";
  EXPECT_EQ(sim->Must("wait box 10000")["box"].value("text", ""), t.failed);
  sim->Must("answer ok");
  sim->Must("wait idle 10000");

  sim->Must("env dock");
  sim->Must("tap 1005");
  sim->Must("wait listening 10000");
  const HttpAnswer head = Curl(Target(*sim, 0), upload, {"-I"});
  ASSERT_EQ(head.status, 204) << head.text;
  const std::uint64_t offset = std::stoull(head.Field("Upload-Offset"));
  EXPECT_GE(offset, kSize / 2 - (1 << 20)) << "what arrived before the undock is kept";
  EXPECT_LT(offset, kSize);
  EXPECT_EQ(head.Field("Upload-Complete"), "?0");

  const HttpAnswer rest = Curl(Target(*sim, 0), upload, Part(offset, true, Tail(offset).string()));
  EXPECT_EQ(rest.status, 201) << rest.text;
  EXPECT_EQ(sim->Must("wait box 10000")["box"].value("text", ""), t.question);
  EXPECT_EQ(ReadFile(receive() / "TA_Package5.pkx"), bytes_);
  sim->Must("answer no");
  Quit(*sim);
}

TEST_F(SimResume, APushCutByAKillOfTheSimulatorResumesAfterTheRestart) {
  const LanguageTexts& t = English();
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const auto file = Random("TA_Package6.pkx");
  const std::string upload = Create(*sim, 0, "TA_Package6.pkx");
  auto push = std::async(std::launch::async, [&, usb = Target(*sim, 0)] {
    return Curl(usb, upload, Part(0, true, file.string()), "3M");
  });
  // Past the first 4 MiB, which the terminal fsyncs and records before it reads on.
  ASSERT_TRUE(AwaitArriving(*sim, 5 << 20)) << sim->Transcript();
  sim.reset();  // SIGKILL mid-body
  push.get();

  sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  const HttpAnswer head = Curl(Target(*sim, 0), upload, {"-I"});
  ASSERT_EQ(head.status, 204) << head.text;
  const std::uint64_t offset = std::stoull(head.Field("Upload-Offset"));
  EXPECT_GE(offset, 4u << 20);
  EXPECT_LT(offset, kSize);
  // Only bytes that were on disk count: the kept file is exactly as long as the offset.
  const auto kept = root() / ".incoming" / "uploads" / (upload.substr(10) + ".data");
  EXPECT_EQ(std::filesystem::file_size(kept), offset);
  EXPECT_FALSE(std::filesystem::exists(receive() / "TA_Package6.pkx"));

  const HttpAnswer rest = Curl(Target(*sim, 0), upload, Part(offset, true, Tail(offset).string()));
  EXPECT_EQ(rest.status, 201) << rest.text;
  EXPECT_EQ(sim->Must("wait box 10000")["box"].value("text", ""), t.question);
  EXPECT_EQ(ReadFile(receive() / "TA_Package6.pkx"), bytes_);
  sim->Must("answer no");
  Quit(*sim);
}

}  // namespace
}  // namespace pd::testing
