#!/usr/bin/env bash
# Sets everything up and runs every test: the Linux build, the Linux build
# under AddressSanitizer + UndefinedBehaviorSanitizer, and the Windows x64
# build's tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

logs=$(mktemp -d)
cleanup() {
  rm -rf "$logs"
  if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null; then wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT

run_preset() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset: test"
  local rc=0
  ctest --preset "$preset" 2>&1 | tee "$logs/$preset.log" || rc=$?
  return $rc
}

status=0
run_preset linux-release || status=1
run_preset linux-asan || status=1

# One wine prefix per run, created before the tests; a persistent wineserver
# keeps each test process's start cheap.
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kovo}"
echo "=== wine prefix $WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
run_preset windows-x64 || status=1

echo
echo "=== summary"
for preset in linux-release linux-asan windows-x64; do
  line=$(grep -E 'tests passed|tests failed out of' "$logs/$preset.log" 2>/dev/null | tail -n 1)
  printf '%-14s %s\n' "$preset" "${line:-did not run}"
done
exit $status
