// The README's "Staging from the host" session, run as it stands there: its parceldock-push
// commands against a simulator started as the README says, their output compared line by
// line (times and column widths aside), so the README cannot drift from the tool.
#include <fstream>
#include <regex>
#include <sstream>

#include "sim_fixture.h"

namespace pd::testing {
namespace {

constexpr const char* kReadmeRoot = "/tmp/t";

struct Command {
  std::string line;                 // after "$ "
  std::vector<std::string> output;  // the lines the README shows after it
};

// The code block that holds the session's first push.
std::vector<Command> ReadSession() {
  std::ifstream in(std::string(PD_SOURCE_DIR) + "/README.md");
  std::vector<std::string> block, current;
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      if (inBlock && block.empty() && !current.empty() &&
          current.front().rfind("$ parceldock-push notes.txt TA_Package1.pkx", 0) == 0) {
        block = current;
      }
      inBlock = !inBlock;
      current.clear();
      continue;
    }
    if (inBlock) current.push_back(line);
  }
  std::vector<Command> session;
  for (const auto& line : block) {
    if (line.rfind("$ ", 0) == 0) {
      session.push_back({line.substr(2), {}});
    } else if (!session.empty()) {
      session.back().output.push_back(line);
    }
  }
  return session;
}

// A line as compared: the root replaced, times masked, runs of blanks as one.
std::string Normal(std::string line, const std::string& root) {
  for (auto at = line.find(kReadmeRoot); at != std::string::npos;
       at = line.find(kReadmeRoot, at + root.size())) {
    line.replace(at, std::strlen(kReadmeRoot), root);
  }
  line = std::regex_replace(line, std::regex("[0-9]+\\.[0-9] s"), "T s");
  line = std::regex_replace(line, std::regex("\"seconds\":[0-9.e-]+"), "\"seconds\":T");
  return std::regex_replace(line, std::regex(" +"), " ");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ReadmeStaging : public SimTest {};

TEST_F(ReadmeStaging, RunsAsTheReadmeShowsIt) {
  const std::vector<Command> session = ReadSession();
  ASSERT_GE(session.size(), 4u) << "the README's staging session is missing";
  const std::string root = this->root().string();
  SimProcess sim(PD_SIM_BINARY, {"--headless", "--root", root, "--language", "1033",
                                 "--time-scale", "10", "--lan-port", "0", "--wlan-port", "0"});
  ASSERT_FALSE(sim.AwaitReady().is_null()) << sim.Stderr();
  sim.Must("wait listening 10000");
  const TempFolder work;
  WriteFile(work.path() / "TA_Package1.pkx", std::string(4096, 'p'));
  WriteFile(work.path() / "notes.txt", "hello from the host\n");
  const std::string pushDir = std::filesystem::path(PD_PUSH_BINARY).parent_path().string();

  int lastStatus = -1;
  bool firstPush = true;
  for (const auto& command : session) {
    SCOPED_TRACE(command.line);
    std::string output;
    if (command.line == "echo $?") {
      output = std::to_string(lastStatus) + "\n";
    } else {
      ASSERT_EQ(command.line.rfind("parceldock-push ", 0), 0u);
      if (!firstPush) {
        // The operator answers the package question No; standby goes on.
        if (sim.Send("wait box 2000").value("ok", false)) sim.Must("answer no");
        sim.Must("wait listening 10000");
      }
      firstPush = false;
      std::string line = command.line;
      for (auto at = line.find(kReadmeRoot); at != std::string::npos;
           at = line.find(kReadmeRoot, at + root.size())) {
        line.replace(at, std::strlen(kReadmeRoot), root);
      }
      const ProcessResult r =
          RunProcess({"/bin/sh", "-c", "cd '" + work.path().string() + "' && PATH='" + pushDir +
                                           "':\"$PATH\" " + line},
                     milliseconds(60000));
      ASSERT_TRUE(r.finished);
      lastStatus = r.status;
      output = r.out;
      EXPECT_EQ(r.err, "");
    }
    const auto actual = Lines(output);
    ASSERT_EQ(actual.size(), command.output.size()) << output;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(Normal(actual[i], root), Normal(command.output[i], root));
    }
  }
  sim.Must("quit", milliseconds(40000));
}

}  // namespace
}  // namespace pd::testing
