#!/usr/bin/env bash
# One bounded fuzzing run: fuzz-run.sh FUZZER SEED_DIR WORK_DIR [RUNS]
# The seed corpus is read only; new inputs go to WORK_DIR. Crashes are kept
# in WORK_DIR/crashes; the run fails on any finding.
set -euo pipefail
fuzzer=$1 seed=$2 work=$3 runs=${4:-200000}
mkdir -p "$work/corpus" "$work/crashes"
exec "$fuzzer" -runs="$runs" -max_len=20000 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/" -print_final_stats=1 "$work/corpus" "$seed"
