#!/usr/bin/env bash
# Starts N simulated terminals headless, each on its own root and free port, all on standby,
# and prints their targets for parceldock-push, one a line, on standard output:
#
#   scripts/fleet.sh 8 > targets.txt &
#   build/run/push/parceldock-push TA_Package1.pkx --targets targets.txt
#
# Options: --usb (the USB route: unix: targets instead of http://127.0.0.1:PORT/),
# --time-scale S (default 0.1: a listen waits 500 real seconds). Each terminal keeps its
# standby going: when one ends (a listen without a push, a lost link), its box is answered
# and standby started again. Package questions are left to you: send protocol commands to a
# terminal with  echo 'answer yes' > ROOT.in  (the roots are printed on standard error).
# Ctrl-C (or the end of the script's input, with --until-eof) powers every terminal off.
set -euo pipefail
cd "$(dirname "$0")/.."

n=${1:-}
[[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fleet.sh N [--usb] [--time-scale S] [--until-eof]" >&2; exit 2; }
shift
route=1
scale=0.1
until_eof=no
while [ $# -gt 0 ]; do
  case $1 in
    --usb) route=0 ;;
    --time-scale) scale=$2; shift ;;
    --until-eof) until_eof=yes ;;
    *) echo "fleet.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

sim=${PD_SIM_BINARY:-}
if [ -z "$sim" ]; then
  scripts/install-deps.sh >&2
  cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPD_BUILD_TESTS=OFF >&2
  cmake --build build/run --target parceldock-sim parceldock-push -j "$(nproc 2>/dev/null || echo 2)" >&2
  sim=build/run/sim/frontend/parceldock-sim
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/pd-fleet.XXXXXX")
pids=()
fds=()
finish() {
  trap - EXIT INT TERM
  for fd in "${fds[@]}"; do echo quit >&"$fd" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${PD_FLEET_KEEP:-}" ] || rm -rf "$dir"
}
trap finish EXIT
trap 'exit 0' INT TERM

for i in $(seq 1 "$n"); do
  root=$dir/t$i
  mkdir -p "$root"
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv]\n"ComRoot"=dword:0000000%d\n' "$route" > "$root/registry.reg"
  mkfifo "$root.in"
  "$sim" --headless --root "$root" --language 1033 --time-scale "$scale" --lan-port 0 \
         --wlan-port 0 < "$root.in" > "$root.out" 2> "$root.err" &
  simpid=$!
  pids+=($simpid)
  exec {fd}>"$root.in"
  fds+=("$fd")
  # Keeps standby going: a standby that ended is started again once its box is answered.
  (tail --pid="$simpid" -n +1 -F "$root.out" 2>/dev/null | while IFS= read -r line; do
     case $line in
       *'"event":"standby"'*) printf 'wait box 2000\nanswer ok\nwait idle 5000\ntap 1005\n' >&"$fd" ;;
     esac
   done) &
  pids+=($!)
done

for i in $(seq 1 "$n"); do
  root=$dir/t$i
  target=
  for _ in $(seq 1 400); do
    line=$(grep -m1 '"event":"route","lanPort"\|"curl":"curl' "$root.out" 2>/dev/null | grep -v '"curl":""' | head -1 || true)
    if [ -n "$line" ]; then
      if [ "$route" = 0 ]; then
        target="unix:$(jq -r .usbSocket <<<"$line")"
      else
        target="http://127.0.0.1:$(jq -r .lanPort <<<"$line")/"
      fi
      break
    fi
    sleep 0.05
  done
  [ -n "$target" ] || { echo "fleet.sh: terminal $i did not open its route; see $root.err" >&2; exit 1; }
  echo "$target"
done
echo "fleet.sh: $n terminals on standby (roots $dir/t1 ... t$n; commands to one: echo files > $dir/t1.in); Ctrl-C ends them" >&2
if [ "$until_eof" = yes ]; then
  cat > /dev/null
else
  while :; do sleep 3600; done
fi
