#!/usr/bin/env bash
# One bounded fuzzing run:
#   fuzz-run.sh FUZZER SEED_DIR WORK_DIR SECONDS [RUNS [SHARED_TESTDATA]]
# Runs for SECONDS (and at most RUNS inputs when RUNS is above 0). The seed
# corpus is read only; new inputs go to WORK_DIR/corpus. When the shared
# stream samples are present in SHARED_TESTDATA, the stream targets are also
# seeded with those real lines, written into a scratch corpus
# WORK_DIR/shared-seeds that is made again for every run. Crashes are kept
# in WORK_DIR/crashes; the run fails on any finding.
set -euo pipefail
export LC_ALL=C
fuzzer=$1 seed=$2 work=$3 seconds=${4:-12} runs=${5:-0} shared=${6:-}
mkdir -p "$work/corpus" "$work/crashes"
rm -rf "$work/shared-seeds"
dirs=("$work/corpus" "$seed")
samples=${shared:+$shared/stream_samples.jsonl}
if [ -n "$samples" ] && [ -r "$samples" ]; then
  mkdir -p "$work/shared-seeds"
  case $(basename "$fuzzer") in
    fuzz_stream_line)
      # One line a file, without its line end, after the filter byte: all
      # four filters on, as the settings' defaults.
      n=0
      while IFS= read -r line || [ -n "$line" ]; do
        n=$((n + 1))
        printf '\x0f%s' "${line%$'\r'}" >"$work/shared-seeds/line-$n"
      done <"$samples"
      ;;
    fuzz_stream_read)
      # The lines as the stream sends them, CR LF after each, in pieces that
      # stay under the input size limit; the selector byte sets the filters,
      # two bytes seed the read sizes.
      n=0 piece=
      flush() {
        [ -n "$piece" ] || return 0
        n=$((n + 1))
        printf '\x0f\x2a\x05%s' "$piece" >"$work/shared-seeds/stream-$n"
        piece=
      }
      while IFS= read -r line || [ -n "$line" ]; do
        line=${line%$'\r'}$'\r\n'
        [ $((${#piece} + ${#line})) -le 19000 ] || flush
        piece+=$line
      done <"$samples"
      flush
      ;;
  esac
  dirs+=("$work/shared-seeds")
fi
limit=()
[ "$runs" -gt 0 ] && limit=(-runs="$runs")
exec "$fuzzer" -max_total_time="$seconds" "${limit[@]}" -max_len=20000 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/" -print_final_stats=1 "${dirs[@]}"
