#include "host/wine_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/reg_file.h"
#include "base/reg_tree.h"

namespace pd::sim::frontend {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// A first start of a new prefix builds Wine's system folders and registry.
constexpr milliseconds kPrefixBuildLimit{180000};
constexpr milliseconds kRegistryToolLimit{60000};

std::optional<std::string> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An exclusive lock on a file for the life of the object (waits for it).
class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// UTF-8 text to UTF-16LE with a byte-order mark and CRLF line ends: the form Wine's regedit
// reads whatever the locale.
std::string Utf16LeWithBom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    int extra = 0;
    if (c >= 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    }
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    if (cp == '\n') unit('\r');
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Fonts with Japanese and Chinese glyphs that Debian installs (fonts-wqy-microhei,
// fonts-droid-fallback). Wine's own Tahoma has none: on a Japanese or Chinese terminal the
// dialog fonts are replaced by one of these, as the terminal's own system font has the glyphs.
struct CjkFont {
  const char* path;
  const char* face;
};
constexpr CjkFont kCjkFonts[] = {
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "WenQuanYi Micro Hei"},
    {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "Droid Sans Fallback"},
};

// Registry text that puts a CJK font in place of the dialog fonts for `language` (1041, 2052),
// or takes such a replacement away for the other languages.
std::string FontSubstituteText(std::uint16_t language) {
  std::string face;
  if (language == 1041 || language == 2052) {
    for (const CjkFont& f : kCjkFonts) {
      if (fs::exists(f.path)) {
        face = f.face;
        break;
      }
    }
  }
  std::string text =
      "\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\"
      "FontSubstitutes]\n";
  // The dialog's font, the dialog fonts' aliases and the faces Wine's message boxes and
  // system metrics name for these languages.
  for (const char* font : {"Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "MS UI Gothic",
                           "MS Gothic", "Yu Gothic UI", "Meiryo UI", "SimSun", "NSimSun",
                           "Microsoft YaHei", "Microsoft YaHei UI", "Segoe UI"}) {
    text += "\"" + std::string(font) + "\"=" + (face.empty() ? "-" : "\"" + face + "\"") + "\n";
  }
  // Fonts that Wine reaches through Tahoma's font links (message boxes, Latin text kept in
  // Tahoma) find the CJK face too.
  text += "\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n";
  for (const char* font : {"MS UI Gothic", "SimSun"}) {
    text += "\"" + std::string(font) + "\"=" + (face.empty() ? "-" : "\"" + face + "\"") + "\n";
  }
  // Xvfb runs no window manager: Wine then draws captions and frames itself, as the terminal
  // does, instead of leaving them to a manager that is not there.
  text += "\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n\"Managed\"=\"N\"\n\"Decorated\"=\"N\"\n";
  return text;
}

bool MakePrefix(const fs::path& dir, const std::string& display, const fs::path& log,
                std::string* error) {
  ChildSpec spec;
  spec.argv = {"wine", "wineboot", "--init"};
  spec.env = {{"WINEPREFIX", dir.string()},
              {"DISPLAY", display},
              {"WINEDEBUG", "-all"},
              {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  spec.logFile = log;
  const auto status = RunToEnd(spec, kPrefixBuildLimit, error);
  if (!status || *status != 0) {
    if (error && error->empty()) *error = "wineboot failed on " + dir.string();
    return false;
  }
  // wineboot returns before Wine's server has written the registry files.
  ChildSpec wait = spec;
  wait.argv = {"wineserver", "-w"};
  RunToEnd(wait, kPrefixBuildLimit, nullptr);
  return fs::exists(dir / "system.reg");
}

bool CopyTree(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    if (error) *error = "cannot copy the Wine prefix " + from.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::string RegistryImportText(std::string_view regFileText, std::string_view label,
                               std::uint16_t language, std::string* error) {
  RegTree tree;
  const std::string parseError = ParseRegFile(regFileText, label, tree);
  if (!parseError.empty()) {
    if (error) *error = parseError;
    return {};
  }
  // An import only adds and changes: the key goes first, then comes back as the file has it.
  const std::string body = FormatRegFile(tree);
  const std::size_t afterHeader = body.find('\n');
  std::string text(kRegFileHeader);
  text += "\n\n[-";
  text += kTerminalRegistryKey;
  text += "]\n";
  if (afterHeader != std::string::npos) text += body.substr(afterHeader + 1);
  return text + FontSubstituteText(language);
}

std::string MissingForWine(const fs::path& wineDir) {
  std::string missing;
  auto add = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
  if (FindInPath("wine").empty()) add("wine (Debian packages wine, wine64)");
  if (FindInPath("Xvfb").empty()) add("Xvfb (Debian package xvfb)");
  for (const char* file : {"parceldock.exe", "probe.exe", "qxCommLib.dll", "qxUnifyLib.dll",
                           "qxSysLib.dll", "qxFileLib.dll"}) {
    if (!fs::exists(wineDir / file)) add((wineDir / file).string() + " (scripts/build-win32.sh)");
  }
  return missing;
}

std::string WindowsPathOnZ(const fs::path& hostPath) {
  std::string s = "Z:" + fs::absolute(hostPath).lexically_normal().string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// ---- XDisplay ----

std::unique_ptr<XDisplay> XDisplay::Start(int width, int height, const fs::path& log,
                                          std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  ChildSpec spec;
  spec.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
               "-noreset"};
  spec.logFile = log;
  spec.inheritFd = fds[1];
  auto child = ChildProcess::Start(spec, error);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return nullptr;
  }
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 20000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) {
    if (error) *error = "Xvfb did not start (see " + log.string() + ")";
    return nullptr;
  }
  auto display = std::unique_ptr<XDisplay>(new XDisplay());
  display->xvfb_ = std::move(*child);
  display->name_ = ":" + number;
  return display;
}

XDisplay::~XDisplay() { xvfb_.Kill(); }

// ---- WinePrefix ----

std::unique_ptr<WinePrefix> WinePrefix::Prepare(const fs::path& root, const fs::path& templateDir,
                                                const std::string& display, const fs::path& log,
                                                std::string* error) {
  auto prefix = std::unique_ptr<WinePrefix>(new WinePrefix());
  prefix->path_ = root / ".sim" / "wine";
  prefix->display_ = display;
  prefix->log_ = log;
  std::error_code ec;
  fs::create_directories(root / ".sim", ec);
  if (!fs::exists(prefix->path_ / "system.reg")) {
    fs::remove_all(prefix->path_, ec);
    if (!templateDir.empty()) {
      fs::create_directories(templateDir.parent_path(), ec);
      {
        FileLock lock(templateDir.string() + ".lock");
        if (!fs::exists(templateDir / "system.reg")) {
          const fs::path building = templateDir.string() + ".building";
          fs::remove_all(building, ec);
          if (!MakePrefix(building, display, log, error)) return nullptr;
          fs::remove_all(templateDir, ec);
          fs::rename(building, templateDir, ec);
          if (ec) {
            if (error) *error = "cannot place the Wine prefix template: " + ec.message();
            return nullptr;
          }
        }
      }
      if (!CopyTree(templateDir, prefix->path_, error)) return nullptr;
    } else if (!MakePrefix(prefix->path_, display, log, error)) {
      return nullptr;
    }
  }
  // The terminal root as a drive of its own.
  const fs::path drive = prefix->path_ / "dosdevices" / (std::string(1, kTerminalDrive) + ":");
  fs::remove(drive, ec);
  fs::create_directory_symlink(root, drive, ec);
  if (ec) {
    if (error) *error = "cannot map drive " + std::string(1, kTerminalDrive) + ": " + ec.message();
    return nullptr;
  }
  return prefix;
}

std::map<std::string, std::string> WinePrefix::Environment() const {
  return {{"WINEPREFIX", path_.string()},
          {"DISPLAY", display_},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

std::optional<int> WinePrefix::RunWine(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env,
                                       milliseconds timeout, std::string* error) const {
  ChildSpec spec;
  spec.argv = {"wine"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = Environment();
  for (const auto& [k, v] : env) spec.env[k] = v;
  spec.logFile = log_;
  return RunToEnd(spec, timeout, error);
}

bool WinePrefix::ImportRegistry(const fs::path& regFile, std::uint16_t language,
                                std::string* error) const {
  // A terminal without a registry file has an empty registry.
  const std::string fileText = ReadAll(regFile).value_or(std::string(kRegFileHeader) + "\n");
  std::string parseError;
  const std::string importText =
      RegistryImportText(fileText, regFile.string(), language, &parseError);
  if (importText.empty()) {
    if (error) *error = parseError;
    return false;
  }
  const fs::path import = path_ / "terminal-import.reg";
  {
    std::ofstream out(import, std::ios::binary | std::ios::trunc);
    out << Utf16LeWithBom(importText);
  }
  const auto status = RunWine({"regedit", "/S", WindowsPathOnZ(import)}, {}, kRegistryToolLimit,
                              error);
  if (!status || *status != 0) {
    if (error && error->empty()) *error = "wine regedit could not import " + regFile.string();
    return false;
  }
  return true;
}

bool WinePrefix::ExportRegistryInto(const fs::path& regFile, std::string* error) const {
  const fs::path exported = path_ / "terminal-export.reg";
  std::error_code ec;
  fs::remove(exported, ec);
  const auto status = RunWine({"regedit", "/E", WindowsPathOnZ(exported), kTerminalRegistryKey},
                              {}, kRegistryToolLimit, error);
  const auto exportText = ReadAll(exported);
  if (!status || !exportText) {
    // The key does not exist in Wine (nothing was ever written): nothing to bring back.
    return status.has_value();
  }
  RegTree tree;
  if (const auto current = ReadAll(regFile)) {
    const std::string e = ParseRegFile(*current, regFile.string(), tree);
    if (!e.empty()) {
      if (error) *error = e;
      return false;
    }
  }
  const std::string removal = std::string(kRegFileHeader) + "\n\n[-" + kTerminalRegistryKey + "]\n";
  ParseRegFile(removal, "removal", tree);
  const std::string e = ParseRegFile(*exportText, exported.string(), tree);
  if (!e.empty()) {
    if (error) *error = e;
    return false;
  }
  return WriteFileAtomically(regFile, FormatRegFile(tree), error);
}

void WinePrefix::WaitServerIdle(milliseconds timeout) const {
  ChildSpec spec;
  spec.argv = {"wineserver", "-w"};
  spec.env = Environment();
  RunToEnd(spec, timeout, nullptr);
}

}  // namespace pd::sim::frontend
