#!/usr/bin/env bash
# Installs what the build needs (Debian 12, with sudo when not root), builds parceldock-sim and
# starts it. Every argument goes to parceldock-sim, e.g. scripts/run.sh --language 1041.
# Build messages go to standard error, so `scripts/run.sh --headless` speaks only JSON on
# standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >&2
# The Wine host runs the Windows build: make it (build/win32, where parceldock-sim looks by
# default) unless another folder is given with --wine-dir.
wine=no
own_dir=no
previous=
for arg in "$@"; do
  case $arg in
    --host=wine) wine=yes ;;
    wine) [ "$previous" = --host ] && wine=yes ;;
    --wine-dir|--wine-dir=*) own_dir=yes ;;
  esac
  previous=$arg
done
if [ "$wine" = yes ] && [ "$own_dir" = no ]; then scripts/build-win32.sh build/win32; fi
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPD_BUILD_TESTS=OFF >&2
cmake --build build/run --target parceldock-sim parceldock-push -j "$(nproc 2>/dev/null || echo 2)" >&2
exec build/run/sim/frontend/parceldock-sim "$@"
