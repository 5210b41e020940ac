/*
 * Turns one line of the headless protocol into a Command or an error. ParseCommandLine picks the
 * reader by the first non-blank character: '{' goes through WordsOfJsonCommand, anything else
 * through SplitWords. Both give a list of words whose first is the command word. The words are
 * then checked verb by verb against fixed tables of key, environment and wait names, filling only
 * the Command fields that verb uses and leaving the rest at their defaults. ParsedLine carries the
 * lower-cased verb even when the line fails, so an error answer can still name the command.
 */
#include "frontend/headless_protocol.h"

#include <cctype>
#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace pd::sim::frontend {
namespace {

// Reads a whole word as an integer of type T: decimal, or hexadecimal after a 0x or 0X prefix. An
// empty word, trailing characters or a value outside T's range fail. For example "0x1F" gives 31,
// and "12ms" fails at the 'm'. Range and sign come from T, so the same word can pass for int and
// fail for an unsigned type.
template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  int base = 10;
  // The size > 2 test keeps a bare "0x" decimal: from_chars then reads only the 0, and the
  // leftover x makes the end check fail.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // On failure from_chars leaves *out unchanged, so callers keep whatever they stored before.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc{} && end == text.data() + text.size();
}

// One named key and its virtual-key code; NameOfVirtualKey takes the first entry with a given
// code.
struct KeyName {
  const char* name;
  std::uint8_t vk;
};

// Lower-case names that VirtualKeyFromName accepts after alias folding; NameOfVirtualKey reads the
// same table backwards, so a name and its code round-trip.
constexpr KeyName kKeyNames[] = {
    {"backspace", 0x08}, {"tab", 0x09},   {"enter", 0x0D}, {"shift", 0x10},
    {"control", 0x11},   {"alt", 0x12},   {"escape", 0x1B}, {"space", 0x20},
    {"left", 0x25},      {"up", 0x26},    {"right", 0x27}, {"down", 0x28},
    {"f1", 0x70},        {"f2", 0x71},    {"f3", 0x72},    {"f4", 0x73},
    {"f5", 0x74},        {"f6", 0x75},    {"f7", 0x76},    {"f8", 0x77},
    {"f9", 0x78},        {"f10", 0x79},   {"f11", 0x7A},   {"f12", 0x7B},
    {"processkey", 0xE5},
};

// Other spellings, folded to a name of kKeyNames before the table lookup; a canonical name missing
// from kKeyNames would make its alias match nothing.
constexpr struct {
  const char* name;
  const char* canonical;
} kKeyAliases[] = {{"bs", "backspace"}, {"back", "backspace"}, {"return", "enter"},
                   {"esc", "escape"},   {"ctrl", "control"},   {"menu", "alt"}};

// Environment words after env; a two-word form such as "sysmenu open" is joined with '-' before
// the lookup, which is why two-part names here are hyphenated.
struct EnvName {
  const char* name;
  EnvChange change;
};

constexpr EnvName kEnvNames[] = {
    {"dock", EnvChange::Dock},
    {"undock", EnvChange::Undock},
    {"plug", EnvChange::Plug},
    {"unplug", EnvChange::Unplug},
    {"associate", EnvChange::Associate},
    {"dissociate", EnvChange::Dissociate},
    {"sysmenu-open", EnvChange::SystemMenuOpen},
    {"sysmenu-close", EnvChange::SystemMenuClose},
    {"bootapps", EnvChange::BootAppsStart},
    {"disk-full", EnvChange::DiskFull},
    {"disk-ok", EnvChange::DiskOk},
};

// Reads an optional trailing timeout at words[i].
bool ReadTimeout(const std::vector<std::string>& words, std::size_t i, Command* c,
                 std::string* error) {
  // No word left: the default timeout already set in Command stays.
  if (i >= words.size()) return true;
  // The timeout must be the last word, so anything after it is an error rather than being ignored.
  if (i + 1 != words.size()) {
    *error = "too many words";
    return false;
  }
  std::uint32_t ms = 0;
  // The upper bound is one hour in milliseconds; for wait sleep this same number is the sleep
  // length.
  if (!ParseNumber(words[i], &ms) || ms > 3600000) {
    *error = "timeout must be milliseconds from 0 to 3600000: " + words[i];
    return false;
  }
  c->timeoutMs = ms;
  return true;
}

// Case-insensitive yes/no word: "On" and "TRUE" pass, while "2" or "y" fail and leave *out
// untouched.
bool ParseFlag(const std::string& word, bool* out) {
  const std::string w = Lower(word);
  if (w == "1" || w == "true" || w == "yes" || w == "on") {
    *out = true;
    return true;
  }
  if (w == "0" || w == "false" || w == "no" || w == "off") {
    *out = false;
    return true;
  }
  return false;
}

// Fills the wait fields of c from w, where w[0] is the verb and w[1] the condition. Each branch
// ends in ReadTimeout at the index after its own arguments, so "wait text 1004 Ready 500" reads
// the timeout from index 4.
bool ParseWait(const std::vector<std::string>& w, Command* c, std::string* error) {
  if (w.size() < 2) {
    *error = "wait needs a condition";
    return false;
  }
  const std::string what = Lower(w[1]);
  // Parses the control id at w[i] straight into c->controlId and writes its own error message.
  auto needId = [&](std::size_t i) {
    if (i >= w.size() || !ParseNumber(w[i], &c->controlId)) {
      *error = "wait " + what + " needs a control id";
      return false;
    }
    return true;
  };
  if (what == "text") {
    c->wait = WaitKind::Text;
    if (!needId(2)) return false;
    // An empty text is possible only as a quoted "", because SplitWords keeps such a word.
    if (w.size() < 4) {
      *error = "wait text needs a control id and a text";
      return false;
    }
    c->text = w[3];
    return ReadTimeout(w, 4, c, error);
  }
  if (what == "checked" || what == "enabled") {
    c->wait = what == "checked" ? WaitKind::Checked : WaitKind::Enabled;
    if (!needId(2)) return false;
    if (w.size() < 4 || !ParseFlag(w[3], &c->flag)) {
      *error = "wait " + what + " needs a control id and 0 or 1";
      return false;
    }
    return ReadTimeout(w, 4, c, error);
  }
  if (what == "window" || what == "file" || what == "nofile") {
    c->wait = what == "window" ? WaitKind::Window
              : what == "file" ? WaitKind::File
                               : WaitKind::NoFile;
    if (w.size() < 3) {
      *error = "wait " + what + " needs a name";
      return false;
    }
    c->text = w[2];
    return ReadTimeout(w, 3, c, error);
  }
  if (what == "sleep") {
    c->wait = WaitKind::Sleep;
    // Exactly three words: here the milliseconds are required, and ReadTimeout stores them in
    // timeoutMs, which the session then sleeps for.
    if (w.size() != 3) {
      *error = "wait sleep needs milliseconds";
      return false;
    }
    return ReadTimeout(w, 2, c, error);
  }
  // Conditions that take nothing beyond the optional timeout.
  static constexpr struct {
    const char* name;
    WaitKind kind;
  } kSimple[] = {{"box", WaitKind::Box},
                 {"nobox", WaitKind::NoBox},
                 {"idle", WaitKind::Idle},
                 {"listening", WaitKind::Listening},
                 {"maintenance", WaitKind::Maintenance},
                 {"exit", WaitKind::Exit}};
  for (const auto& s : kSimple) {
    if (what == s.name) {
      c->wait = s.kind;
      return ReadTimeout(w, 2, c, error);
    }
  }
  *error = "unknown wait condition: " + w[1];
  return false;
}

}  // namespace

// Lower-cases the name, maps an alias to its canonical name, then tries the table and finally a
// number. "ESC" becomes "escape" and gives 0x1B; "65" and "0x41" both give 65. Zero means unknown,
// so a numeric 0 is refused along with anything above 254.
std::uint8_t VirtualKeyFromName(std::string_view name) {
  std::string n = Lower(name);
  for (const auto& a : kKeyAliases) {
    if (n == a.name) n = a.canonical;
  }
  for (const KeyName& k : kKeyNames) {
    if (n == k.name) return k.vk;
  }
  unsigned value = 0;
  if (ParseNumber(n, &value) && value >= 1 && value <= 254) return static_cast<std::uint8_t>(value);
  return 0;
}

// Names come from kKeyNames; any other code becomes two lower-case hex digits, e.g. 65 gives
// "0x41" and 7 gives "0x07".
std::string NameOfVirtualKey(std::uint8_t vk) {
  for (const KeyName& k : kKeyNames) {
    if (k.vk == vk) return k.name;
  }
  static const char* hex = "0123456789abcdef";
  // vk >> 4 and vk & 0xF are each below 16, so both index inside the digit string.
  return std::string("0x") + hex[vk >> 4] + hex[vk & 0xF];
}

// Walks the line once, skipping runs of space, tab and CR between words. An unquoted word runs to
// the next blank and keeps quotes and backslashes as plain characters. A word that starts with '"'
// is read with escapes until the closing quote. Any error drops the whole line with nullopt, and
// the error pointer may be null.
std::optional<std::vector<std::string>> SplitWords(std::string_view line, std::string* error) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // Reads exactly four hex digits at `at` as one UTF-16 unit; fails if fewer than four characters
  // are left or any of them is not a hex digit.
  auto hex4 = [&](std::size_t at, char32_t* out) {
    if (at + 4 > line.size()) return false;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(line.data() + at, line.data() + at + 4, v, 16);
    if (ec != std::errc{} || end != line.data() + at + 4) return false;
    *out = v;
    return true;
  };
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        word.push_back(line[i++]);
      }
      words.push_back(std::move(word));
      continue;
    }
    ++i;  // opening quote
    bool closed = false;
    while (i < line.size()) {
      const char ch = line[i++];
      if (ch == '"') {
        closed = true;
        break;
      }
      if (ch != '\\') {
        word.push_back(ch);
        continue;
      }
      // A backslash as the last character leaves the loop with closed still false, so it is
      // reported as an unclosed quote.
      if (i >= line.size()) break;
      const char esc = line[i++];
      switch (esc) {
        case '"': word.push_back('"'); break;
        case '\\': word.push_back('\\'); break;
        case 'n': word.push_back('\n'); break;
        case 't': word.push_back('\t'); break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(i, &unit)) {
            if (error) *error = "bad \\u escape";
            return std::nullopt;
          }
          i += 4;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (i + 1 < line.size() && line[i] == '\\' && line[i + 1] == 'u' &&
                hex4(i + 2, &low) && low >= 0xDC00 && low <= 0xDFFF) {
              // Skips the backslash, the u and the four digits of the low half.
              i += 6;
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              if (error) *error = "unpaired surrogate in \\u escape";
              return std::nullopt;
            }
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A low surrogate with no high one before it.
            if (error) *error = "unpaired surrogate in \\u escape";
            return std::nullopt;
          }
          AppendUtf8(unit, &word);
          break;
        }
        default:
          if (error) *error = std::string("unknown escape \\") + esc;
          return std::nullopt;
      }
    }
    if (!closed) {
      if (error) *error = "unclosed quote";
      return std::nullopt;
    }
    // Text glued to a closing quote, as in "a"b, is refused rather than merged into one word.
    if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      if (error) *error = "a quoted word must be followed by a blank";
      return std::nullopt;
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Parses without exceptions, then accepts only an object with a non-empty string "cmd" and an
// optional "args"; any other key fails. The words are cmd as given, followed by each arg: strings
// unchanged and integers in decimal. So {"cmd":"tap","args":[1004,1]} yields tap, 1004, 1. The
// quoting and escapes of the word syntax do not apply here.
std::optional<std::vector<std::string>> WordsOfJsonCommand(std::string_view line,
                                                           std::string* verb,
                                                           std::string* error) {
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    *error = "not a JSON object";
    return std::nullopt;
  }
  const auto cmd = object.find("cmd");
  if (cmd == object.end() || !cmd->is_string() || cmd->get<std::string>().empty()) {
    *error = "a JSON command needs \"cmd\": the command word";
    return std::nullopt;
  }
  *verb = Lower(cmd->get<std::string>());
  // verb is already set, so this error and the later ones can still name the command.
  if (verb->find_first_of(" \t\r") != std::string::npos) {
    *error = "\"cmd\" is one word; the others go in \"args\"";
    return std::nullopt;
  }
  std::vector<std::string> words{cmd->get<std::string>()};
  for (const auto& [key, value] : object.items()) {
    if (key == "cmd") continue;
    if (key != "args") {
      *error = "unknown key in a JSON command: " + key + " (cmd and args)";
      return std::nullopt;
    }
    if (!value.is_array()) {
      *error = "\"args\" must be an array of strings and whole numbers";
      return std::nullopt;
    }
    for (const auto& arg : value) {
      if (arg.is_string()) {
        words.push_back(arg.get<std::string>());
      } else if (arg.is_number_integer()) {
        // dump of an integer is its decimal text, e.g. -3 becomes "-3"; floats, booleans, null and
        // nested values fall to the error below.
        words.push_back(arg.dump());
      } else {
        *error = "\"args\" must be an array of strings and whole numbers: " + arg.dump();
        return std::nullopt;
      }
    }
  }
  return words;
}

// Splits the line, drops blank and comment lines, then checks the words against the grammar of
// their verb. Each branch sets kind and its own fields. A failure returns a ParsedLine with only
// verb and error; success moves the Command in.
ParsedLine ParseCommandLine(std::string_view line) {
  ParsedLine parsed;
  std::string error;
  std::optional<std::vector<std::string>> words;
  // The first non-blank character decides between JSON and words; an all-blank line has none and
  // ends up empty.
  const auto first = line.find_first_not_of(" \t\r");
  const bool jsonLine = first != std::string_view::npos && line[first] == '{';
  if (jsonLine) {
    words = WordsOfJsonCommand(line, &parsed.verb, &error);
  } else {
    if (first != std::string_view::npos) {
      const auto end = line.find_first_of(" \t\r", first);
      // This verb is the first blank-separated run of the raw line, taken before splitting, so it
      // is known even when SplitWords fails.
      parsed.verb = Lower(line.substr(first, end == std::string_view::npos ? end : end - first));
    }
    words = SplitWords(line, &error);
  }
  if (!words) {
    parsed.error = error;
    return parsed;
  }
  // A first word that starts with '#', quoted or not, makes the line a comment; JSON lines are
  // never comments.
  if (words->empty() || (!jsonLine && (*words)[0].rfind('#', 0) == 0)) {
    parsed.empty = true;
    return parsed;
  }
  const std::vector<std::string>& w = *words;
  Command c;
  c.verb = Lower(w[0]);
  // Returns the ParsedLine with error set and no command, so every refusal below ends parsing.
  auto fail = [&](const std::string& why) {
    parsed.error = why;
    return parsed;
  };
  auto exactly = [&](std::size_t n) { return w.size() == n; };

  if (c.verb == "press" || c.verb == "down" || c.verb == "up") {
    c.kind = c.verb == "press" ? CommandKind::Press
             : c.verb == "down" ? CommandKind::KeyDown
                                : CommandKind::KeyUp;
    if (!exactly(2)) return fail(c.verb + " needs one key name");
    // keyName stores the canonical name, so "esc" and "0x1B" both answer as escape.
    c.virtualKey = VirtualKeyFromName(w[1]);
    if (c.virtualKey == 0) return fail("unknown key: " + w[1]);
    c.keyName = NameOfVirtualKey(c.virtualKey);
  } else if (c.verb == "tap") {
    c.kind = CommandKind::Tap;
    // Two or three words, and the control id must parse as a number.
    if (w.size() < 2 || w.size() > 3 || !ParseNumber(w[1], &c.controlId)) {
      return fail("tap needs a control id and, for a list, an entry number");
    }
    if (w.size() == 3) {
      int item = 0;
      // Entry numbers start at 0; a negative one is refused.
      if (!ParseNumber(w[2], &item) || item < 0) return fail("bad list entry: " + w[2]);
      c.item = item;
    }
  } else if (c.verb == "tapat") {
    c.kind = CommandKind::TapAt;
    if (!exactly(3) || !ParseNumber(w[1], &c.x) || !ParseNumber(w[2], &c.y)) {
      return fail("tapat needs x and y in pixels");
    }
  } else if (c.verb == "answer") {
    c.kind = CommandKind::Answer;
    if (!exactly(2)) return fail("answer needs a button: yes, no, ok or cancel");
    c.button = Lower(w[1]);
    if (c.button != "yes" && c.button != "no" && c.button != "ok" && c.button != "cancel") {
      return fail("unknown button: " + w[1] + " (yes, no, ok or cancel)");
    }
  } else if (c.verb == "env") {
    c.kind = CommandKind::Env;
    std::string what;
    if (w.size() == 3) {
      // Joining the two words means "env disk full" and "env disk-full" both match disk-full.
      what = Lower(w[1]) + "-" + Lower(w[2]);  // "env sysmenu open"
    } else if (w.size() == 2) {
      what = Lower(w[1]);
    } else {
      return fail("env needs what to change");
    }
    bool found = false;
    for (const EnvName& e : kEnvNames) {
      if (what == e.name) {
        c.env = e.change;
        found = true;
      }
    }
    if (!found) {
      return fail("unknown environment change: " + what +
                  " (dock, undock, plug, unplug, associate, dissociate, sysmenu open, "
                  "sysmenu close, bootapps, disk full, disk ok)");
    }
  } else if (c.verb == "render") {
    c.kind = CommandKind::Render;
    // Both sizes must lie in 1..kMaxRenderCells; with no size, render answers with the screen
    // alone.
    if (w.size() == 3) {
      int columns = 0, rows = 0;
      if (!ParseNumber(w[1], &columns) || !ParseNumber(w[2], &rows) || columns < 1 ||
          rows < 1 || columns > kMaxRenderCells || rows > kMaxRenderCells) {
        return fail("render needs a window's columns and rows, 1 to " +
                    std::to_string(kMaxRenderCells));
      }
      c.size = std::pair{columns, rows};
    } else if (!exactly(1)) {
      return fail("render takes nothing, or a window's columns and rows");
    }
  } else if (c.verb == "screen" || c.verb == "device" || c.verb == "files" ||
             c.verb == "start" || c.verb == "quit") {
    c.kind = c.verb == "screen"   ? CommandKind::Screen
             : c.verb == "device" ? CommandKind::Device
             : c.verb == "files"  ? CommandKind::Files
             : c.verb == "start"  ? CommandKind::Start
                                  : CommandKind::Quit;
    if (!exactly(1)) return fail(c.verb + " takes no arguments");
  } else if (c.verb == "calls") {
    c.kind = CommandKind::Calls;
    // With no count, c.count stays empty.
    if (w.size() > 2) return fail("calls takes at most a count");
    if (w.size() == 2) {
      std::size_t n = 0;
      if (!ParseNumber(w[1], &n)) return fail("bad count: " + w[1]);
      c.count = n;
    }
  } else if (c.verb == "wait") {
    c.kind = CommandKind::Wait;
    // ParseWait writes its own message into error, which is passed on unchanged.
    if (!ParseWait(w, &c, &error)) return fail(error);
  } else {
    return fail("unknown command: " + w[0]);
  }
  parsed.command = std::move(c);
  return parsed;
}

}  // namespace pd::sim::frontend
