/*
 * Tests the headless command protocol: SplitWords breaks a line into words, honouring quotes and
 * JSON-style escapes, and ParseCommandLine turns a plain or JSON-object line into a ParsedLine. A
 * ParsedLine carries an optional Command, an empty flag for blank and comment lines, an error text
 * and the command's verb. The tests run from word splitting through each command family to refused
 * lines, and end by checking that a JSON object parses to the same Command as its plain form.
 */
#include <gtest/gtest.h>

#include "frontend/headless_protocol.h"

namespace pd::sim::frontend {
namespace {

// A failed parse is recorded with the line and its error, yet a default Command is returned so the
// calling test can keep going.
Command MustParse(std::string_view line) {
  const ParsedLine p = ParseCommandLine(line);
  EXPECT_TRUE(p.command.has_value()) << line << ": " << p.error;
  return p.command.value_or(Command{});
}

TEST(SplitWords, QuotesAndEscapes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"wait text 1009 \"On standby\" 5000", {"wait", "text", "1009", "On standby", "5000"}},
      {"  a\t b  ", {"a", "b"}},
      {"\"\"", {""}},
      {"\"a \\\"q\\\" \\\\ b\"", {"a \"q\" \\ b"}},
      {"\"line\\nbreak\"", {"line\nbreak"}},
      {"\"\\u5f85\\u53d7\\u4e2d\"", {"待受中"}},
      {"\"\\ud83d\\ude00\"", {"\xF0\x9F\x98\x80"}},
      {"\"待機\" x", {"待機", "x"}},
      {"a\r", {"a"}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto words = SplitWords(c.line, &error);
    ASSERT_TRUE(words.has_value()) << c.line << ": " << error;
    EXPECT_EQ(*words, c.words) << c.line;
  }
  for (const char* bad : {"\"open", "\"\\q\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"",
                          "\"a\"b"}) {
    std::string error;
    EXPECT_FALSE(SplitWords(bad, &error).has_value()) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Blank and comment lines set empty with no command, so a caller can skip them instead of treating
// them as errors.
TEST(ParseCommandLine, BlankAndCommentLinesAreSkipped) {
  for (const char* line : {"", "   ", "# a comment", "#"}) {
    const ParsedLine p = ParseCommandLine(line);
    EXPECT_TRUE(p.empty) << line;
    EXPECT_FALSE(p.command.has_value());
  }
}

// Verbs and key names ignore case and have aliases (Return, esc, bs), and keyName holds the
// canonical name; a number in hex or decimal is a virtual key, so 40 becomes 0x28 named "down"
// while 0x41 keeps "0x41" as its name.
TEST(ParseCommandLine, Keys) {
  struct Case {
    const char* line;
    CommandKind kind;
    std::uint8_t vk;
    const char* name;
  };
  const Case cases[] = {
      {"press enter", CommandKind::Press, 0x0D, "enter"},
      {"press Return", CommandKind::Press, 0x0D, "enter"},
      {"press esc", CommandKind::Press, 0x1B, "escape"},
      {"press bs", CommandKind::Press, 0x08, "backspace"},
      {"down f1", CommandKind::KeyDown, 0x70, "f1"},
      {"up F1", CommandKind::KeyUp, 0x70, "f1"},
      {"press 0x41", CommandKind::Press, 0x41, "0x41"},
      {"press 40", CommandKind::Press, 0x28, "down"},
      {"PRESS tab", CommandKind::Press, 0x09, "tab"},
  };
  for (const Case& c : cases) {
    const Command cmd = MustParse(c.line);
    EXPECT_EQ(cmd.kind, c.kind) << c.line;
    EXPECT_EQ(cmd.virtualKey, c.vk) << c.line;
    EXPECT_EQ(cmd.keyName, c.name) << c.line;
  }
}

// The last number of a wait is its timeout in ms, kDefaultWaitMs when absent; text, checked and
// enabled waits take a control id first, checked and enabled then take a flag ("1" true, "no"
// false), while window and file waits take only text.
TEST(ParseCommandLine, Waits) {
  struct Case {
    const char* line;
    WaitKind kind;
    int id;
    const char* text;
    bool flag;
    std::uint32_t timeout;
  };
  const Case cases[] = {
      {"wait text 1009 \"On standby\" 5000", WaitKind::Text, 1009, "On standby", false, 5000},
      {"wait text 1009 待受中", WaitKind::Text, 1009, "待受中", false, kDefaultWaitMs},
      {"wait box 5000", WaitKind::Box, 0, "", false, 5000},
      {"wait nobox", WaitKind::NoBox, 0, "", false, kDefaultWaitMs},
      {"wait idle 0", WaitKind::Idle, 0, "", false, 0},
      {"wait listening 300", WaitKind::Listening, 0, "", false, 300},
      {"wait checked 1005 1 200", WaitKind::Checked, 1005, "", true, 200},
      {"wait enabled 1004 no", WaitKind::Enabled, 1004, "", false, kDefaultWaitMs},
      {"wait maintenance 100", WaitKind::Maintenance, 0, "", false, 100},
      {"wait window \"QX System Menu\" 10", WaitKind::Window, 0, "QX System Menu", false, 10},
      {"wait exit", WaitKind::Exit, 0, "", false, kDefaultWaitMs},
      {"wait file TA_Package1.pkx 20", WaitKind::File, 0, "TA_Package1.pkx", false, 20},
      {"wait nofile x.pkx", WaitKind::NoFile, 0, "x.pkx", false, kDefaultWaitMs},
      {"wait sleep 15", WaitKind::Sleep, 0, "", false, 15},
  };
  for (const Case& c : cases) {
    const Command cmd = MustParse(c.line);
    EXPECT_EQ(cmd.kind, CommandKind::Wait) << c.line;
    EXPECT_EQ(cmd.wait, c.kind) << c.line;
    EXPECT_EQ(cmd.controlId, c.id) << c.line;
    EXPECT_EQ(cmd.text, c.text) << c.line;
    EXPECT_EQ(cmd.flag, c.flag) << c.line;
    EXPECT_EQ(cmd.timeoutMs, c.timeout) << c.line;
  }
}

// A tap's item is optional, answer lower-cases its button, the count of calls is optional, and the
// six verbs without arguments keep their word in verb.
TEST(ParseCommandLine, OtherCommands) {
  Command c = MustParse("tap 1005");
  EXPECT_EQ(c.kind, CommandKind::Tap);
  EXPECT_EQ(c.controlId, 1005);
  EXPECT_FALSE(c.item.has_value());
  c = MustParse("tap 1004 2");
  EXPECT_EQ(c.item, 2);
  c = MustParse("tapat 10 300");
  EXPECT_EQ(c.kind, CommandKind::TapAt);
  EXPECT_EQ(c.x, 10);
  EXPECT_EQ(c.y, 300);
  c = MustParse("answer YES");
  EXPECT_EQ(c.kind, CommandKind::Answer);
  EXPECT_EQ(c.button, "yes");
  c = MustParse("env sysmenu open");
  EXPECT_EQ(c.env, EnvChange::SystemMenuOpen);
  c = MustParse("env unplug");
  EXPECT_EQ(c.env, EnvChange::Unplug);
  c = MustParse("calls 5");
  EXPECT_EQ(c.kind, CommandKind::Calls);
  EXPECT_EQ(c.count, 5u);
  EXPECT_FALSE(MustParse("calls").count.has_value());
  for (const char* word : {"screen", "device", "files", "start", "quit", "render"}) {
    EXPECT_EQ(MustParse(word).verb, word);
  }
}

// Each mistake, whether an unknown verb, a missing or extra argument, key 0 or 255, a negative
// item or the timeout 3600001, must give no command, not be empty, and carry an error.
TEST(ParseCommandLine, MistakesAreExplained) {
  for (const char* line :
       {"jump", "press", "press nokey", "press 0", "press 255", "press enter twice", "tap",
        "tap x", "tap 1004 -1", "tapat 1", "answer maybe", "answer", "env", "env fly",
        "env sysmenu fly", "wait", "wait text", "wait text 1009", "wait text x y",
        "wait box soon", "wait box 1 2", "wait checked 1005", "wait checked 1005 maybe",
        "wait sleep", "wait forever", "screen now", "calls x", "wait box 3600001"}) {
    const ParsedLine p = ParseCommandLine(line);
    EXPECT_FALSE(p.command.has_value()) << line;
    EXPECT_FALSE(p.empty) << line;
    EXPECT_FALSE(p.error.empty()) << line;
  }
}

// A failed command's answer names the command, however the line went wrong.
TEST(ParseCommandLine, TheCommandWordIsKnownEvenOnABadLine) {
  // The verb comes out lower-cased even when the rest fails, after leading blanks and with a tab
  // as separator.
  const struct {
    const char* line;
    const char* verb;
  } cases[] = {{"  TAP 1004 x", "tap"}, {"wait text 1009 \"unclosed", "wait"},
               {"jump high", "jump"}, {"press\tnokey", "press"}, {"screen", "screen"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCommandLine(c.line).verb, c.verb) << c.line;
  }
}

// A JSON object line is the same command as its plain form, word for word.
TEST(ParseCommandLine, AJsonObjectLineIsThePlainCommand) {
  // In the JSON form keys may come in any order, args may hold numbers or strings (a hex id as a
  // string), cmd ignores case, and an empty args array equals no arguments.
  const struct {
    const char* json;
    const char* plain;
  } cases[] = {
      {R"({"cmd":"quit"})", "quit"},
      {R"(  {"cmd":"device"} )", "device"},
      {R"({"cmd":"press","args":["enter"]})", "press enter"},
      {R"({"args":[1004,2],"cmd":"tap"})", "tap 1004 2"},
      {R"({"cmd":"wait","args":["text",1009,"On standby",5000]})",
       "wait text 1009 \"On standby\" 5000"},
      {R"({"cmd":"wait","args":["text","0x3f1","\u5f85 \"q\""]})",
       "wait text 0x3f1 \"\u5f85 \\\"q\\\"\""},
      {R"({"cmd":"env","args":["sysmenu","open"]})", "env sysmenu open"},
      {R"({"cmd":"ANSWER","args":["Yes"]})", "answer yes"},
      {R"({"cmd":"calls","args":[]})", "calls"},
  };
  // Fields are compared one by one, so a difference points at the field.
  for (const auto& c : cases) {
    const Command j = MustParse(c.json);
    const Command p = MustParse(c.plain);
    EXPECT_EQ(j.kind, p.kind) << c.json;
    EXPECT_EQ(j.verb, p.verb) << c.json;
    EXPECT_EQ(j.virtualKey, p.virtualKey) << c.json;
    EXPECT_EQ(j.controlId, p.controlId) << c.json;
    EXPECT_EQ(j.item, p.item) << c.json;
    EXPECT_EQ(j.button, p.button) << c.json;
    EXPECT_EQ(j.env, p.env) << c.json;
    EXPECT_EQ(j.wait, p.wait) << c.json;
    EXPECT_EQ(j.text, p.text) << c.json;
    EXPECT_EQ(j.timeoutMs, p.timeoutMs) << c.json;
    EXPECT_EQ(j.count, p.count) << c.json;
  }
}

// A JSON line that is not a command is answered with why, and names its command when it can.
TEST(ParseCommandLine, ABadJsonLineIsExplained) {
  // When the line is not valid JSON or cmd is missing, not a string or empty, verb stays empty;
  // otherwise verb is cmd as given, even "tap 1004" or "#", while fractional or nested args, an
  // unknown key or a word where a number belongs are refused.
  const struct {
    const char* line;
    const char* verb;
  } cases[] = {
      {R"({"cmd":"quit")", ""},                   // cut off
      {R"({})", ""},                              // no cmd
      {R"({"cmd":7})", ""},                       // not a word
      {R"({"cmd":""})", ""},
      {R"({"cmd":"tap 1004"})", "tap 1004"},      // the arguments belong in args
      {R"({"cmd":"tap","args":"1004"})", "tap"},  // args not an array
      {R"({"cmd":"tap","args":[1004.5]})", "tap"},
      {R"({"cmd":"tap","args":[[1004]]})", "tap"},
      {R"({"cmd":"tap","id":1004})", "tap"},      // unknown key
      {R"({"cmd":"#"})", "#"},                    // not a comment in this form
      {R"({"cmd":"jump"})", "jump"},
      {R"({"cmd":"tap","args":["x"]})", "tap"},
  };
  for (const auto& c : cases) {
    const ParsedLine p = ParseCommandLine(c.line);
    EXPECT_FALSE(p.command.has_value()) << c.line;
    EXPECT_FALSE(p.empty) << c.line;
    EXPECT_FALSE(p.error.empty()) << c.line;
    EXPECT_EQ(p.verb, c.verb) << c.line;
  }
}

}  // namespace
}  // namespace pd::sim::frontend
