// The side panel at the sizes a person's terminal window has: the keys, the curl command,
// the countdowns and why standby ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/panel_render.h"

namespace pd::sim::frontend {
namespace {

// Panel columns and rows beside the 240 x 320 screen (32 columns with its frame and a gap)
// in windows of 160x45, 80x24 and 60x22.
struct PanelSize {
  int columns, rows;
};
constexpr PanelSize kSizes[] = {{127, 45}, {47, 24}, {27, 22}};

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
    // The quit key on the first key row, at the bottom.
    const auto lines = g.Lines();
    int keyRow = -1;
    for (int r = 0; r < size.rows; ++r) {
      if (lines[static_cast<std::size_t>(r)].rfind("F10/Ctrl-Q quit", 0) == 0) keyRow = r;
    }
    EXPECT_GE(keyRow, size.rows - std::max(1, size.rows / 4)) << text;
    const std::string flat = Flat(g);
    EXPECT_NE(flat.find("USB route: listen ends in 37 s"), std::string::npos) << text;
    EXPECT_NE(flat.find("last push: readme.txt: stored"), std::string::npos) << text;
    EXPECT_NE(flat.find("last end: \"Failed\": no host pushed within the wait"),
              std::string::npos)
        << text;
    // The curl command's lines read back as the command (the home folder as "~").
    std::vector<std::string> curlLines;
    bool inPush = false;
    for (const auto& line : lines) {
      if (line.rfind("Push a file", 0) == 0) {
        inPush = true;
        continue;
      }
      if (inPush && line.find_first_not_of(' ') == std::string::npos) break;
      if (inPush) curlLines.push_back(line.substr(line.find_first_not_of(' ')));
    }
    for (auto& l : curlLines) l.erase(l.find_last_not_of(' ') + 1);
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
      // A URL is never cut, even when wider than the line.
      {"curl -T FILE http://127.0.0.1:50080/", 20, {"curl -T FILE \\", "http://127.0.0.1:50080/"}},
      {kSocketCurl, 26,
       {"curl --unix-socket \\", "~/.local/state/\\", "parceldock-sim/\\",
        "usb-cradle.sock -T FILE \\", "http://terminal/"}},
      // A quoted path is never cut: a backslash and a line break inside quotes stay.
      {"curl --unix-socket '/tmp/a b/usb-cradle.sock' -T FILE http://terminal/", 30,
       {"curl --unix-socket \\", "'/tmp/a b/usb-cradle.sock' \\", "-T FILE http://terminal/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " in " + std::to_string(c.width));
    EXPECT_EQ(ShellLines(c.command, c.width, "/home/op"), c.lines);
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
