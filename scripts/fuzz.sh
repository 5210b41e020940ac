#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (its own build folder, build/fuzz) and
# runs each for SECONDS seconds (default 60), starting from its seed corpus
# fuzz/corpus/<target>/. Prints one table: target, executions, crashes. A crash (or leak,
# timeout, broken invariant) is kept in build/fuzz/crashes/<target>/ and the target goes on
# fuzzing until its time is up. Exit status 1 when any target crashed. Executions per second
# are of the wall clock (on a machine shared with other work, less than the target can do).
#
#   scripts/fuzz.sh          one minute per target
#   scripts/fuzz.sh 5        the brief run of scripts/test.sh
#   PD_FUZZ_TARGETS=ini_file scripts/fuzz.sh 30    one target only (built alone too)
# PD_FUZZ_SEED fixes libFuzzer's random seed (scripts/test.sh sets 1, so that its brief run
# goes the same way on every machine, as far as it gets in its time); unset, every run
# takes a new seed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
dir=${PD_FUZZ_BUILD_DIR:-build/fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
# PD_FUZZ_TARGETS names the targets to build and run (all by default), e.g. "ini_file".
targets=(${PD_FUZZ_TARGETS:-http_push http_request resumable_upload file_name_rules multipart_reader content_digest
         reg_file ini_file headless_protocol})

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPD_BUILD_FUZZ=ON -DPD_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}" >&2

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
total_crashes=0
rows=()
# Inputs that once broke a target (fuzz/crashes/<target>-*) are replayed first: each must
# now pass.
for reproducer in fuzz/crashes/*; do
  [ -f "$reproducer" ] || continue
  owner=$(basename "$reproducer"); owner=${owner%%-*}
  # http_request is http_push's request path in memory: it replays http_push's inputs too.
  for t in "$owner" $([ "$owner" = http_push ] && echo http_request); do
    [[ " ${targets[*]} " == *" $t "* ]] || continue
    if ! "$dir/fuzz/fuzz_$t" "$reproducer" >"$dir/replay.log" 2>&1; then
      echo "fuzz_$t: $reproducer breaks it again (log: $dir/replay.log)" >&2
      total_crashes=$((total_crashes + 1))
    fi
  done
done
for t in "${targets[@]}"; do
  # New inputs go into a work corpus, so the seed corpus in the repository stays as it is.
  work="$dir/work/$t"
  crashes="$dir/crashes/$t"
  mkdir -p "$work" "$crashes"
  log="$dir/work/$t.log"
  executions=0
  found=0
  end=$((SECONDS + seconds))
  while remaining=$((end - SECONDS)); [ "$remaining" -gt 0 ]; do
    status=0
    "$dir/fuzz/fuzz_$t" -max_total_time="$remaining" -print_final_stats=1 -timeout=10 \
      ${PD_FUZZ_SEED:+-seed="$PD_FUZZ_SEED"} \
      -rss_limit_mb=2048 -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$t" \
      >"$log" 2>&1 || status=$?
    ran=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    executions=$((executions + ${ran:-0}))
    if [ "$status" -ne 0 ]; then
      found=$((found + 1))
      echo "fuzz_$t: crash $found (log: $log)" >&2
      grep -E 'invariant broken|ERROR:|SUMMARY:|Test unit written' "$log" | head -5 >&2 || true
      cp "$log" "$crashes/crash-$found.log"
    fi
  done
  total_crashes=$((total_crashes + found))
  rows+=("$(printf '%-20s %14s %10s %8s' "$t" "$executions" "$((executions / seconds))" "$found")")
done

printf '%-20s %14s %10s %8s\n' target executions exec/s crashes
printf '%s\n' "${rows[@]}"
echo "($seconds s per target)"
[ "$total_crashes" -eq 0 ]
