#!/usr/bin/env bash
# Sets everything up and runs every test: the Linux build (its integration
# tests drive both the Linux agent and the Windows agent under wine against
# the development portal), the Linux build under AddressSanitizer +
# UndefinedBehaviorSanitizer, the Windows x64 build's tests under wine,
# every fuzz target briefly, and the tests that use threads under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# One compiler cache for every checkout of the tree, wherever it lies.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1

logs=$(mktemp -d)
cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$logs"
}
trap cleanup EXIT

presets=(linux-release linux-asan windows-x64)
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# A new wine prefix for this run (KOVO_WINEPREFIX to keep one), created
# before the tests. Waiting for the boot's
# own processes matters: until they end, wine's service manager accepts new
# services without recording them. A persistent wineserver then keeps each
# test process's start cheap.
export WINEDEBUG=-all
export WINEPREFIX="${KOVO_WINEPREFIX:-$logs/wine}"
echo "=== wine prefix $WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
# The first program in a new prefix can still meet a half-ready wine; let
# that be ours rather than a test's.
wine build/windows-x64/bin/kovo-rmm-agent.exe usage >/dev/null 2>&1 || true

# The Linux tests also drive the Windows agent under wine; the other builds
# test only themselves.
windows_agents_for() {
  if [ "$1" = linux-release ]; then
    export KOVO_WINDOWS_BIN_DIR=$PWD/build/windows-x64/bin
  else
    unset KOVO_WINDOWS_BIN_DIR
  fi
}

status=0
for preset in "${presets[@]}"; do
  echo "=== $preset: test"
  windows_agents_for "$preset"
  ctest --preset "$preset" 2>&1 | tee "$logs/$preset.log" || status=1
done

# Every fuzz target briefly, from its seed corpus: a crash fails the run.
echo "=== linux-fuzz: build and run each target for ${KOVO_FUZZ_SECONDS:-15} s"
bash scripts/fuzz.sh "${KOVO_FUZZ_SECONDS:-15}" 2>&1 | tee "$logs/linux-fuzz.log" || status=1

# ThreadSanitizer, for the test executables that use threads only: the
# linux-tsan build preset names them and its test preset picks their tests.
# Every process (also the agents the tests start) writes its reports to
# build/linux-tsan/tsan; any report fails the step.
echo "=== linux-tsan: configure, build and test"
tsan_reports=0
if cmake --preset linux-tsan >/dev/null && cmake --build --preset linux-tsan; then
  rm -f build/linux-tsan/tsan/report.*
  (windows_agents_for linux-tsan; ctest --preset linux-tsan) 2>&1 | tee "$logs/linux-tsan.log" || status=1
  tsan_reports=$(find build/linux-tsan/tsan -name 'report.*' | wc -l)
  if [ "$tsan_reports" -gt 0 ]; then
    cat build/linux-tsan/tsan/report.*
    status=1
  fi
else
  status=1
fi

# CI shows only the end of this output: the failures come again here, each
# failed test run once more with its output, so a flaky one can be told apart.
failed_tests() {
  sed -n '/The following tests FAILED:/,/^Errors while running/p' "$1" 2>/dev/null | grep -E '^[[:space:]]+[0-9]+ - ' || true
}
# Where one test's block of ctest output ends: the next test's start or
# result, or the closing count.
block_edge='^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: |^[0-9]+% tests passed'
failure_output() {
  awk -v edge="$block_edge" '
       /Test +#[0-9]+: .*[*][*][*](Failed|Timeout|Exception)/ { on = 1; n = 0 }
       on && n > 0 && $0 ~ edge { on = 0 }
       on { print; n++ }' "$1" | tail -n 60
}
# The first assertion a failed test reports (its file and line, then five
# lines), or what it printed last; "printed nothing" points at the test's
# process rather than at the test.
failure_reason() {
  awk -v id="$2" -v edge="$block_edge" '
    $0 ~ edge { if (on) exit; }
    $0 ~ "Test +#" id ": .*[*][*][*]" { on = 1; n = 0; shown = -1; sub(/^.*[*][*][*]/, ""); head = $0; next }
    on {
      n++; tail[n % 4] = $0
      if (shown < 0 && /: Failure$/) { shown = 0; sub(/^.*\//, "") }
      if (shown >= 0 && shown < 6) { print "\t\t" substr($0, 1, 160); shown++ }
    }
    END {
      if (!on) exit
      if (n == 0) print "\t\t" head ", printed nothing"
      else if (shown < 0) for (i = n - 3; i <= n; i++) if (i > 0) print "\t\t" substr(tail[i % 4], 1, 160)
    }' "$1"
}
failed_with_reasons() {
  local shown=0
  failed_tests "$1" | while read -r line; do
    printf '\t%s\n' "$line"
    shown=$((shown + 1))
    if [ "$shown" -le 5 ]; then failure_reason "$1" "${line%% *}" || true; fi
  done
}
for preset in "${presets[@]}" linux-tsan; do
  [ -n "$(failed_tests "$logs/$preset.log")" ] || continue
  echo
  echo "=== $preset: what the failed tests printed"
  failure_output "$logs/$preset.log"
  echo "=== $preset: the failed tests once more"
  windows_agents_for "$preset"
  ctest --preset "$preset" --rerun-failed 2>&1 | grep -E 'Test +#|tests passed' || true
done

echo
echo "=== summary"
for preset in "${presets[@]}"; do
  line=$(grep -E 'tests passed|tests failed out of' "$logs/$preset.log" 2>/dev/null | tail -n 1)
  printf '%-14s %s\n' "$preset" "${line:-did not run}"
  failed_with_reasons "$logs/$preset.log"
done
fuzzed=$(grep -cE ' ok$' "$logs/linux-fuzz.log" 2>/dev/null || true)
failed=$(grep -c 'FAILED' "$logs/linux-fuzz.log" 2>/dev/null || true)
printf '%-14s %s\n' linux-fuzz "${fuzzed:-0} targets ran clean, ${failed:-0} failed"
line=$(grep -E 'tests passed|tests failed out of' "$logs/linux-tsan.log" 2>/dev/null | tail -n 1)
printf '%-14s %s, ThreadSanitizer reports from %s processes\n' linux-tsan "${line:-did not run}" "$tsan_reports"
failed_with_reasons "$logs/linux-tsan.log"
exit $status
