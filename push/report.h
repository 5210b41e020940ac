// What parceldock-push prints when it is done: one JSON object per target (--json) or a
// table, and the exit status.
#pragma once

#include <string>
#include <vector>

#include "push/push_plan.h"

namespace pd::push {

// One line of JSON: target, ok, stored, bytes, resumes, seconds, reason, files[...].
std::string ResultJson(const TargetResult& result);
// A table, one row per target: files stored, bytes, resumes, time, and the failure reason.
std::string ResultTable(const std::vector<TargetResult>& results, std::size_t filesPerTarget);
// 0 when every target has everything; 1 otherwise.
int ExitStatus(const std::vector<TargetResult>& results);

// "1.5 MiB", "64.0 MiB", "912 B".
std::string HumanBytes(double bytes);

}  // namespace pd::push
