/*
 * Formats one status line per target and keeps, under a mutex, each target's latest progress and a
 * smoothed send rate. Update is called from the push threads and Redraw from the drawing thread.
 * Redraw turns the lines into cursor-up and clear-line sequences that overwrite the block in
 * place.
 */
#include "push/progress_board.h"

#include <cstdio>

#include "push/report.h"

namespace pd::push {

std::string ProgressLine(const std::string& target, const TargetProgress& p,
                         double bytesPerSecond) {
  std::string line = target + "  " + HumanBytes(static_cast<double>(p.done)) + "/" +
                     HumanBytes(static_cast<double>(p.total));
  char part[64];
  // A total of 0 shows 100% without dividing by zero. For example, 12 MiB of 64 MiB gives 1200/64,
  // shown as 18%.
  const int percent = p.total == 0 ? 100 : static_cast<int>(p.done * 100 / p.total);
  std::snprintf(part, sizeof part, "  %3d%%", percent);
  line += part;
  if (p.phase == "pushing" && bytesPerSecond > 0) {
    line += "  " + HumanBytes(bytesPerSecond) + "/s";
    // min keeps the unsigned subtraction from wrapping if done ever passes total.
    const double left = static_cast<double>(p.total - std::min(p.done, p.total)) / bytesPerSecond;
    std::snprintf(part, sizeof part, "  ETA %.0f s", left);
    line += part;
  }
  line += "  " + p.phase;
  return line;
}

ProgressBoard::ProgressBoard(std::vector<std::string> targets, Clock& clock)
    : targets_(std::move(targets)), rows_(targets_.size()), clock_(clock) {
  for (auto& r : rows_) r.progress.phase = "waiting";
}

void ProgressBoard::Update(std::size_t target, const TargetProgress& progress) {
  std::lock_guard lock(mutex_);
  Row& row = rows_.at(target);
  const std::int64_t now = clock_.NowMs();
  // The first report, or a drop in done such as a restart from byte 0, only resets the sample, so
  // the rate never goes negative.
  if (row.sampleMs < 0 || progress.done < row.sampleBytes) {
    row.sampleMs = now;
    row.sampleBytes = progress.done;
  } else if (now - row.sampleMs >= 1000) {
    // A rate over the last second or more, smoothed with the one before.
    const double rate = static_cast<double>(progress.done - row.sampleBytes) * 1000.0 /
                        static_cast<double>(now - row.sampleMs);
    // For example, an old rate of 4 MiB/s and 6 MiB sent over the last second give 5 MiB/s.
    row.rate = row.rate == 0 ? rate : 0.5 * row.rate + 0.5 * rate;
    row.sampleMs = now;
    row.sampleBytes = progress.done;
  }
  row.progress = progress;
}

std::vector<std::string> ProgressBoard::Lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    lines.push_back(ProgressLine(targets_[i], rows_[i].progress, rows_[i].rate));
  }
  return lines;
}

std::string ProgressBoard::Redraw() {
  const auto lines = Lines();
  std::string out;
  // Moves the cursor up over the lines drawn last time; the first call has none to go over.
  if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
  for (const auto& l : lines) out += "\r\x1b[2K" + l + "\n";
  drawn_ = lines.size();
  return out;
}

}  // namespace pd::push
