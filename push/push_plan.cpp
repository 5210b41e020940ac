/*
 * Names file states for the reports and totals a target's files. Only stored and replaced files
 * count as stored; kept files are left out of both totals.
 */
#include "push/push_plan.h"

namespace pd::push {

const char* FileStateName(FileState state) {
  switch (state) {
    case FileState::kPending: return "pending";
    case FileState::kStored: return "stored";
    case FileState::kReplaced: return "replaced";
    case FileState::kKept: return "kept";
    case FileState::kFailed: return "failed";
  }
  // Reached only for a value outside the enum.
  return "?";
}

int TargetResult::Stored() const {
  int n = 0;
  for (const auto& f : files) n += f.state == FileState::kStored || f.state == FileState::kReplaced;
  return n;
}

std::uint64_t TargetResult::BytesStored() const {
  std::uint64_t n = 0;
  for (const auto& f : files) {
    if (f.state == FileState::kStored || f.state == FileState::kReplaced) n += f.bytes;
  }
  return n;
}

int TargetResult::Resumes() const {
  int n = 0;
  for (const auto& f : files) n += f.resumes;
  return n;
}

}  // namespace pd::push
