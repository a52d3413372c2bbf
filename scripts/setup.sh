#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (bookworm).
# Safe to run again: nothing is installed when everything is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libasio-dev libcpp-httplib-dev libpugixml-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  # wine64-preloader reserves wine's fixed addresses before the Linux loader
  # maps anything; without it about one wine start in a few thousand dies
  # at once ("failed to map the shared user data"), and CI goes red.
  wine wine64 wine64-preloader
  clang-19 libclang-rt-19-dev
  snmp snmpd
  iperf3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
