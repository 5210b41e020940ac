// The side panel at the sizes a person's terminal window has: the keys, the curl command,
// the countdowns and why standby ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/panel_render.h"

namespace pd::sim::frontend {
namespace {

// Panel columns and rows beside the 240 x 320 screen (32 columns with its frame and a gap)
// in windows of 160x45, 80x24, 60x22 and 53x22 (the smallest with the panel).
struct PanelSize {
  int columns, rows;
};
constexpr PanelSize kSizes[] = {{127, 45}, {47, 24}, {27, 22}, {20, 22}};

const std::string kSocketCurl =
    "curl --unix-socket /home/op/.local/state/parceldock-sim/usb-cradle.sock -T FILE "
    "http://terminal/";

std::string Text(const CellGrid& g) {
  std::string all;
  for (const auto& line : g.Lines()) all += line + "\n";
  return all;
}

// The panel's words in reading order, lines joined by one blank (a wrapped text reads whole).
std::string Flat(const CellGrid& g) {
  std::string all;
  for (std::string line : g.Lines()) {
    line.erase(0, line.find_first_not_of(' '));
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) all += (all.empty() ? "" : " ") + line;
  }
  return all;
}

// The model of standby on the USB route, one push received, the last standby failed.
PanelModel Standby() {
  PanelModel m;
  m.programState = "running";
  m.transferServiceRunning = true;
  m.curlCommand = kSocketCurl;
  m.home = "/home/op";
  m.standby.phase = StandbyPhase::Listening;
  m.standby.route = 0;
  m.standby.now = "listen ends in 37 s";
  m.standby.lastPush = PushRecord{"readme.txt", 0, std::nullopt, "stored"};
  m.standby.lastEnd = StandbyEnd{true, 7, -262, std::nullopt, "no host pushed within the wait"};
  for (int i = 0; i < 12; ++i) m.lastCalls.push_back("qxUSBGetConnectStatus() x" + std::to_string(i));
  return m;
}

// Joins shell lines back into one command as a shell reads them.
std::string AsShellReadsIt(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, " \\") == 0) {
      out += line.substr(0, line.size() - 1);
    } else if (!line.empty() && line.back() == '\\') {
      out += line.substr(0, line.size() - 1);
    } else {
      out += line;
    }
  }
  return out;
}

TEST(RenderPanel, ALostLinkAndAShutRouteAreNotShownAsRefusedPushes) {
  const struct {
    const char* name;
    PushRecord push;
    std::vector<std::string> problems;
    const char* expected;
  } cases[] = {
      {"a push dropped with the link",
       PushRecord{"big.bin", -265, 503, "link lost (cradle undocked) while it arrived"}, {},
       "last push: big.bin: link lost (cradle undocked) while it arrived, result -265"},
      {"a refused push", PushRecord{"../x", -259, 403, "refused file name"}, {},
       "last push: ../x: refused, HTTP 403 (refused file name), result -259"},
      {"a route that cannot open", PushRecord{"readme.txt", 0, std::nullopt, "stored"},
       {"LAN route cannot open: port 50080 in use"},
       "LAN route cannot open: port 50080 in use last push: readme.txt: stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelModel m = Standby();
    m.standby.lastPush = c.push;
    m.problems = c.problems;
    const CellGrid g = RenderPanel(m, 80, 40);
    EXPECT_NE(Flat(g).find(c.expected), std::string::npos) << Text(g);
    EXPECT_EQ(Flat(g).find("refused") != std::string::npos, c.push.listenResult == -259)
        << Text(g);
  }
}

TEST(RenderPanel, QuitKeyCountdownAndWhyStandbyEndedAtEverySize) {
  for (const PanelSize& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    const CellGrid g = RenderPanel(Standby(), size.columns, size.rows);
    const std::string text = Text(g);
    // Every key line on the last rows, the quit key first.
    const auto lines = g.Lines();
    const std::vector<std::string> keys = KeyLines(size.columns);
    ASSERT_LT(keys.size(), lines.size());
    EXPECT_EQ(keys.front().rfind("F10/^Q quit", 0), 0u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(lines[lines.size() - keys.size() + i], keys[i]) << text;
    }
    std::string allKeys;
    for (const auto& k : keys) allKeys += k + "  ";
    for (const std::string& item : KeyItems()) {
      EXPECT_NE(allKeys.find(item), std::string::npos) << item;
    }
    const std::string flat = Flat(g);
    EXPECT_NE(flat.find("USB route: listen ends in 37 s"), std::string::npos) << text;
    EXPECT_NE(flat.find("last push: readme.txt: stored"), std::string::npos) << text;
    EXPECT_NE(flat.find("last end: \"Failed\": no host pushed within the wait"),
              std::string::npos)
        << text;
    // The curl command's lines read back as the command (the home folder as "~"); they
    // start in the first column, so a paste has no blank where a word goes on.
    std::vector<std::string> curlLines;
    bool inPush = false;
    for (const auto& line : lines) {
      if (line.rfind("Push a file", 0) == 0) {
        inPush = true;
        continue;
      }
      if (inPush && (line.find_first_not_of(' ') == std::string::npos || line == keys.front())) {
        break;
      }
      if (inPush) {
        EXPECT_NE(line.front(), ' ') << text;
        curlLines.push_back(line);
      }
    }
    EXPECT_EQ(AsShellReadsIt(curlLines),
              "curl --unix-socket ~/.local/state/parceldock-sim/usb-cradle.sock -T FILE "
              "http://terminal/")
        << text;
  }
}

TEST(ShellLines, BreaksAtBlanksOrAfterASlashAndFitsTheWidth) {
  const struct {
    std::string command;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"curl -T FILE http://127.0.0.1:50080/", 60, {"curl -T FILE http://127.0.0.1:50080/"}},
      // A URL wider than the line goes on in the next (the shell drops "\\" and the break).
      {"curl -T FILE http://127.0.0.1:50080/", 20,
       {"curl -T FILE \\", "http://127.0.0.1:50\\", "080/"}},
      {kSocketCurl, 26,
       {"curl --unix-socket \\", "~/.local/state/\\", "parceldock-sim/\\",
        "usb-cradle.sock -T FILE \\", "http://terminal/"}},
      // A quoted path that fits is not cut; one that does not is closed and opened again.
      {"curl --unix-socket '/tmp/a b/usb-cradle.sock' -T FILE http://terminal/", 30,
       {"curl --unix-socket \\", "'/tmp/a b/usb-cradle.sock' \\", "-T FILE http://terminal/"}},
      {"curl --unix-socket '/tmp/a b/usb-cradle.sock' -T FILE http://terminal/", 20,
       {"curl --unix-socket \\", "'/tmp/a b/'\\", "'usb-cradle.sock' \\", "-T FILE \\",
        "http://terminal/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " in " + std::to_string(c.width));
    EXPECT_EQ(ShellLines(c.command, c.width, "/home/op"), c.lines);
  }
}

// What bash makes of `script`: each word of the command it runs, in brackets.
std::string WordsAsBashReadsThem(const std::string& script) {
  const std::string path = ::testing::TempDir() + "shell_lines_test.sh";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    const std::string text = "curl() { printf '[%s]\\n' \"$@\"; }\n" + script + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::FILE* p = ::popen(("HOME=/home/op bash " + path).c_str(), "r");
  std::string out;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0) << script;
  return out;
}

// The lines, run by bash as they stand, give the command's words at every width: blanks,
// quotes, long paths with and without a '/', URLs.
TEST(ShellLines, BashReadsTheLinesAsTheCommandAtEveryWidth) {
  const std::string commands[] = {
      kSocketCurl,
      "curl -T FILE http://127.0.0.1:50180/",
      "curl --unix-socket '/tmp/a b/deeper folder/usb-cradle.sock' -T FILE http://terminal/",
      "curl --unix-socket /tmp/averyveryverylongfoldernamewithoutanyslashinside/usb-cradle.sock "
      "-T FILE http://terminal/",
      "curl --unix-socket '/tmp/it'\\''s here/usb-cradle.sock' -T FILE http://terminal/",
  };
  for (const std::string& command : commands) {
    const std::string expected = WordsAsBashReadsThem(command);
    for (int width = 10; width <= 60; width += 5) {
      std::string script;
      for (const std::string& line : ShellLines(command, width, "/home/op")) {
        EXPECT_LE(static_cast<int>(line.size()), width) << line;
        script += line + "\n";
      }
      EXPECT_EQ(WordsAsBashReadsThem(script), expected) << width << "\n" << script;
    }
  }
}

// The wireless LAN's line names the radio and the association in words that cannot
// contradict each other.
TEST(WlanSummary, RadioAndAssociationInWordsThatAgree) {
  const struct {
    bool radioOn, associated;
    const char* words;
  } cases[] = {
      {false, false, "WLAN radio off (access point out of reach)"},
      {false, true, "WLAN radio off (access point in reach)"},
      {true, false, "WLAN radio on, not associated"},
      {true, true, "WLAN radio on, associated"},
  };
  for (const auto& c : cases) {
    TerminalState s;
    s.wlanOn = c.radioOn;
    s.wlanAssociated = c.associated;
    EXPECT_EQ(WlanSummary(s), c.words);
  }
}

// After a restart that did not bring Parcel Dock back, the panel says why.
TEST(RenderPanel, WhyParcelDockIsNotRunningIsSaid) {
  PanelModel m = Standby();
  m.programState = "ended";
  m.curlCommand.clear();
  m.notRunningWhy = "it is not a boot application";
  for (const PanelSize& size : kSizes) {
    const CellGrid g = RenderPanel(m, size.columns, size.rows);
    EXPECT_NE(Flat(g).find("Parcel Dock is not running: it is not a boot application; F7 "
                           "starts it"),
              std::string::npos)
        << Text(g);
  }
}

TEST(RenderPanel, AfterParcelDockEndedThePanelPointsToF7) {
  PanelModel m = Standby();
  m.programState = "ended";
  m.curlCommand.clear();
  m.standby.phase = StandbyPhase::Ended;
  for (const PanelSize& size : kSizes) {
    const CellGrid g = RenderPanel(m, size.columns, size.rows);
    EXPECT_NE(Flat(g).find("F7 starts"), std::string::npos) << Text(g);
    EXPECT_EQ(Flat(g).find("start standby"), std::string::npos) << Text(g);
  }
}

}  // namespace
}  // namespace pd::sim::frontend
