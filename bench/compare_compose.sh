#!/bin/bash
# Two or more builds of bench_compose (or wrappers that set QM_BLEND or
# QM_BAND_THREADS) run one after the other, round after round, so that the
# machine's load falls on all of them alike; prints each one's median_ms per
# benchmark and the median of the rounds.
#   bash bench/compare_compose.sh [-r ROUNDS] [-f FILTER] BIN...
set -eu
rounds=5 filter=Ours
while getopts r:f: o; do
  case $o in r) rounds=$OPTARG ;; f) filter=$OPTARG ;; *) exit 2 ;; esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r ROUNDS] [-f FILTER] BIN..." >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((r = 0; r < rounds; r++)); do
  i=0
  for b in "$@"; do
    "$b" --benchmark_filter="$filter" 2>/dev/null |
      awk -v b="$i:$b" '/^BM_/ {for (k = 1; k <= NF; k++) if ($k ~ /^median_ms=/) {split($k, a, "="); print b, $1, a[2]}}' >> "$out"
    i=$((i + 1))
  done
done
sort -k1,1 -k2,2 -s "$out" | awk '
  { key = $1 " " $2; v[key] = v[key] " " $3; n[key]++ }
  END {
    for (key in v) {
      m = split(substr(v[key], 2), a, " ")
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      printf "%s  median %.3f ms  (%s)\n", key, a[int((m + 1) / 2)], substr(v[key], 2)
    }
  }' | sort
