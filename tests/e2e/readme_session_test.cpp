// The README's headless session, run as it stands there: its command line, its commands, the
// curl push, and every answer and event it shows, so the README cannot drift from the
// simulator. Values that differ from run to run (times waited, window handles) are not
// compared; the folder $T that the README makes with mktemp is the test's own terminal root.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace pd::testing {
namespace {

constexpr const char* kReadmeRoot = "$T";
constexpr const char* kReadmeMakesRoot = "$ T=$(mktemp -d)";

struct Session {
  std::vector<std::string> commandLine;  // after "parceldock-sim"
  struct Step {
    std::string command;           // "> ..." (empty for the first lines)
    std::string shell;             // "$ curl ..." run after the command's answer
    std::vector<json> lines;       // what follows it
  };
  std::vector<Step> steps;
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The code block of the README that holds the "ready" line, read into steps.
Session ReadSession(const std::string& root) {
  std::ifstream in(std::string(PD_SOURCE_DIR) + "/README.md");
  std::vector<std::string> block, current;
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      if (inBlock && block.empty()) {
        for (const auto& l : current) {
          if (l.find("{\"event\":\"ready\"") != std::string::npos) block = current;
        }
      }
      inBlock = !inBlock;
      current.clear();
      continue;
    }
    if (inBlock) current.push_back(Replace(line, kReadmeRoot, root));
  }
  Session s;
  s.steps.emplace_back();
  for (const std::string& line : block) {
    const auto text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (text == kReadmeMakesRoot) {
      continue;  // the test's root stands for it
    } else if (text.rfind("$ parceldock-sim ", 0) == 0) {
      std::istringstream words(text.substr(17));
      for (std::string w; words >> w;) s.commandLine.push_back(w);
    } else if (text.rfind("$ ", 0) == 0) {
      s.steps.back().shell = text.substr(2);
    } else if (text.rfind("> ", 0) == 0) {
      s.steps.push_back({text.substr(2), "", {}});
    } else if (!text.empty()) {
      s.steps.back().lines.push_back(json::parse(text));
    }
  }
  return s;
}

// Whether `actual` has the shape and the values of `expected`, apart from the values that
// change from run to run; a host may add its own keys to the terminal's description.
bool Matches(const json& expected, const json& actual, std::string* why,
             const std::string& at = "") {
  static const std::set<std::string> kVolatile = {"waited", "hwnd"};
  static const std::set<std::string> kHostKeys = {"host", "display", "winePrefix"};
  if (expected.is_object()) {
    if (!actual.is_object()) {
      *why = at + ": not an object";
      return false;
    }
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) {
        *why = at + "/" + key + ": missing";
        return false;
      }
      if (kVolatile.count(key) != 0) continue;
      if (!Matches(value, actual[key], why, at + "/" + key)) return false;
    }
    for (const auto& [key, value] : actual.items()) {
      if (!expected.contains(key) && kHostKeys.count(key) == 0) {
        *why = at + "/" + key + ": not in the README";
        return false;
      }
    }
    return true;
  }
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) {
      *why = at + ": " + actual.dump() + " instead of " + expected.dump();
      return false;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!Matches(expected[i], actual[i], why, at + "/" + std::to_string(i))) return false;
    }
    return true;
  }
  if (expected != actual) {
    *why = at + ": " + actual.dump() + " instead of " + expected.dump();
    return false;
  }
  return true;
}

class ReadmeSession : public SimTest {};

TEST_F(ReadmeSession, RunsAsTheReadmeShowsIt) {
  const std::string rootText = root().string();
  const Session session = ReadSession(rootText);
  ASSERT_FALSE(session.commandLine.empty()) << "the README's session states no command line";
  ASSERT_GE(session.steps.size(), 2u);

  std::vector<std::string> args = session.commandLine;
  for (const auto& a : HostArguments()) args.push_back(a);
  SimProcess sim(PD_SIM_BINARY, args);
  const TempFolder work;
  // The package the README's curl pushes.
  WriteFile(work.path() / "TA_Package1.pkx", std::string(4096, 'p'));

  std::vector<json> expectedEvents;
  std::string why;
  for (const auto& step : session.steps) {
    json answer;
    if (step.command.empty()) {
      const json ready = sim.AwaitReady();
      ASSERT_FALSE(ready.is_null()) << sim.Stderr();
      ASSERT_FALSE(step.lines.empty());
      EXPECT_TRUE(Matches(step.lines.front(), ready, &why)) << "ready" << why;
    } else {
      answer = sim.Send(step.command);
      ASSERT_FALSE(answer.is_null()) << step.command << "\n" << sim.Transcript();
    }
    bool answered = step.command.empty();
    for (const json& line : step.lines) {
      if (line.contains("event")) {
        if (line["event"] != "ready") expectedEvents.push_back(line);
        continue;
      }
      EXPECT_FALSE(answered) << step.command << ": the README shows two answers";
      answered = true;
      EXPECT_TRUE(Matches(line, answer, &why))
          << "> " << step.command << "\n" << answer.dump() << "\n" << why;
    }
    if (!step.shell.empty()) {
      const ProcessResult curl =
          RunProcess({"sh", "-c", "cd '" + work.path().string() + "' && " + step.shell},
                     milliseconds(20000));
      EXPECT_EQ(curl.status, 0) << step.shell << "\n" << curl.err;
    }
  }
  // Every event the README shows has come, in the shape it shows.
  for (const json& expected : expectedEvents) {
    bool seen = false;
    std::string last;
    for (const json& event : sim.Events()) {
      if (event["event"] == expected["event"] && Matches(expected, event, &why)) seen = true;
      if (event["event"] == expected["event"]) last = why;
    }
    EXPECT_TRUE(seen) << expected.dump() << "\n" << last << "\n" << sim.Transcript();
  }
  EXPECT_EQ(sim.Finish(), 0);
}

// The README's section on the headless protocol.
std::string ProtocolSection() {
  std::ifstream in(std::string(PD_SOURCE_DIR) + "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const auto start = text.find("## Headless protocol");
  const auto end = text.find("\n## ", start + 1);
  return start == std::string::npos ? std::string() : text.substr(start, end - start);
}

// Every key of an object, at any depth.
void CollectKeys(const json& j, std::set<std::string>* keys) {
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      keys->insert(key);
      CollectKeys(value, keys);
    }
  } else if (j.is_array()) {
    for (const auto& v : j) CollectKeys(v, keys);
  }
}

// A session that meets every answer and most events; each field any of them holds is named
// (in backquotes) in the README's protocol section.
TEST_F(ReadmeSession, EveryFieldOfEveryAnswerIsListed) {
  const std::string readme = ProtocolSection();
  ASSERT_FALSE(readme.empty());
  auto sim = Start({});  // with --lan-port 0 and --wlan-port 0
  std::set<std::string> keys;
  auto send = [&](const std::string& line) {
    const json answer = sim->Send(line);
    EXPECT_FALSE(answer.is_null()) << line << "\n" << sim->Transcript();
    CollectKeys(answer, &keys);
    return answer;
  };
  send("wait listening 20000");
  send("wait text 1009 \"no such text\" 0");
  for (const char* line : {"device", "screen", "files", "calls 3", "render", "press f1",
                           "wait checked 1005 1 0", "wait enabled 1004 1 0",
                           "wait window \"no such window\" 0", "wait file none.txt 0",
                           "wait nofile none.txt 0", "wait exit 0", "wait maintenance 0",
                           "wait idle 0", "wait nobox 0", "tap 1004 x", "down f1", "up f1",
                           "wait sleep 1", "env plug"}) {
    send(line);
  }
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package1.pkx")), 201);
  send("wait box 20000");
  send("answer no");
  send("start");
  send("{\"cmd\":\"quit\"}");
  for (const json& event : sim->Events()) CollectKeys(event, &keys);
  for (const std::string& key : keys) {
    EXPECT_NE(readme.find("`" + key + "`"), std::string::npos)
        << "the README's headless protocol does not name the field " << key;
  }
  // The JSON form of quit ended the session as the plain one does.
  EXPECT_EQ(sim->Finish(), 0);
}

}  // namespace
}  // namespace pd::testing
