// Pushes the same files to many targets, `parallel` at a time; a target that fails does not
// stop the others. Results come back in the order of the targets.
#pragma once

#include <functional>
#include <vector>

#include "push/clock.h"
#include "push/push_plan.h"
#include "push/target.h"
#include "push/target_push.h"
#include "push/transport.h"

namespace pd::push {

using FleetProgress = std::function<void(std::size_t target, const TargetProgress&)>;

std::vector<TargetResult> PushFleet(const std::vector<Target>& targets,
                                    const std::vector<HostFile>& files, const PushOptions& options,
                                    Transport& transport, Clock& clock, int parallel,
                                    const FleetProgress& progress = {});

}  // namespace pd::push
