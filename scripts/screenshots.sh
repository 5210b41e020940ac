#!/usr/bin/env bash
# Takes pictures of the real dialog: parceldock.exe under Wine on a 240x320 Xvfb screen, driven
# through parceldock-sim --host wine. For Japanese, English and simplified Chinese: standby,
# the package question and the failure box, with the status bar shown and its bit field set
# (the controls move up). PNGs go to docs/screenshots/ (or DIR).
#   scripts/screenshots.sh [DIR]
# Needs: the Linux build (build/run, as scripts/run.sh makes it), the Windows build
# (scripts/build-win32.sh), wine, xvfb, curl, xwd (x11-apps) and convert (imagemagick).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
sim=${PD_SIM:-build/run/sim/frontend/parceldock-sim}
bin=${PD_WIN32_BIN:-build/win32/bin}
for tool in wine Xvfb xwd convert curl; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing" >&2; exit 1; }
done
[ -x "$sim" ] || { echo "screenshots: $sim is missing (scripts/run.sh builds it)" >&2; exit 1; }
[ -f "$bin/parceldock.exe" ] || { echo "screenshots: $bin/parceldock.exe is missing (scripts/build-win32.sh)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
template="$work/prefix-template"
head -c 4096 /dev/zero > "$work/TA_Package1.pkx"

# Sends one command and prints its answer (the next line with "ok"); events are skipped.
ask() {
  echo "$1" >&"${SIM[1]}"
  local line
  while IFS= read -r line <&"${SIM[0]}"; do
    case $line in *'"ok":'*) echo "$line"; return 0 ;; esac
  done
  echo "screenshots: parceldock-sim ended early" >&2
  return 1
}
must() {
  local a
  a=$(ask "$1")
  case $a in *'"ok":true'*) ;; *) echo "screenshots: '$1' failed: $a" >&2; return 1 ;; esac
}
shot() {
  xwd -root -silent -display "$display" | convert xwd:- "png:$out/$1.png"
  echo "screenshots: $out/$1.png" >&2
}
# Starts parceldock-sim on a fresh terminal; sets $display from its "ready" line.
start() {
  local root=$work/root-$RANDOM
  coproc SIM { "$sim" --headless --host wine --wine-dir "$bin" --wine-prefix-template "$template" \
                 --root "$root" --lan-port 0 --wlan-port 0 --status-bar shown \
                 --status-bar-bits 1 "$@" 2>>"$work/stderr"; }
  local ready
  IFS= read -r ready <&"${SIM[0]}"
  display=$(sed -n 's/.*"display":"\([^"]*\)".*/\1/p' <<<"$ready")
  socket=$(sed -n 's/.*"usbSocket":"\([^"]*\)".*/\1/p' <<<"$ready")
  [ -n "$display" ] || { echo "screenshots: no ready line: $ready" >&2; cat "$work/stderr" >&2; exit 1; }
}
stop() {
  ask quit >/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
}

declare -A name=([1041]=ja [1033]=en [2052]=zh)
declare -A standby=([1041]='待受中' [1033]='On standby' [2052]='待机状态')
for lang in 1041 1033 2052; do
  l=${name[$lang]}
  start --language "$lang" --time-scale 20
  must "wait text 1009 \"${standby[$lang]}\" 30000"
  must "wait sleep 500"
  shot "standby-$l"
  must "wait listening 30000"
  curl -s --unix-socket "$socket" -T "$work/TA_Package1.pkx" http://terminal/ >/dev/null
  must "wait box 30000"
  must "wait sleep 500"
  shot "question-$l"
  must "answer no"
  stop

  start --language "$lang" --time-scale 100 --cradle undocked
  must "wait box 30000"
  must "wait sleep 500"
  shot "failed-$l"
  stop
done
