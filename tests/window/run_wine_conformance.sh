#!/bin/sh
# Runs the Windows build of the port conformance cases under Wine on a virtual 240x320
# screen, in a Wine prefix of its own (kept beside the test for the next run).
#   run_wine_conformance.sh EXE PREFIX [gtest options...]
# Exits 77 (skipped) when Wine, Xvfb or the Windows build is missing.
exe=$1
prefix=$2
shift 2
for tool in wine xvfb-run; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
if [ ! -f "$exe" ]; then
  echo "SKIPPED: $exe is missing; build the Windows part first (scripts/build-win32.sh)"
  exit 77
fi
mkdir -p "$prefix"
# The terminal's system language (Japanese); Wine takes it from the locale.
export LC_ALL=ja_JP.UTF-8
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# No window manager runs on the virtual screen: windows are unmanaged, so that hiding one
# does not wait for a manager's answer.
if [ ! -f "$prefix/.pd-unmanaged" ]; then
  xvfb-run -a -s "-screen 0 240x320x24" \
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 &&
    touch "$prefix/.pd-unmanaged"
fi
log="$prefix/last-run.log"
xvfb-run -a -s "-screen 0 240x320x24" wine "$exe" "$@" >"$log" 2>&1
status=$?
cat "$log"
# A crash can end the run without a failing status: the summary line must be there.
if ! grep -q '^\[  PASSED  \]' "$log"; then
  echo "pd_port_conformance.exe did not finish its run (status $status)"
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
