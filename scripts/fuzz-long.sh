#!/usr/bin/env bash
# Long fuzzing runs of every target (or the ones named), one after another,
# with a summary line each: runs, executions a second, coverage, findings.
# Usage: scripts/fuzz-long.sh [-runs N] [target ...]     (default 10000000)
# Needs the fuzz build: cmake --preset fuzz && cmake --build --preset fuzz
# New inputs go to build/fuzz/long/<name>/corpus (the real stream lines, when
# ../shared is present, to build/fuzz/long/<name>/shared-seeds); a finding is kept in
# build/fuzz/long/<name>/crashes and makes the script fail.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=10000000
if [ "${1:-}" = -runs ]; then runs=$2; shift 2; fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  bin=build/fuzz/fuzz/fuzz_$name
  work=build/fuzz/long/$name
  mkdir -p "$work/corpus" "$work/crashes"
  log=$work/run.log
  # No time bound; the shared stream lines seed the stream targets when
  # they are present.
  bash scripts/fuzz-run.sh "$bin" "fuzz/corpus/$name" "$work" 0 "$runs" ../shared/testdata >"$log" 2>&1
  rc=$?
  done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  eps=$(grep -E 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
  found=$(find "$work/crashes" -type f | wc -l)
  echo "fuzz_$name: rc=$rc ${done_line:-no summary} exec/s=${eps:-?} ${cov:-} findings=$found"
  [ $rc -eq 0 ] && [ "$found" -eq 0 ] || status=1
done
exit $status
