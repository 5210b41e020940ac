/*
 * Runs TargetPush once per target on a small thread pool. Each worker claims the next unclaimed
 * index from a shared atomic counter, so every target runs exactly once, and its result lands in
 * its own slot of `results`.
 */
#include "push/fleet.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace pd::push {

std::vector<TargetResult> PushFleet(const std::vector<Target>& targets,
                                    const std::vector<HostFile>& files, const PushOptions& options,
                                    Transport& transport, Clock& clock, int parallel,
                                    const FleetProgress& progress) {
  std::vector<TargetResult> results(targets.size());
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= targets.size()) return;
      ProgressSink sink;
      if (progress) sink = [&progress, i](const TargetProgress& p) { progress(i, p); };
      results[i] = TargetPush(targets[i], files, options, transport, clock, sink).Run();
    }
  };
  // The calling thread is itself a worker, so only threads−1 are started. With no targets, threads
  // is 0, the worker returns at once and no thread is made.
  const std::size_t threads =
      std::min<std::size_t>(targets.size(), static_cast<std::size_t>(std::max(1, parallel)));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
  return results;
}

}  // namespace pd::push
