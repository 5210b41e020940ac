// The whole window of the text screen at the sizes the README's table names: the README and
// the drawing say the same thing at each size (screen, panel and every key line, or the
// message with the size needed).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/tui_frame.h"

namespace pd::sim::frontend {
namespace {

// The terminal's 240 x 320 screen at 8 x 16 pixels a cell.
constexpr int kScreenColumns = 30;
constexpr int kScreenRows = 20;

struct SizeRow {
  WindowSize size;
  std::string drawn;  // "screen, panel, keys", "screen, message beside it", "message", ...
};

// The rows of the README's table of window sizes ("| 53 x 22 | screen, panel, keys ... |").
std::vector<SizeRow> ReadmeSizes() {
  std::ifstream in(std::string(PD_SOURCE_DIR) + "/README.md");
  const std::regex row(R"(^\| (\d+) x (\d+) \| ([^|]+) \|$)");
  std::vector<SizeRow> rows;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| Window (columns x rows) | Drawn |", 0) == 0) inTable = true;
    if (!inTable) continue;
    if (line.empty()) break;
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      rows.push_back({{std::stoi(m[1]), std::stoi(m[2])}, m[3]});
    }
  }
  return rows;
}

std::string Flat(const CellGrid& g) {
  std::string all;
  for (std::string line : g.Lines()) {
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    all += (all.empty() ? "" : " ") + line.substr(first);
  }
  return all;
}

PanelModel Listening() {
  PanelModel m;
  m.programState = "running";
  m.transferServiceRunning = true;
  m.curlCommand = "curl -T FILE http://127.0.0.1:50180/";
  m.standby.phase = StandbyPhase::Listening;
  m.standby.route = 1;
  m.standby.now = "listen ends in 37 s";
  return m;
}

// The words of the window from `column` and `row` on, lines joined by one blank.
std::string WordsFrom(const CellGrid& g, int column, int row) {
  std::string all;
  for (int r = row; r < g.rows(); ++r) {
    std::string line;
    for (int c = column; c < g.columns(); ++c) line += static_cast<char>(g.at(c, r).ch);
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line.erase(line.find_last_not_of(' ') + 1);
    all += (all.empty() ? "" : " ") + line.substr(first);
  }
  return all;
}

bool Says(const std::string& drawn, const std::string& what) {
  return drawn.find(what) != std::string::npos;
}

TEST(RenderFrame, TheReadmesTableOfWindowSizesIsWhatIsDrawn) {
  const std::vector<SizeRow> rows = ReadmeSizes();
  ASSERT_GE(rows.size(), 4u) << "the README's table of window sizes is missing";
  CellGrid screen(kScreenColumns, kScreenRows, Attr{Role::Desktop, kFlagNone});
  screen.Put(1, 1, "Parcel Dock", Attr{Role::Caption, kFlagNone});
  const WindowSize minimum = MinimumWindow(kScreenColumns, kScreenRows);
  bool minimumNamed = false;
  for (const SizeRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.size.columns) + " x " + std::to_string(row.size.rows) +
                 ": " + row.drawn);
    const CellGrid g = RenderFrame(screen, "QX 240x320", Listening(), row.size);
    const std::vector<std::string> lines = g.Lines();
    const std::string text = Flat(g);
    ASSERT_EQ(g.columns(), row.size.columns);
    ASSERT_EQ(g.rows(), row.size.rows);
    // The screen in its frame.
    EXPECT_EQ(Says(row.drawn, "screen"), Says(text, "Parcel Dock")) << text;
    EXPECT_EQ(Says(row.drawn, "screen"), lines.front().rfind("┌─ QX 240x320 ", 0) == 0) << text;
    // The panel with the whole curl command, and every key line at the bottom, quit first.
    EXPECT_EQ(Says(row.drawn, "panel"), Says(text, "Push a file")) << text;
    if (Says(row.drawn, "keys")) {
      const std::vector<std::string> keys =
          KeyLines(row.size.columns - PanelColumn(kScreenColumns));
      EXPECT_EQ(keys.front().rfind("F10/^Q quit", 0), 0u);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& line = lines[lines.size() - keys.size() + i];
        EXPECT_EQ(line.substr(line.size() - keys[i].size()), keys[i]) << text;
      }
    } else {
      EXPECT_FALSE(Says(text, "F7 start")) << text;
    }
    // Below the smallest size, the message with the size needed and how to quit.
    // (The message is in ASCII; beside the screen it starts after the frame and a blank.)
    const std::string message = TooSmallMessage(row.size, minimum);
    const std::string messageText =
        Says(row.drawn, "beside")  ? WordsFrom(g, kScreenColumns + 3, 0)
        : Says(row.drawn, "below") ? WordsFrom(g, 0, kScreenRows + 2)
                                   : WordsFrom(g, 0, 0);
    EXPECT_EQ(Says(row.drawn, "message"), Says(messageText, message)) << text;
    EXPECT_EQ(Says(row.drawn, "message"), row.size.columns < minimum.columns ||
                                              row.size.rows < minimum.rows);
    if (Says(row.drawn, "beside")) {
      EXPECT_TRUE(Says(lines.front(), "This window")) << text;
    }
    if (Says(row.drawn, "below")) {
      EXPECT_TRUE(Says(lines[kScreenRows + 2], "This window")) << text;
    }
    if (Says(row.drawn, "the smallest with the panel")) {
      minimumNamed = true;
      EXPECT_EQ(row.size.columns, minimum.columns);
      EXPECT_EQ(row.size.rows, minimum.rows);
    }
  }
  EXPECT_TRUE(minimumNamed) << "the README's table names no smallest size";
}

// The clipboard escape carries the command in base64 (OSC 52, selection "c", ended by BEL).
TEST(ClipboardSequence, CarriesTheTextInBase64) {
  const struct {
    const char* text;
    const char* sequence;
  } cases[] = {
      {"", "\x1b]52;c;\x07"},
      {"c", "\x1b]52;c;Yw==\x07"},
      {"cu", "\x1b]52;c;Y3U=\x07"},
      {"curl -T FILE http://127.0.0.1:50080/",
       "\x1b]52;c;Y3VybCAtVCBGSUxFIGh0dHA6Ly8xMjcuMC4wLjE6NTAwODAv\x07"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipboardSequence(c.text), c.sequence) << c.text;
}

}  // namespace
}  // namespace pd::sim::frontend
