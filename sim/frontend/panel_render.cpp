#include "frontend/panel_render.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace pd::sim::frontend {
namespace {

const char* RouteWord(int route) {
  switch (route) {
    case 0: return "USB route";
    case 1: return "LAN route";
    case 2: return "WLAN route";
  }
  return "route";
}

class Writer {
 public:
  // Writes rows from the top down to `limit` (exclusive).
  Writer(CellGrid& grid, int limit)
      : grid_(grid), limit_(std::min(limit, grid.rows())), bottom_(limit_) {}

  bool Full() const { return row_ >= limit_; }
  // Rows below `limit` are kept for what follows (the whole grid's limit stays the bound).
  void Reserve(int rowsKept) { limit_ = std::max(row_, bottom_ - rowsKept); }

  void Heading(const std::string& text) {
    for (const std::string& line : WrapWords(text, std::max(grid_.columns(), 8))) {
      if (Full()) return;
      grid_.Put(0, row_++, line, Attr{Role::Accent, kFlagBold});
    }
  }
  // A line of text, one blank in; a text wider than the panel goes on in the next rows,
  // cut at blanks.
  void Line(const std::string& text, Role role = Role::Panel, std::uint8_t flags = 0) {
    for (const std::string& line : WrapWords(text, std::max(grid_.columns() - 1, 8))) {
      if (Full()) return;
      grid_.Put(1, row_++, line, Attr{role, flags});
    }
  }
  // A line from the first column, as it is: a shell command's lines, which a paste must
  // give back without a blank before the rest of a word cut at the line's end.
  void Flush(const std::string& text, Role role) {
    if (Full()) return;
    grid_.Put(0, row_++, text, Attr{role, kFlagNone});
  }
  // A long text cut at blanks into lines of the panel's width.
  void Wrapped(const std::string& text, Role role = Role::Panel, std::uint8_t flags = 0) {
    Line(text, role, flags);
  }
  void Gap() {
    if (!Full()) ++row_;
  }
  int RowsLeft() const { return limit_ - row_; }

 private:
  CellGrid& grid_;
  int limit_;
  int bottom_;
  int row_ = 0;
};

const char* YesNo(bool b, const char* yes, const char* no) { return b ? yes : no; }

}  // namespace

std::string UsbModeName(std::int32_t mode) {
  switch (mode) {
    case 2: return "LAN";
    case 3: return "COM";
    default: return "mode " + std::to_string(mode);
  }
}

std::string DeviceName(std::int32_t device) {
  switch (device) {
    case 0: return "none";
    case 4: return "network";
    case 6: return "USB unit";
    default: return std::to_string(device);
  }
}

std::string LinkSummary(const TerminalState& s) {
  std::vector<std::string> up;
  if (s.usbOpen == 1 && s.usbMode == 3 && s.cradleDocked) up.push_back("USB connected");
  if (s.usbOpen == 1 && s.usbMode == 2 && s.lanCablePlugged) up.push_back("LAN link up");
  if (s.wlanOn && s.wlanAssociated) up.push_back("WLAN link up");
  if (up.empty()) return "no link";
  std::string out;
  for (const auto& u : up) out += (out.empty() ? "" : ", ") + u;
  return out;
}

std::string WlanSummary(const TerminalState& s) {
  // The radio is the program's to switch; the association follows the access point (F4),
  // which only counts while the radio is on.
  if (!s.wlanOn) {
    return std::string("WLAN radio off (access point ") +
           YesNo(s.wlanAssociated, "in reach)", "out of reach)");
  }
  return std::string("WLAN radio on, ") + YesNo(s.wlanAssociated, "associated", "not associated");
}

std::string HumanBytes(std::uint64_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024ull * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
  }
  return buf;
}

std::string ProgressBar(std::uint64_t done, std::optional<std::uint64_t> total, int width) {
  const int inner = std::max(width - 2, 1);
  int filled = 0;
  if (total && *total > 0) {
    filled = static_cast<int>(std::min<std::uint64_t>(done, *total) * inner / *total);
  } else if (total && *total == 0) {
    filled = inner;
  }
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(inner - filled), '-') + "]";
}

namespace {

// How a shell reads each byte of a command: inside single quotes, or escaped by a backslash
// before it (outside quotes). quoted[i] and escaped[i] hold before byte i; quoted[size()] after
// the last.
struct ShellReading {
  std::vector<bool> quoted;
  std::vector<bool> escaped;
};

ShellReading ReadLikeAShell(const std::string& text) {
  ShellReading r;
  r.quoted.assign(text.size() + 1, false);
  r.escaped.assign(text.size() + 1, false);
  bool quoted = false, escapeNext = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    r.quoted[i] = quoted;
    r.escaped[i] = escapeNext;
    const char c = text[i];
    if (escapeNext) {
      escapeNext = false;
    } else if (quoted) {
      quoted = c != '\'';
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '\\') {
      escapeNext = true;
    }
  }
  r.quoted[text.size()] = quoted;
  r.escaped[text.size()] = escapeNext;
  return r;
}

// Where a word longer than a line is cut: the longest piece that fits in `width` with the
// continuation the cut needs ("\", or "'\" when the cut falls inside single quotes), ending
// after a '/' when one is in its second half. 0 when no piece fits.
std::size_t CutOf(const std::string& word, std::size_t width) {
  const ShellReading reading = ReadLikeAShell(word);
  std::size_t best = 0, bestSlash = 0;
  for (std::size_t c = 1; c < word.size(); ++c) {
    // Never inside a UTF-8 sequence, and never between a backslash and what it escapes.
    if ((static_cast<unsigned char>(word[c]) & 0xC0) == 0x80 || reading.escaped[c]) continue;
    if (c + (reading.quoted[c] ? 2 : 1) > width) break;
    best = c;
    if (word[c - 1] == '/') bestSlash = c;
  }
  return bestSlash * 2 >= best && bestSlash != 0 ? bestSlash : best;
}

}  // namespace

std::vector<std::string> ShellLines(const std::string& command, int width,
                                    const std::string& home) {
  // Words (blanks quoted or escaped belong to the word), with the home folder written "~" at
  // the start of a path.
  std::vector<std::string> words;
  std::string word;
  auto endWord = [&] {
    if (word.empty()) return;
    if (!home.empty() && home != "/" && word.size() > home.size() &&
        word.compare(0, home.size(), home) == 0 && word[home.size()] == '/') {
      word = "~" + word.substr(home.size());
    }
    words.push_back(word);
    word.clear();
  };
  const ShellReading reading = ReadLikeAShell(command);
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == ' ' && !reading.quoted[i] && !reading.escaped[i]) {
      endWord();
    } else {
      word.push_back(command[i]);
    }
  }
  endWord();
  // A line holds `width` - 2 characters before its " \".
  const std::size_t lineWidth = static_cast<std::size_t>(std::max(width, 10));
  const std::size_t room = lineWidth - 2;
  std::vector<std::string> lines;
  std::string line;
  for (std::string word : words) {
    if (!line.empty() && line.size() + 1 + word.size() <= room) {
      line += " " + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line + " \\");
    // A word longer than a line is cut, after a '/' where it can be: the shell drops a
    // backslash and the line break after it, also inside a word. Inside single quotes the
    // quote is closed before the backslash and opened again on the next line ('a'\ 'b' is ab).
    while (word.size() > room) {
      const std::size_t cut = CutOf(word, lineWidth);
      if (cut == 0) break;
      if (ReadLikeAShell(word).quoted[cut]) {
        lines.push_back(word.substr(0, cut) + "'\\");
        word = "'" + word.substr(cut);
      } else {
        lines.push_back(word.substr(0, cut) + "\\");
        word.erase(0, cut);
      }
    }
    line = word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

const std::vector<std::string>& KeyItems() {
  // Short enough that all of them fit the narrowest panel (kMinPanelColumns) in a few rows.
  static const std::vector<std::string> items = {
      "F10/^Q quit", "F7 start", "F1 hold", "F2 cradle",    "F3 cable",
      "F4 WLAN",     "F5 menu",  "F6 boot apps", "F8 copy curl", "click=tap",
  };
  return items;
}

std::vector<std::string> KeyLines(int columns) {
  std::vector<std::string> keyLines;
  for (const std::string& item : KeyItems()) {
    if (!keyLines.empty() && TextWidth(keyLines.back()) + 2 + TextWidth(item) <= columns) {
      keyLines.back() += "  " + item;
    } else {
      keyLines.push_back(item);
    }
  }
  return keyLines;
}

CellGrid RenderPanel(const PanelModel& m, int columns, int rows) {
  CellGrid grid(columns, rows, Attr{Role::Panel, kFlagNone});
  const TerminalState& d = m.device;
  const bool running = m.programState == "running";

  // The keys first: all of them on the last rows, the quit key on the first of them (a
  // panel too short for them all keeps the quit key).
  const std::vector<std::string> keyLines = KeyLines(columns);
  const int keyRows = std::min(static_cast<int>(keyLines.size()), std::max(1, rows - 4));
  for (int i = 0; i < keyRows; ++i) {
    grid.Put(0, rows - keyRows + i, keyLines[static_cast<std::size_t>(i)],
             Attr{Role::Accent, i == 0 ? kFlagBold : kFlagNone});
  }
  // The simulator's last word sits just above the keys, on up to two rows.
  const std::vector<std::string> noteLines =
      m.note.empty() ? std::vector<std::string>{} : WrapWords(m.note, columns);
  const int noteRows =
      std::min({static_cast<int>(noteLines.size()), 2, std::max(0, rows - keyRows - 4)});
  for (int i = 0; i < noteRows; ++i) {
    grid.Put(0, rows - keyRows - noteRows + i, noteLines[static_cast<std::size_t>(i)],
             Attr{Role::Warning, kFlagNone});
  }
  Writer w(grid, rows - keyRows - noteRows);

  // Standby: what it does now, how long the wait has left, how it last ended.
  const StandbyView& sb = m.standby;
  // Parcel Dock's state where the line has room for it (when it has ended, the next line
  // says so in any case).
  const std::string heading = "Standby (Parcel Dock: " + m.programState + ")";
  w.Heading(TextWidth(heading) <= columns ? heading : "Standby");
  if (!running) {
    w.Wrapped(m.notRunningWhy.empty()
                  ? std::string("Parcel Dock has ended: F7 starts it again")
                  : "Parcel Dock is not running: " + m.notRunningWhy + "; F7 starts it",
              Role::Warning, kFlagBold);
  } else {
    const bool active = sb.phase != StandbyPhase::Idle && sb.phase != StandbyPhase::Ended;
    w.Wrapped(active && sb.route >= 0 ? std::string(RouteWord(sb.route)) + ": " + sb.now
                                      : sb.now,
              sb.stopRequested ? Role::Warning : Role::Panel, active ? kFlagBold : kFlagNone);
  }
  const TransferProgress& p = m.progress;
  if (!m.transferServiceRunning) {
    w.Line("transfer service not running", Role::Warning);
  } else if (p.inProgress) {
    w.Line("receiving " + ToUtf8(p.fileName));
    char rate[48];
    std::snprintf(rate, sizeof rate, "%s/s", HumanBytes(static_cast<std::uint64_t>(
                                                 std::max(m.rateBytesPerSecond, 0.0)))
                                                 .c_str());
    w.Line(ProgressBar(p.bytesReceived, p.expectedBytes, std::min(columns - 2, 24)));
    w.Line(HumanBytes(p.bytesReceived) +
           (p.expectedBytes ? " of " + HumanBytes(*p.expectedBytes) : std::string{}) + ", " +
           rate);
  } else if (p.pendingPushes > 0) {
    w.Wrapped(std::to_string(p.pendingPushes) + " push(es) waiting for the next listen (up to " +
              std::to_string(kPendingPushSeconds) + " s)");
  }
  for (const std::string& problem : m.problems) w.Wrapped(problem, Role::Warning, kFlagBold);
  // The curl command is kept whole: the last push and the last end give way to it.
  const std::vector<std::string> commandLines =
      m.curlCommand.empty() ? std::vector<std::string>{}
                            : ShellLines(m.curlCommand, columns, m.home);
  w.Reserve(1 + std::max<int>(1, static_cast<int>(commandLines.size())));
  if (sb.lastPush) {
    const PushRecord& push = *sb.lastPush;
    std::string text = "last push: " +
                       (push.fileName.empty() ? std::string("(no name yet)") : push.fileName) +
                       ": ";
    if (push.listenResult == 0) {
      text += push.reason;
    } else if (push.listenResult == -265 || push.listenResult == -261) {
      // Dropped, not refused: the link went down or the wait was cancelled while it arrived.
      text += push.reason + ", result " + std::to_string(push.listenResult);
    } else {
      text += "refused" +
              (push.httpStatus ? ", HTTP " + std::to_string(*push.httpStatus) : std::string{}) +
              " (" + push.reason + "), result " + std::to_string(push.listenResult);
    }
    w.Wrapped(text, push.listenResult == 0 ? Role::Panel : Role::Warning);
  }
  if (sb.lastEnd) {
    w.Wrapped(std::string("last end: ") + (sb.lastEnd->failed ? "\"Failed\": " : "") +
                  sb.lastEnd->reason,
              sb.lastEnd->failed ? Role::Warning : Role::Panel);
  }
  w.Gap();
  w.Reserve(0);

  w.Heading("Push a file");
  if (!m.curlCommand.empty()) {
    for (const std::string& line : commandLines) w.Flush(line, Role::Accent);
  } else if (!running) {
    w.Line("no route open: F7 starts Parcel Dock");
  } else {
    w.Wrapped("no route open: start standby (its toggle)");
  }
  w.Gap();

  w.Heading("Terminal");
  w.Line(std::string("Cradle ") + YesNo(d.cradleDocked, "docked", "undocked") + ", LAN cable " +
         YesNo(d.lanCablePlugged, "plugged", "unplugged"));
  w.Line(WlanSummary(d));
  w.Line("USB unit " +
         (d.usbOpen == 1 ? "open " + UsbModeName(d.usbMode) : std::string("closed")) +
         ", device " + DeviceName(d.commDevice));
  w.Line("Link: " + LinkSummary(d));
  if (m.f1Held) w.Line("F1 held (until the next answer)", Role::Warning, kFlagBold);
  if (m.systemMenuOpen) w.Line("System menu open", Role::Accent);
  w.Gap();

  w.Heading("Receive folder \\FlashDisk\\QX_FILES\\drv1");
  if (m.files.empty()) w.Line("(empty)");
  const std::size_t maxFiles = 4;
  for (std::size_t i = 0; i < m.files.size() && i < maxFiles; ++i) {
    w.Line(m.files[i].name + "  " + HumanBytes(m.files[i].size));
  }
  if (m.files.size() > maxFiles) w.Line("... " + std::to_string(m.files.size() - maxFiles) + " more");
  w.Gap();

  w.Heading("Update service");
  if (!m.lastMaintenance) {
    w.Line("not called");
  } else {
    const MaintenanceRequest& r = *m.lastMaintenance;
    w.Line("called " + std::to_string(m.maintenanceCount) + "x; would install:");
    if (r.requestFileFound) {
      w.Wrapped(ToUtf8(r.fileName));
      w.Line("PkxDelete=" + ToUtf8(r.pkxDelete) + " NoDispEnd=" + ToUtf8(r.noDispEnd));
    } else {
      w.Line("no request file", Role::Warning);
    }
  }
  w.Gap();

  // The calls fill what is left.
  const int callRows = w.RowsLeft() - 1;
  if (callRows > 0 && !m.lastCalls.empty()) {
    w.Heading("Library calls");
    const std::size_t n =
        std::min<std::size_t>(m.lastCalls.size(), static_cast<std::size_t>(callRows));
    for (std::size_t i = m.lastCalls.size() - n; i < m.lastCalls.size(); ++i) {
      w.Line(m.lastCalls[i], Role::Panel, kFlagDim);
    }
  }
  return grid;
}

}  // namespace pd::sim::frontend
