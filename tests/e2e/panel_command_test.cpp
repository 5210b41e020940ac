// The panel's "Push a file" command as a person copies it off the text screen: at the window
// sizes people use, its lines as drawn ("render COLS ROWS"), with FILE replaced, run by bash,
// push a file on the cradle's socket and on a LAN port. The terminal root lies deep in the home
// folder, so the socket's path is long, cut over lines and written from "~".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace pd::testing {
namespace {

namespace fs = std::filesystem;

// `line` from character `column` on (the screen beside the panel is drawn in box-drawing
// characters, several bytes each).
std::string FromColumn(const std::string& line, std::size_t column) {
  std::size_t at = 0, seen = 0;
  while (at < line.size() && seen < column) {
    ++at;
    while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    ++seen;
  }
  return line.substr(at);
}

std::size_t ColumnOf(const std::string& line, std::size_t byte) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < byte; ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

// The command's lines under the panel's "Push a file", as drawn.
std::vector<std::string> CommandLines(const json& render) {
  std::vector<std::string> lines;
  std::size_t column = std::string::npos;
  for (const auto& item : render["lines"]) {
    const std::string line = item.get<std::string>();
    if (column == std::string::npos) {
      const auto at = line.find("Push a file");
      if (at != std::string::npos) column = ColumnOf(line, at);
      continue;
    }
    const std::string text = FromColumn(line, column);
    if (text.empty() || text.rfind("F10", 0) == 0) break;
    lines.push_back(text);
  }
  return lines;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

class PanelCommand : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(PanelCommand, TheDrawnCommandPushesAFileAtEverySize) {
  const int route = GetParam();
  const TempFolder home;
  const fs::path terminal = home.path() / ".local" / "state" / "parceldock-sim" /
                            "a-terminal-root-with-a-long-name-0123456789";
  fs::create_directories(terminal);
  WriteFile(terminal / "registry.reg", RegistryWithRoute(route));
  std::vector<std::string> args{"HOME=" + home.path().string(), PD_SIM_BINARY, "--headless",
                                "--root", terminal.string(), "--time-scale",
                                std::to_string(kPushScale), "--lan-port", "0", "--wlan-port",
                                "0", "--language", "1033"};
  for (const auto& a : HostArguments()) args.push_back(a);
  SimProcess sim("/usr/bin/env", args);
  ASSERT_FALSE(sim.AwaitReady().is_null()) << sim.Stderr();

  const struct {
    int columns, rows;
  } sizes[] = {{53, 22}, {80, 24}, {160, 45}};
  for (const auto& size : sizes) {
    const std::string name =
        "pasted-" + std::to_string(size.columns) + "x" + std::to_string(size.rows) + ".txt";
    SCOPED_TRACE(name);
    const fs::path file = home.path() / name;
    WriteFile(file, "pushed by the command as drawn at " + name);
    sim.Must("wait listening 20000");
    const json render = sim.Must("render " + std::to_string(size.columns) + " " +
                                 std::to_string(size.rows));
    const std::vector<std::string> lines = CommandLines(render);
    ASSERT_FALSE(lines.empty()) << render.dump(1);
    std::string script;
    for (const std::string& line : lines) {
      EXPECT_NE(line.front(), ' ') << "a blank before a line of the command";
      script += Replace(line, "FILE", file.string()) + "\n";
    }
    if (route == 0) {
      EXPECT_NE(script.find("~/"), std::string::npos) << script;
    }
    const ProcessResult pasted = RunProcess(
        {"env", "HOME=" + home.path().string(), "bash", "-c", script}, milliseconds(20000));
    EXPECT_EQ(pasted.status, 0) << script << "\n" << pasted.err;
    EXPECT_EQ(sim.Send("wait file " + name + " 20000").value("ok", false), true)
        << script << "\n" << pasted.out << pasted.err << "\n" << render.dump(1);
  }
  Quit(sim);
}

INSTANTIATE_TEST_SUITE_P(SocketAndPort, PanelCommand, ::testing::Values(0, 1));

}  // namespace
}  // namespace pd::testing
