#include "transfer/transfer_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace pd::sim {
namespace {

// A missing file, or one with no newline at all, yields "".
std::string WholeLines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  const auto last = text.rfind('\n');
  text.resize(last == std::string::npos ? 0 : last + 1);  // a torn last line is dropped
  return text;
}

}  // namespace

TransferLog::TransferLog(std::filesystem::path file, std::uint64_t maxBytes)
    : file_(std::move(file)), maxBytes_(maxBytes) {}

std::string TransferLog::Line(const TransferLogEntry& e) {
  nlohmann::json j{{"event", e.event}, {"utcMs", e.utcMs}, {"route", e.route}};
  if (!e.peer.empty()) j["peer"] = e.peer;
  if (!e.file.empty()) j["file"] = e.file;
  // An "end" line always carries bytes, even zero; other events omit a zero, which Parse reads
  // back as 0.
  if (e.bytes != 0 || e.event == "end") j["bytes"] = e.bytes;
  if (e.result) j["result"] = *e.result;
  if (e.http != 0) j["http"] = e.http;
  if (!e.digest.empty()) j["digest"] = e.digest;
  if (!e.detail.empty()) j["detail"] = e.detail;
  // Invalid UTF-8 in a field is replaced instead of throwing, so Append never fails on text.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<TransferLogEntry> TransferLog::Parse(const std::string& line) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the line is
  // skipped.
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("event")) return std::nullopt;
  TransferLogEntry e;
  e.event = j.value("event", "");
  e.utcMs = j.value("utcMs", std::int64_t{0});
  e.route = j.value("route", -1);
  e.peer = j.value("peer", "");
  e.file = j.value("file", "");
  e.bytes = j.value("bytes", std::uint64_t{0});
  // Only a present key sets result, so an absent one stays nullopt rather than 0.
  if (j.contains("result")) e.result = j.value("result", 0);
  e.http = j.value("http", 0);
  e.digest = j.value("digest", "");
  e.detail = j.value("detail", "");
  return e;
}

void TransferLog::Append(const TransferLogEntry& entry) {
  const std::string line = Line(entry);
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  // Example: maxBytes 1,048,576, file 1,048,500 and a 100-byte line gives 1,048,600, so the file
  // rotates first; when file_size fails (no file yet) nothing rotates.
  if (!ec && size + line.size() > maxBytes_) {
    std::filesystem::path old = file_;
    old += ".1";
    std::filesystem::rename(file_, old, ec);
  }
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write for the whole line: a kill leaves it whole or absent.
  const ssize_t n = ::write(fd, line.data(), line.size());
  if (n == static_cast<ssize_t>(line.size())) ::fdatasync(fd);
  ::close(fd);
}

std::string TransferLog::Text() const {
  std::lock_guard lock(mutex_);
  std::filesystem::path old = file_;
  old += ".1";
  return WholeLines(old) + WholeLines(file_);
}

std::optional<TransferLogEntry> TransferLog::LastEnd() const {
  std::istringstream lines(Text());
  std::optional<TransferLogEntry> last;
  for (std::string line; std::getline(lines, line);) {
    auto e = Parse(line);
    if (e && e->event == "end") last = std::move(e);
  }
  return last;
}

}  // namespace pd::sim
