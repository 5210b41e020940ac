/*
 * Implements the shared end-to-end helpers: choosing between the simulated terminal and the Wine
 * host from PD_E2E_HOST, building parceldock-sim command lines, the texts of each language, and
 * look-ups in the simulator's JSON answers. SimTest::SetUp skips Wine runs whose tools or Windows
 * binaries are absent. Start then spawns the simulator on the fixture's root with the host
 * arguments and waits for its ready event. Target, Text and AwaitArriving all send their commands
 * through SimProcess::Must, so a failed command adds a test failure while the helper still goes on
 * with whatever answer came back.
 */
#include "sim_fixture.h"

#include <unistd.h>

#include <cstdlib>

namespace pd::testing {

std::string E2eHost() {
  const char* host = std::getenv("PD_E2E_HOST");
  // Any value other than exactly "wine", including an unset or empty variable, picks the simulated
  // terminal.
  return host != nullptr && std::string(host) == "wine" ? "wine" : "sim";
}

ExplorerLook ShellExplorer() {
  if (E2eHost() == "wine") return {"ExplorerWClass", "drv1"};
  return {"Explorer", "\\FlashDisk\\QX_FILES\\drv1"};
}

// At 4 simulated ms per real ms a 50 s listen lasts 12.5 real seconds, well past Wine's two-second
// delay; at kPushScale's 20 it would last only 2.5 s.
int ExplorerTimeScale() { return E2eHost() == "wine" ? 4 : kPushScale; }

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // An empty variable is treated like an unset one, so exporting NAME= does not override the
  // fallback.
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool InPath(const std::string& program) {
  const std::string path = EnvOr("PATH", "/usr/bin:/bin");
  std::size_t start = 0;
  while (true) {
    const auto end = path.find(':', start);
    // The last entry has no ':' after it, so a length of npos takes the rest of the string; an
    // empty entry, as in "a::b", yields "" and probes "/program".
    const std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

// Each absent item is appended with a leading space, so the result is "" only when everything is
// present, and it reads as a list after "missing:" in SetUp's skip message.
std::string WineHostMissing() {
  std::string missing;
  if (!InPath("wine")) missing += " wine";
  if (!InPath("Xvfb")) missing += " Xvfb";
  // The PD_WIN32_DIR macro is the default; a non-empty PD_E2E_WINE_DIR replaces it for both the
  // checks here and the --wine-dir argument.
  const std::filesystem::path bin = EnvOr("PD_E2E_WINE_DIR", PD_WIN32_DIR);
  for (const char* f : {"parceldock.exe", "probe.exe", "qxCommLib.dll", "qxUnifyLib.dll",
                        "qxSysLib.dll", "qxFileLib.dll"}) {
    if (!std::filesystem::exists(bin / f)) missing += " " + (bin / f).string();
  }
  return missing;
}

std::vector<std::string> HostArguments() {
  if (E2eHost() != "wine") return {};
  std::vector<std::string> args{"--host", "wine", "--wine-dir",
                                EnvOr("PD_E2E_WINE_DIR", PD_WIN32_DIR)};
  // One prepared prefix per test run, copied for each test's terminal.
  const std::string prefixTemplate = EnvOr("PD_E2E_WINE_PREFIX_TEMPLATE", "");
  // With no template set the flag is left out entirely rather than passed with an empty value.
  if (!prefixTemplate.empty()) {
    args.push_back("--wine-prefix-template");
    args.push_back(prefixTemplate);
  }
  return args;
}

void SimTest::SetUp() {
  if (E2eHost() != "wine") return;
  const std::string missing = WineHostMissing();
  // GTEST_SKIP in SetUp stops the test before its body runs; on the simulated host SetUp returns
  // at once and nothing is checked.
  if (!missing.empty()) GTEST_SKIP() << "the Wine host cannot run here; missing:" << missing;
}

const LanguageTexts& Japanese() {
  // A function-local static is built on the first call, so the returned reference stays valid for
  // the rest of the run; the initialiser order follows LanguageTexts' fields.
  static const LanguageTexts t{
      1041,
      "通信経路：",
      "待受状態：",
      "停止",
      "待受開始",
      "待受",
      {"USB通信ユニット(COM)", "LAN通信ユニット(TCP/IP)", "無線LAN"},
      "待受停止",
      "待受中",
      "パッケージファイルを検出しました。\nアップデートを実行します。\nよろしいですか？",
      "待ち受けに失敗しました",
      "終了"};
  return t;
}

const LanguageTexts& English() {
  static const LanguageTexts t{1033,
                               "Use Device:",
                               "Standby mode:",
                               "Stop",
                               "Start standby",
                               "Standby",
                               {"USB Comm Unit (COM)", "LAN Comm Unit", "Wireless LAN"},
                               "Stop standby",
                               "On standby",
                               "A package file was found.\nThe system will run update.\nIs it OK?",
                               "Failed",
                               "Quit"};
  return t;
}

const LanguageTexts& Chinese() {
  static const LanguageTexts t{2052,
                               "通信方式:",
                               "待机状态:",
                               "停止",
                               "开始待机",
                               "待机",
                               {"USB通讯单元(COM)", "LAN通信底座", "无线网"},
                               "停止待机",
                               "待机状态",
                               "发现升级用文件包，\n是否进行升级？",
                               "等待连接失败",
                               "结束"};
  return t;
}

const LanguageTexts& TextsOf(int language) {
  // Any language number other than 1041 or 2052 falls back to the English texts.
  return language == 1041 ? Japanese() : language == 2052 ? Chinese() : English();
}

// A quote or backslash gets a backslash before it, and a newline becomes the two characters \n;
// for example say "hi" followed by a newline becomes "say \"hi\"\n". Other bytes, multibyte UTF-8
// included, pass through unchanged.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

namespace {

// Depth-first search in pre-order, returning the first match; a window without an "id" reads as 0.
json FindIn(const json& window, int id) {
  if (window.value("id", 0) == id) return window;
  if (window.contains("children")) {
    for (const json& c : window["children"]) {
      json found = FindIn(c, id);
      if (!found.is_null()) return found;
    }
  }
  return json();
}

}  // namespace

json FindControl(const json& screenAnswer, int id) {
  // An answer without "screen", such as the null json of a failed command, gives null.
  if (!screenAnswer.contains("screen")) return json();
  // Front to back; only child windows carry control ids.
  for (const json& w : screenAnswer["screen"]["windows"]) {
    if (!w.contains("children")) continue;
    for (const json& c : w["children"]) {
      json found = FindIn(c, id);
      if (!found.is_null()) return found;
    }
  }
  return json();
}

bool AwaitArriving(SimProcess& sim, std::uint64_t moreThan) {
  // The bound is a count of polls, each followed by "wait sleep 10", not a fixed time; the byte
  // test is strictly greater, so exactly moreThan bytes keeps waiting.
  for (int i = 0; i < 3000; ++i) {
    const json transfer = sim.Must("device")["device"]["transfer"];
    if (transfer.value("inProgress", false) &&
        transfer.value("bytes", std::uint64_t{0}) > moreThan) {
      return true;
    }
    sim.Must("wait sleep 10");
  }
  return false;
}

std::string RegistryWithRoute(int route) {
  // The digit is appended after seven zeros, so routes 0 to 9 form an eight-digit dword; for
  // example, route 2 gives dword:00000002.
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv]\n"
         "\"ComRoot\"=dword:0000000" +
         std::to_string(route) + "\n";
}

std::unique_ptr<SimProcess> SimTest::Start(const std::vector<std::string>& args,
                                           int timeScale) {
  // Port 0 leaves each port for the simulator to pick, and Target reads the chosen ones back; the
  // caller's args come last, after the host arguments.
  std::vector<std::string> all{"--headless", "--root", root().string(), "--time-scale",
                               std::to_string(timeScale), "--lan-port", "0", "--wlan-port", "0"};
  const std::vector<std::string> host = HostArguments();
  all.insert(all.end(), host.begin(), host.end());
  all.insert(all.end(), args.begin(), args.end());
  auto sim = std::make_unique<SimProcess>(PD_SIM_BINARY, all);
  // Under Wine the first start of a terminal copies the prepared prefix and starts Wine.
  const json ready = sim->AwaitReady(E2eHost() == "wine" ? milliseconds(120000) : milliseconds(20000));
  // These are EXPECTs, not ASSERTs, so the caller still gets the handle and the stderr text when
  // the start misbehaves.
  EXPECT_EQ(ready.value("event", ""), "ready") << "stderr: " << sim->Stderr();
  EXPECT_EQ(ready.value("program", ""), "running") << ready.dump();
  return sim;
}

std::vector<std::string> SimTest::Target(SimProcess& sim, int route) {
  const json d = sim.Must("device");
  const json& t = d["terminal"];
  // On route 0 curl connects through the Unix socket; the URL's host name is only a placeholder
  // that curl needs to form a request.
  if (route == 0) return {"--unix-socket", t.value("usbSocket", ""), "http://terminal/"};
  // null: the port is yet to be picked (the route has not opened).
  const json& given = t[route == 1 ? "lanPort" : "wlanPort"];
  // A null port becomes 0, so the URL is still well formed and the push fails at connection
  // instead.
  const int port = given.is_number() ? given.get<int>() : 0;
  return {"http://127.0.0.1:" + std::to_string(port) + "/"};
}

std::string SimTest::Text(SimProcess& sim, int id) {
  // "<missing>" makes an absent control show plainly in the failing EXPECT_EQ message.
  return FindControl(sim.Must("screen"), id).value("text", "<missing>");
}

void SimTest::Quit(SimProcess& sim) {
  // After the "ended" answer, Finish closes stdin and reaps the process; anything but a normal
  // exit with code 0 fails.
  const json bye = sim.Must("quit", milliseconds(40000));
  EXPECT_EQ(bye.value("program", ""), "ended") << bye.dump();
  EXPECT_EQ(sim.Finish(), std::optional<int>(0)) << sim.Stderr();
}

std::filesystem::path SimTest::Package(const std::string& name, std::size_t size) {
  const auto path = root_.path() / "host" / name;
  std::string bytes(size, '\0');
  // The content is a repeating A to Z pattern; for example, size 28 gives the alphabet followed by
  // "AB".
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + i % 26);
  WriteFile(path, bytes);
  return path;
}

}  // namespace pd::testing
