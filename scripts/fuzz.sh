#!/usr/bin/env bash
# Builds the libFuzzer targets (the linux-fuzz preset) and runs each for the
# given number of seconds, starting from its seed corpus in fuzz/corpus/.
#
#   bash scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# Targets are named as in fuzz/ without "fuzz_" (portal_answer, ...); all
# run when none is named. New inputs go to build/linux-fuzz/corpus/<target>
# (kept between runs, never into the repository); a crash leaves its input
# in build/linux-fuzz/crashes/ and makes the script fail. Every input that
# ever crashed belongs in the unit tests as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz --target kovo_fuzz_targets

bin=build/linux-fuzz/bin
work=build/linux-fuzz
mkdir -p "$work/crashes"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$bin"/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
printf '%-22s %10s %10s %8s %s\n' target runs exec/s corpus result
for t in "${targets[@]}"; do
  exe="$bin/fuzz_$t"
  [ -x "$exe" ] || { echo "fuzz: no target $t" >&2; status=1; continue; }
  mkdir -p "$work/corpus/$t"
  log="$work/fuzz_$t.log"
  result=ok
  # One input may take at most 10 s and 2 GiB; past that is a finding too.
  if ! "$exe" "$work/corpus/$t" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$work/crashes/${t}-" \
      -print_final_stats=1 >"$log" 2>&1; then
    result="FAILED (see $log)"
    status=1
    grep -E "ERROR|invariant broken|SUMMARY|Test unit written" "$log" | head -n 5 >&2 || true
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  size=$(find "$work/corpus/$t" -type f | wc -l)
  printf '%-22s %10s %10s %8s %s\n' "$t" "${runs:-?}" "${rate:-?}" "$size" "$result"
done
exit $status
