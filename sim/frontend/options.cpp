/*
 * Parses the command line with CLI11 into a ParseOutcome. The outcome either carries the options
 * to run with, or is an Exit carrying help text or an error and a status. Each option that needs
 * more than a range is validated by a check at parse time, using the same helpers (ParseSwitch,
 * ParseCellSize, ParseBootApp) that convert the value after parsing. The conversions after the
 * parse therefore ignore their results and rely on the checks having passed. The order is: locale
 * default, registration, parse, conversion into SimOptions, and a last test across the two port
 * options.
 */
#include "frontend/options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <charconv>
#include <sstream>

#include "base/text.h"

namespace pd::sim::frontend {
namespace {

// "on"/"off" style switches given as words.
bool ParseSwitch(const std::string& text, const char* yesWord, const char* noWord, bool* out) {
  // Matching is case-insensitive only for the text, so yesWord and noWord must be lower-case, as
  // every caller passes them. Besides the two words, yes/on/1/true and no/off/0/false are
  // accepted; "Hidden" gives false. On an unknown word *out is left untouched.
  const std::string t = Lower(text);
  if (t == yesWord || t == "yes" || t == "on" || t == "1" || t == "true") {
    *out = true;
    return true;
  }
  if (t == noWord || t == "no" || t == "off" || t == "0" || t == "false") {
    *out = false;
    return true;
  }
  return false;
}

// CLI11's messages span lines and name the option oddly; reduce them to one line.
std::string OneLine(std::string text) {
  // CR and LF become spaces and trailing spaces are trimmed. Runs of spaces inside the text stay.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// Splits at the first 'x' or 'X'. "8x16" gives 8 and 16. "8x" fails because the height is empty,
// "8x16px" fails because from_chars stops before "px", and "1x16" fails the width range 2..32. The
// outputs are written only on success.
bool ParseCellSize(const std::string& text, int* width, int* height) {
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  const std::string a = text.substr(0, x), b = text.substr(x + 1);
  int w = 0, h = 0;
  // from_chars takes no leading '+', so "+8x16" fails. "-8x16" parses and then fails the range.
  const auto [ea, ca] = std::from_chars(a.data(), a.data() + a.size(), w);
  const auto [eb, cb] = std::from_chars(b.data(), b.data() + b.size(), h);
  if (a.empty() || b.empty() || ca != std::errc{} || cb != std::errc{} ||
      ea != a.data() + a.size() || eb != b.data() + b.size() || w < 2 || w > 32 || h < 4 ||
      h > 64) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

std::uint16_t LanguageFromLocale(const std::map<std::string, std::string>& environment) {
  // The first of these variables that is set and non-empty decides alone. With LC_ALL unset,
  // LC_MESSAGES=C and LANG=ja_JP.UTF-8, "c" decides and gives 1033; LANG is never read.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto it = environment.find(name);
    if (it == environment.end() || it->second.empty()) continue;
    const std::string value = Lower(it->second);
    // rfind with position 0 is a prefix test, so "ja_JP" and "japanese" both match.
    if (value.rfind("ja", 0) == 0) return 1041;
    if (value.rfind("zh", 0) == 0) return 2052;
    return 1033;
  }
  return 1033;
}

std::optional<BootAppOption> ParseBootApp(const std::string& text, std::string* error) {
  BootAppOption app;
  // The name is the text before the first colon, or the whole text when there is none. The delay
  // is everything after that colon, so "a.exe:5:6" fails as a delay.
  const auto colon = text.find(':');
  app.name = text.substr(0, colon);
  auto fail = [&](const std::string& why) -> std::optional<BootAppOption> {
    if (error) *error = "\"" + text + "\": " + why;
    return std::nullopt;
  };
  if (app.name.empty()) return fail("the application name is empty");
  for (unsigned char c : app.name) {
    if (c < 0x20 || c == '\\' || c == '/' || c == '"' || c == '<' || c == '>' || c == '|' ||
        c == '*' || c == '?') {
      return fail("the application name holds a character a file name cannot hold");
    }
  }
  // Without a colon, exitDelayMs keeps BootAppOption's default.
  if (colon == std::string::npos) return app;
  const std::string delay = text.substr(colon + 1);
  // "never", in any case, leaves the delay empty.
  if (Lower(delay) == "never") {
    app.exitDelayMs = std::nullopt;
    return app;
  }
  std::uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(delay.data(), delay.data() + delay.size(), ms);
  // Parsing into uint32 rejects a minus sign, and numbers past its range give an error code.
  // "app.exe:" fails as empty, and "app.exe:3600001" fails the one-hour limit.
  if (delay.empty() || ec != std::errc{} || end != delay.data() + delay.size() ||
      ms > 3600000) {
    return fail("the exit delay must be milliseconds from 0 to 3600000, or \"never\"");
  }
  app.exitDelayMs = ms;
  return app;
}

ParseOutcome ParseOptions(int argc, const char* const* argv,
                          const std::map<std::string, std::string>& environment) {
  ParseOutcome outcome;
  SimOptions& o = outcome.options;
  // The locale default is set before registration, because the language variable below copies it.
  o.language = LanguageFromLocale(environment);

  CLI::App app{
      "parceldock-sim: a simulated QX terminal running Parcel Dock, on this screen (ncurses) "
      "or headless under automation (--headless: commands on standard input, JSON answers on "
      "standard output).",
      "parceldock-sim"};
  // Makes the help show each bound variable's initial value as its default.
  app.option_defaults()->always_capture_default();

  std::string host = "sim";
  app.add_option("--host", host,
                 "What runs Parcel Dock: sim (the simulated terminal) or wine (parceldock.exe "
                 "under Wine on an Xvfb screen)")
      ->check(CLI::IsMember({"sim", "wine"}));
  std::string wineDir = PD_WIN32_DIR;
  app.add_option("--wine-dir", wineDir,
                 "Folder of parceldock.exe, its terminal library DLLs and probe.exe (--host "
                 "wine)");
  std::string winePrefixTemplate;
  app.add_option("--wine-prefix-template", winePrefixTemplate,
                 "A Wine prefix to copy for a terminal root that has none yet, made there first "
                 "when missing (--host wine; default: a new prefix per root)");
  // Parsed into an int so the range check 1..0xFFFF runs before narrowing to uint16 after the
  // parse.
  int language = o.language;
  app.add_option("--language", language,
                 "Terminal's system language, any language identifier: 1041 Japanese, 1033 "
                 "English, 2052 simplified Chinese; others (3082 ...) show Parcel Dock's "
                 "English texts and look for the Japanese system-menu title (default from "
                 "LC_ALL/LC_MESSAGES/LANG: ja 1041, zh 2052, else 1033)")
      ->check(CLI::Range(1, 0xFFFF));
  app.add_option("--screen-width", o.screenWidth, "Screen width in pixels")
      ->check(CLI::Range(120, 1024));
  app.add_option("--screen-height", o.screenHeight, "Screen height in pixels")
      ->check(CLI::Range(120, 1024));
  std::string statusBar = "shown";
  app.add_option("--status-bar", statusBar, "Terminal's status bar: shown or hidden")
      ->check([](const std::string& v) {
        bool b = false;
        return ParseSwitch(v, "shown", "hidden", &b) ? std::string{}
                                                      : "expected shown or hidden";
      });
  app.add_option("--status-bar-height", o.statusBarHeight, "Status bar height in pixels")
      ->check(CLI::Range(0, 100));
  app.add_option("--status-bar-bits", o.statusBarBits,
                 "Bit field the status bar reports; with any of the low nine bits set Parcel "
                 "Dock moves its controls up 22 px instead of down 14")
      ->check(CLI::Range(0, 0xFFFF));
  app.add_option("--time-scale", o.timeScale,
                 "Simulated milliseconds per real millisecond (100: a 50 s limit passes in "
                 "0.5 s)")
      ->check(CLI::Range(0.01, 100000.0));
  app.add_option("--lan-port", o.lanPort,
                 "TCP port on 127.0.0.1 of the LAN unit route (0: any free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--wlan-port", o.wlanPort,
                 "TCP port on 127.0.0.1 of the wireless LAN route (0: any free port)")
      ->check(CLI::Range(0, 65535));
  std::string usbSocket;
  app.add_option("--usb-socket", usbSocket,
                 "Unix socket of the USB route (default: usb-cradle.sock in the terminal root)");
  std::vector<std::string> bootApps;
  app.add_option("--boot-app", bootApps,
                 "Application the terminal starts at boot, repeatable: NAME.exe, NAME.exe:MS "
                 "(exits MS simulated ms after a close request) or NAME.exe:never")
      ->check([](const std::string& v) {
        // The reason ParseBootApp writes becomes CLI11's error message.
        std::string error;
        return ParseBootApp(v, &error) ? std::string{} : error;
      });
  std::string root;
  app.add_option("--root", root,
                 "Terminal root folder (default: $XDG_STATE_HOME/parceldock-sim or "
                 "~/.local/state/parceldock-sim)");
  app.add_flag("--headless", o.headless,
               "No screen: read commands from standard input, answer in JSON lines");
  std::string cellSize = "8x16";
  app.add_option("--cell-size", cellSize,
                 "Pixels of the terminal's screen per character cell, WxH (6x12 draws larger)")
      ->check([](const std::string& v) {
        int w = 0, h = 0;
        return ParseCellSize(v, &w, &h) ? std::string{}
                                        : "expected WxH with W from 2 to 32 and H from 4 to 64";
      });
  std::string cradle = "docked";
  app.add_option("--cradle", cradle, "At power-on the terminal is docked or undocked")
      ->check([](const std::string& v) {
        bool b = false;
        return ParseSwitch(v, "docked", "undocked", &b) ? std::string{}
                                                         : "expected docked or undocked";
      });
  std::string cable = "plugged";
  app.add_option("--lan-cable", cable, "At power-on the LAN cable is plugged or unplugged")
      ->check([](const std::string& v) {
        bool b = false;
        return ParseSwitch(v, "plugged", "unplugged", &b) ? std::string{}
                                                           : "expected plugged or unplugged";
      });
  std::string wlan = "associated";
  app.add_option("--wlan", wlan,
                 "At power-on the wireless LAN is associated with an access point or not: "
                 "associated or unassociated")
      ->check([](const std::string& v) {
        bool b = false;
        return ParseSwitch(v, "associated", "unassociated", &b)
                   ? std::string{}
                   : "expected associated or unassociated";
      });

  // In CLI11, CallForHelp derives from ParseError, so it must be caught first. Otherwise --help
  // would end with the usage status.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    outcome.kind = ParseOutcome::Kind::Exit;
    outcome.exitStatus = kExitOk;
    outcome.out = app.help();
    return outcome;
  } catch (const CLI::ParseError& e) {
    outcome.kind = ParseOutcome::Kind::Exit;
    outcome.exitStatus = kExitUsage;
    // CLI11's text is flattened to one line and prefixed with the program name.
    outcome.err = "parceldock-sim: " + OneLine(e.what()) + " (see --help)\n";
    return outcome;
  }

  o.language = static_cast<std::uint16_t>(language);
  o.host = host == "wine" ? HostKind::Wine : HostKind::Sim;
  o.wineDir = wineDir;
  o.winePrefixTemplate = winePrefixTemplate;
  // The results are ignored. Each value passed its check, including the defaults "shown",
  // "docked", "plugged", "associated" and "8x16".
  ParseSwitch(statusBar, "shown", "hidden", &o.statusBarShown);
  ParseSwitch(cradle, "docked", "undocked", &o.cradleDocked);
  ParseSwitch(cable, "plugged", "unplugged", &o.lanCablePlugged);
  ParseSwitch(wlan, "associated", "unassociated", &o.wlanAssociated);
  ParseCellSize(cellSize, &o.cellWidth, &o.cellHeight);
  o.usbSocket = usbSocket;
  o.root = root;
  // The dereference relies on the check having accepted every --boot-app value during the parse.
  for (const std::string& b : bootApps) o.bootApps.push_back(*ParseBootApp(b, nullptr));
  // Port 0 means any free port, so two zeros do not clash. Equal non-zero ports end with the usage
  // status, even though outcome.options is already filled.
  if (o.lanPort != 0 && o.lanPort == o.wlanPort) {
    outcome.kind = ParseOutcome::Kind::Exit;
    outcome.exitStatus = kExitUsage;
    outcome.err = "parceldock-sim: --lan-port and --wlan-port must differ (see --help)\n";
  }
  return outcome;
}

}  // namespace pd::sim::frontend
