#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulator need, when missing.
set -euo pipefail
pkgs=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
      libssl-dev libcli11-dev libncurses-dev nlohmann-json3-dev curl
      g++-mingw-w64-x86-64-posix wine64 wine xvfb fonts-wqy-microhei
      clang libclang-rt-14-dev jq ccache unicode-data libcurl4-openssl-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
