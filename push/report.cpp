/*
 * Turns each TargetResult into the final output: a JSON line per target or an aligned table, with
 * HumanBytes scaling byte counts in powers of 1024. ExitStatus derives the process's exit code
 * from the same results.
 */
#include "push/report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace pd::push {

std::string HumanBytes(double bytes) {
  static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Divides until the value is below 1024 or the unit is TiB. For example, 1572864 gives 1.5 MiB,
  // while counts under 1024 print as whole bytes.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

std::string ResultJson(const TargetResult& r) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : r.files) {
    nlohmann::json file{{"name", f.name},       {"bytes", f.bytes},
                        {"state", FileStateName(f.state)}, {"status", f.status},
                        {"resumes", f.resumes}, {"restarts", f.restarts},
                        {"verified", f.verified}};
    if (!f.reason.empty()) file["reason"] = f.reason;
    files.push_back(std::move(file));
  }
  nlohmann::json j{{"target", r.target},
                   {"ok", r.ok},
                   {"stored", r.Stored()},
                   {"bytes", r.BytesStored()},
                   {"resumes", r.Resumes()},
                   {"seconds", static_cast<double>(r.elapsedMs) / 1000.0},
                   {"reason", r.reason},
                   {"files", files}};
  // Invalid UTF-8 in names or reasons is replaced instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ResultTable(const std::vector<TargetResult>& results, std::size_t filesPerTarget) {
  // The target column is at least as wide as its heading "target", and widens to the longest
  // target.
  std::size_t width = 6;
  for (const auto& r : results) width = std::max(width, r.target.size());
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %-7s %10s %7s %8s  %s\n", static_cast<int>(width),
                "target", "files", "bytes", "resumes", "time", "result");
  out += line;
  for (const auto& r : results) {
    int kept = 0;
    for (const auto& f : r.files) kept += f.state == FileState::kKept;
    // Kept files count as present. For example, a target where 2 of 3 names were already there and
    // 1 was stored shows 3/3.
    const std::string files = std::to_string(r.Stored() + kept) + "/" + std::to_string(filesPerTarget);
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", static_cast<double>(r.elapsedMs) / 1000.0);
    std::string result = r.ok ? "ok" : "FAILED: " + r.reason;
    // Pointing out kept files tells the reader that those names were not pushed this time.
    if (r.ok && kept > 0) result += " (" + std::to_string(kept) + " kept as found)";
    std::snprintf(line, sizeof line, "%-*s  %-7s %10s %7d %8s  ", static_cast<int>(width),
                  r.target.c_str(), files.c_str(), HumanBytes(static_cast<double>(r.BytesStored())).c_str(),
                  r.Resumes(), time);
    out += line;
    out += result;
    out += '\n';
  }
  return out;
}

int ExitStatus(const std::vector<TargetResult>& results) {
  // No results at all counts as failure.
  if (results.empty()) return 1;
  for (const auto& r : results) {
    if (!r.ok) return 1;
  }
  return 0;
}

}  // namespace pd::push
