/*
 * Tests option parsing, where Parse puts a program name in front of the arguments and hands them
 * with a made-up environment map to ParseOptions, so the real environment never takes part. The
 * tests cover the language taken from locale variables, the defaults, the reading of each option,
 * bad input that must end in an exit with the usage status and a one-line error, and the help
 * text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/options.h"

namespace pd::sim::frontend {
namespace {

// args is taken by value so the program name can be inserted; the argv pointers point into args,
// which lives until ParseOptions returns.
ParseOutcome Parse(std::vector<std::string> args,
                   std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), "parceldock-sim");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), env);
}

// The rows show the order LC_ALL, then LC_MESSAGES, then LANG: Japanese gives 1041, Chinese of
// either region gives 2052, and anything else or no variable gives 1033; LC_ALL=en_US over a
// Japanese LANG still gives 1033, so the first set variable decides even when its language is the
// default one.
TEST(LanguageFromLocale, FirstSetVariableDecides) {
  struct Case {
    std::map<std::string, std::string> env;
    std::uint16_t language;
  };
  const Case cases[] = {
      {{}, 1033},
      {{{"LANG", "ja_JP.UTF-8"}}, 1041},
      {{{"LANG", "zh_CN.UTF-8"}}, 2052},
      {{{"LANG", "de_DE.UTF-8"}}, 1033},
      {{{"LANG", "C"}}, 1033},
      // LC_ALL outranks LANG, LC_MESSAGES sits between.
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "zh_TW.UTF-8"}}, 2052},
      {{{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "ja_JP"}}, 1041},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, 1033},
      // An empty variable counts as unset.
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", ""}}, 1041},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageFromLocale(c.env), c.language);
  }
}

// With no arguments the screen is 240 x 320, the status bar is shown, the run is not headless and
// root is empty, while the language still follows LANG.
TEST(ParseOptions, DefaultsAndLocaleLanguage) {
  const ParseOutcome o = Parse({}, {{"LANG", "ja_JP.UTF-8"}});
  ASSERT_EQ(o.kind, ParseOutcome::Kind::Run);
  EXPECT_EQ(o.options.language, 1041);
  EXPECT_EQ(o.options.screenWidth, 240);
  EXPECT_EQ(o.options.screenHeight, 320);
  EXPECT_TRUE(o.options.statusBarShown);
  EXPECT_FALSE(o.options.headless);
  EXPECT_TRUE(o.options.root.empty());
}

// Boot applications show three forms: a bare name gives an exit delay of 0, "name:1500" gives 1500
// ms, and "name:never" leaves the delay empty; ports of 0 are accepted.
TEST(ParseOptions, EveryOptionIsRead) {
  const ParseOutcome o = Parse({"--language", "2052", "--screen-width", "480", "--screen-height",
                                "640", "--status-bar", "hidden", "--status-bar-height", "30",
                                "--time-scale", "100", "--lan-port", "0", "--wlan-port", "0",
                                "--boot-app", "Scan.exe", "--boot-app", "Slow.exe:1500",
                                "--boot-app", "Stuck.exe:never", "--root", "/tmp/t",
                                "--headless", "--cradle", "undocked", "--lan-cable",
                                "unplugged", "--wlan", "unassociated"},
                               {{"LANG", "ja_JP"}});
  ASSERT_EQ(o.kind, ParseOutcome::Kind::Run) << o.err;
  const SimOptions& s = o.options;
  EXPECT_EQ(s.language, 2052);
  // Any language identifier: one outside the three shows the other-language rules.
  EXPECT_EQ(Parse({"--language", "3082"}).options.language, 3082);
  EXPECT_EQ(s.screenWidth, 480);
  EXPECT_EQ(s.screenHeight, 640);
  EXPECT_FALSE(s.statusBarShown);
  EXPECT_EQ(s.statusBarHeight, 30);
  EXPECT_DOUBLE_EQ(s.timeScale, 100.0);
  EXPECT_EQ(s.lanPort, 0);
  EXPECT_EQ(s.wlanPort, 0);
  ASSERT_EQ(s.bootApps.size(), 3u);
  EXPECT_EQ(s.bootApps[0].name, "Scan.exe");
  EXPECT_EQ(s.bootApps[0].exitDelayMs, 0u);
  EXPECT_EQ(s.bootApps[1].exitDelayMs, 1500u);
  EXPECT_FALSE(s.bootApps[2].exitDelayMs.has_value());
  EXPECT_EQ(s.root, "/tmp/t");
  EXPECT_TRUE(s.headless);
  EXPECT_FALSE(s.cradleDocked);
  EXPECT_FALSE(s.lanCablePlugged);
  EXPECT_FALSE(s.wlanAssociated);
}

// Each row must give Exit with kExitUsage and an error that starts with the program's name; rows
// include languages 0 and 65536, a backslash in a boot application name, the same port for LAN and
// WLAN, an unknown option and a stray word.
TEST(ParseOptions, BadValuesGiveOneLineAndStatusTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"--language", "0"},
      {"--language", "65536"},
      {"--language", "english"},
      {"--screen-width", "0"},
      {"--screen-height", "abc"},
      {"--status-bar", "maybe"},
      {"--status-bar-height", "-1"},
      {"--time-scale", "0"},
      {"--lan-port", "70000"},
      {"--wlan-port", "-5"},
      {"--boot-app", ""},
      {"--boot-app", "a\\b.exe"},
      {"--boot-app", "x.exe:soon"},
      {"--boot-app", "x.exe:-3"},
      {"--cradle", "sideways"},
      {"--lan-port", "6000", "--wlan-port", "6000"},
      {"--no-such-option"},
      {"stray"},
  };
  for (const auto& args : bad) {
    const ParseOutcome o = Parse(args);
    // The trace shows the option and its first value so a failing row can be named.
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string{}));
    EXPECT_EQ(o.kind, ParseOutcome::Kind::Exit);
    EXPECT_EQ(o.exitStatus, kExitUsage);
    ASSERT_FALSE(o.err.empty());
    // The first newline sitting at the last index means the error is exactly one line that ends
    // with a newline.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    // rfind with start 0 returning 0 works as a starts-with check.
    EXPECT_EQ(o.err.rfind("parceldock-sim: ", 0), 0u) << o.err;
  }
}

// Help goes to out, not err, with the success status, and must name each option in this list.
TEST(ParseOptions, HelpListsEveryOption) {
  const ParseOutcome o = Parse({"--help"});
  EXPECT_EQ(o.kind, ParseOutcome::Kind::Exit);
  EXPECT_EQ(o.exitStatus, kExitOk);
  for (const char* name :
       {"--language", "--screen-width", "--screen-height", "--status-bar", "--status-bar-height",
        "--time-scale", "--lan-port", "--wlan-port", "--boot-app", "--root", "--headless"}) {
    EXPECT_NE(o.out.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace pd::sim::frontend
