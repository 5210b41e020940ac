#!/usr/bin/env bash
# Sets up what the build needs (on Debian, when run as root or with sudo), builds the
# project and runs the whole test suite: once plain, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded tests once more under ThreadSanitizer; then
# every fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

jobs=$(nproc 2>/dev/null || echo 2)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${PD_CTEST_ARGS:-})
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt"

echo "== Windows build (mingw-w64) =="
"$(dirname "$0")/build-win32.sh" build/win32
echo "== plain build, the end-to-end tests also under Wine =="
run_suite build/plain -DPD_WIN32_DIR="$PWD/build/win32/bin"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
# The Wine runs check the Windows program, not the simulator's memory: once is enough.
PD_CTEST_ARGS="-LE wine" run_suite build/asan -DPD_SANITIZE=ON
echo "== ThreadSanitizer (threaded tests) =="
PD_CTEST_ARGS="-L threads" run_suite build/tsan -DPD_TSAN=ON
echo "== Fuzz targets, a few seconds each (the long run: scripts/fuzz.sh SECONDS) =="
PD_FUZZ_SEED=${PD_FUZZ_SEED-1} "$(dirname "$0")/fuzz.sh" "${PD_FUZZ_SECONDS:-5}"
