#!/usr/bin/env bash
# Cross-builds the Windows part with mingw-w64: parceldock.exe, the four terminal library
# DLLs and the probe, all in DIR/bin (default build/win32/bin). Build messages go to
# standard error.
#   scripts/build-win32.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build/win32}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=win32/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DPD_BUILD_TESTS=OFF >&2
cmake --build "$dir" -j "$jobs" >&2

expected=(parceldock.exe qxCommLib.dll qxUnifyLib.dll qxSysLib.dll qxFileLib.dll probe.exe)
for f in "${expected[@]}"; do
  if [ ! -f "$dir/bin/$f" ]; then
    echo "build-win32: $dir/bin/$f was not built" >&2
    exit 1
  fi
done
echo "build-win32: $(cd "$dir/bin" && pwd)" >&2

# parceldock.exe builds its dialog and icon from its own resources: it imports the calls that
# find them there, and no longer the one that made an icon from pixels in the code.
imports=$(x86_64-w64-mingw32-objdump -p "$dir/bin/parceldock.exe")
for call in FindResourceExW LoadResource LockResource CreateDialogIndirectParamW LoadIconW \
            LoadStringW; do
  if ! grep -qE "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$call\$" <<<"$imports"; then
    echo "build-win32: parceldock.exe does not import $call" >&2
    exit 1
  fi
done
if grep -qE "[[:space:]]CreateIconFromResourceEx\$" <<<"$imports"; then
  echo "build-win32: parceldock.exe still imports CreateIconFromResourceEx" >&2
  exit 1
fi
echo "build-win32: parceldock.exe imports the resource calls it uses" >&2
