#!/bin/sh
# Prepares the Wine prefix the end-to-end tests copy for each terminal under Wine: one start
# of parceldock-sim --host wine that makes the template when it is missing. Without Wine, Xvfb
# or the Windows build there is nothing to prepare (the tests then skip).
#   prepare_wine_prefix.sh PARCELDOCK_SIM WIN32_BIN_DIR TEMPLATE_DIR SCRATCH_ROOT
set -u
sim=$1 bin=$2 template=$3 root=$4
for tool in wine Xvfb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: the Wine tests skip"; exit 0; }
done
for f in parceldock.exe probe.exe qxCommLib.dll qxUnifyLib.dll qxSysLib.dll qxFileLib.dll; do
  [ -f "$bin/$f" ] || { echo "no $bin/$f: the Wine tests skip"; exit 0; }
done
[ -f "$template/system.reg" ] && { echo "template ready: $template"; exit 0; }
rm -rf "$root"
printf 'wait text 1009 "Stop" 1\nquit\n' |
  "$sim" --headless --host wine --wine-dir "$bin" --wine-prefix-template "$template" \
         --root "$root" --lan-port 0 --wlan-port 0 --cradle undocked >/dev/null
status=$?
rm -rf "$root"
[ -f "$template/system.reg" ] || { echo "the template was not made (status $status)"; exit 1; }
echo "template ready: $template"
