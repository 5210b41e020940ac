#!/usr/bin/env bash
# Builds the transfer benchmarks in Release in their own build folder, runs them
# PD_BENCH_RUNS times (5) and prints one table: each measure is a ratio to a baseline measured
# in the same run, given as the median over the runs with the lowest and highest seen.
#
#   scripts/bench.sh                      # everything, 5 runs
#   PD_BENCH_RUNS=3 scripts/bench.sh      # fewer runs
#   scripts/bench.sh --benchmark_filter=PushCost   # arguments go to the benchmark binary
#
# Sizes and counts: PD_BENCH_LARGE_MIB (256), PD_BENCH_ROUTE_MIB (64), PD_BENCH_FLEET_MIB (64),
# PD_BENCH_SMALL_FILES (300), PD_BENCH_PUSHES (30). Files are written below PD_BENCH_DIR (/tmp): put it on the
# disk you mean to measure; the route comparison works in PD_BENCH_ROUTE_DIR (/dev/shm). Build
# messages and the raw results go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${PD_BENCH_RUNS:-5}
build=${PD_BENCH_BUILD:-build/bench}

scripts/install-deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPD_BUILD_BENCH=ON -DPD_BUILD_TESTS=OFF \
  "${launcher[@]}" >&2
cmake --build "$build" --target transfer_bench -j"$(nproc)" >&2

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for i in $(seq "$runs"); do
  echo "run $i of $runs" >&2
  "$build/bench/transfer_bench" --benchmark_out="$results/run$i.json" \
    --benchmark_out_format=json "$@" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "transfer benchmarks: median of $runs runs [lowest - highest], $(nproc) cores," \
  "load average $load_before before, $load_after after"
# benchmark | counter | what the ratio compares | goal
jq -r -s --argjson rows '[
  ["BM_LargePush", "push_to_copy", "large push / copy by hand (same staging, fsync, replace), speed", ">= 0.9"],
  ["BM_LargePush", "push_to_dd", "large push / dd bs=1M conv=fsync over a file, speed", ">= 1.0"],
  ["BM_LargePush", "peak_rss_MiB", "  (peak resident memory of the service, MiB)", "flat"],
  ["BM_ResumePush", "resume_to_full", "completing a large push cut at 90 % / the whole push, time", "<= 0.15"],
  ["BM_ResumePush", "resume_ms", "  (completing it, ms)", ""],
  ["BM_ResumePush", "full_ms", "  (the whole push, ms)", ""],
  ["BM_Fleet", "fleet_to_one", "one file to 8 terminals, --parallel 8 / same bytes to one, speed", ">= 0.8"],
  ["BM_Fleet", "fleet_MiB_s", "  (the fleet push, MiB/s over all terminals)", ""],
  ["BM_Fleet", "one_MiB_s", "  (8 pushes to one terminal, MiB/s)", ""],
  ["BM_HostPush", "push_to_curl", "parceldock-push / curl -T, the same single push, speed", ">= 0.95"],
  ["BM_HostPush", "tool_MiB_s", "  (parceldock-push, MiB/s)", ""],
  ["BM_HostPush", "curl_MiB_s", "  (curl, MiB/s)", ""],
  ["BM_PushCost", "x_10k", "push into 10,000 files / into an empty folder, time", "<= 1.3"],
  ["BM_PushCost", "x_100k", "push into 100,000 files / into an empty folder, time", "<= 1.3"],
  ["BM_PushCost", "ms_0", "  (push into an empty folder, ms)", ""],
  ["BM_PushCost", "open_ms_100k", "  (opening the routes on 100,000 files, ms)", ""],
  ["BM_PushCost", "cpu_x_100k", "  (processor time of a push, 100,000 files / empty folder)", ""],
  ["BM_PushCost", "fs_x_100k", "  (the same by hand: staging, fsync, rename, folder fsync)", ""],
  ["BM_SmallFiles", "x_dd", "64 KiB files, one curl / dd conv=fsync per file, time", "<= 1.2"],
  ["BM_SmallFiles", "curl_ms_file", "  (curl, ms per file)", ""],
  ["BM_SmallFiles", "dd_ms_file", "  (dd, ms per file)", ""],
  ["BM_Routes", "usb_lan_socket", "USB route / LAN route, own socket client, speed", "info"],
  ["BM_Routes", "usb_lan_curl", "USB route / LAN route, curl, speed", ">= 0.8"],
  ["BM_Routes", "curl_lan_MiB_s", "  (curl on the LAN route, MiB/s)", ""],
  ["BM_Routes", "curl_usb_MiB_s", "  (curl on the USB route, MiB/s)", ""],
  ["BM_PackageSearch10k", "x_find", "package search in 10,000 files / find, time", "<= 2"],
  ["BM_PackageSearch10k", "x_walk", "package search in 10,000 files / readdir+fnmatch, time", "info"],
  ["BM_PackageSearch100k", "x_find", "package search in 100,000 files / find, time", "<= 2"],
  ["BM_PackageSearch100k", "x_walk", "package search in 100,000 files / readdir+fnmatch, time", "info"]
]' '
  def fmt: if . == null then "-" elif . >= 100 then (. | round | tostring)
           else ((. * 100 | round) / 100 | tostring) end;
  def pad($n): . + " " * ([0, $n - length] | max);
  [.[].benchmarks[]] as $all
  | ("measure" | pad(68)) + ("median" | pad(8)) + ("[lowest - highest]" | pad(20)) + "goal",
    ($rows[] | . as [$bench, $counter, $what, $goal]
    | [$all[] | select(.name | startswith($bench + "/")) | .[$counter] | select(. != null)]
    | sort as $v
    | ($v | length) as $n
    | if $n == 0 then empty else
        ($what | pad(68))
        + ((($v[($n - 1) / 2 | floor] + $v[$n / 2 | floor]) / 2) | fmt | pad(8))
        + ("[\($v[0] | fmt) - \($v[-1] | fmt)]" | pad(20))
        + $goal
      end)
' "$results"/run*.json
