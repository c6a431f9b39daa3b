#!/usr/bin/env bash
# Runs every fuzz_* program of a fuzz build (TELVANOR_FUZZ=ON) for a fixed time each, one
# after another, starting from its seeds (fuzz/corpus/<name>, never written to) and keeping
# what it finds in a temporary corpus. Prints each target's executions and coverage; fails
# on the first crash, leak, sanitizer report, time-out or memory overrun, leaving the input
# that caused it in the artifacts folder.
#
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS_PER_TARGET] [ARTIFACTS_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
seconds=${2:-60}
artifacts=${3:-$build/fuzz-artifacts}
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

status=0
printf '%-14s %12s %10s %8s %8s %8s\n' target execs execs/s cov ft rss_mb
for program in "${targets[@]}"; do
  name=${program##*/fuzz_}
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
           -print_final_stats=1 -artifact_prefix="$artifacts/$name-")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  mkdir -p "$work/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && seeds+=("fuzz/regressions/$name")
  log="$artifacts/$name.log"
  if ! "$program" "${options[@]}" "$work/$name" "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz_$name FAILED; the end of its output ($log):" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-14s %12s %10s %8s %8s %8s\n' "$name" "${execs:--}" "${rate:--}" "${cov:--}" \
    "${ft:--}" "${rss:--}"
done
exit $status
