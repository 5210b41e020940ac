#!/usr/bin/env bash
# The robustness figures of the README: a long fuzz run of every target, the fault matrix,
# the crash-point matrix of a commit and the long kill runs, each printed as it ends.
#
#   scripts/figures.sh [FUZZ_SECONDS] [KILLS_PER_SCENARIO]     (defaults 600 and 40)
set -uo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-600}
kills=${2:-40}
dir=${PD_FIGURES_BUILD_DIR:-build/figures}
jobs=$(nproc 2>/dev/null || echo 2)

"$(dirname "$0")/install-deps.sh"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs" --target fault_matrix_test kill_test test_transfer >&2

echo "== Fuzzing, $fuzz_seconds s per target =="
scripts/fuzz.sh "$fuzz_seconds"
fuzz_status=$?

echo "== Fault matrix =="
"$dir/tests/fault/fault_matrix_test" 2>&1 | grep -E '^fault matrix:|PASSED|FAILED|Failure'
matrix_status=${PIPESTATUS[0]}

echo "== Crash-point matrix of a commit =="
"$dir/tests/transfer/test_transfer" --gtest_filter='*CrashMatrix*' 2>&1 |
  grep -E '^crash matrix|PASSED|FAILED|Failure'
crash_status=${PIPESTATUS[0]}

echo "== Kills ($kills per scenario, seed ${PD_KILL_SEED:-20240613}) =="
PD_KILL_RUNS=$kills "$dir/tests/kill/kill_test" 2>&1 | grep -E '^kills|PASSED|FAILED|Failure'
kill_status=${PIPESTATUS[0]}

[ "$fuzz_status" -eq 0 ] && [ "$matrix_status" -eq 0 ] && [ "$crash_status" -eq 0 ] &&
  [ "$kill_status" -eq 0 ]
