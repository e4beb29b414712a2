#!/bin/bash
# `quillmere-cli ingest` as a whole process against a simdjson program doing
# the same (bench/simdjson_ingest.cpp: lines cut at CR or LF, each line's
# top-level "text" found and written) on 200 MB of lines, made at run time
# from the real stream samples. Runs alternate, five of each by default;
# the file is read once first so that both read it from the page cache.
#   bash bench/ingest_vs_simdjson.sh [BUILD_DIR] [RUNS]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/linux}
runs=${2:-5}
cli=$build/tools/quillmere-cli/quillmere-cli
peer=$build/bench/simdjson_ingest
samples=$here/../shared/testdata/stream_samples.jsonl
data=$build/bench/ingest-200mb.jsonl
for f in "$cli" "$peer" "$samples"; do
  [ -e "$f" ] || { echo "missing: $f (build the linux preset with libsimdjson-dev installed)" >&2; exit 2; }
done
if [ ! -s "$data" ]; then
  # The samples again and again, one line each (LF), up to 200 MB.
  python3 - "$samples" "$data" <<'PY'
import sys
lines = [l.rstrip(b"\r\n") for l in open(sys.argv[1], "rb") if l.strip()]
with open(sys.argv[2], "wb") as out:
    size = 0
    while size < 200 * 1000 * 1000:
        for l in lines:
            out.write(l + b"\n")
            size += len(l) + 1
PY
fi
cat "$data" > /dev/null
ms() { local a b; a=$(date +%s%N); "$@" < "$data" > /dev/null; b=$(date +%s%N); echo $(( (b - a) / 1000000 )); }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(ms "$cli" ingest)")
  theirs+=("$(ms "$peer")")
done
bytes=$(stat -c %s "$data")
mo=$(printf '%s\n' "${ours[@]}" | median)
mt=$(printf '%s\n' "${theirs[@]}" | median)
echo "input: $bytes bytes, $(wc -l < "$data") lines"
echo "quillmere-cli ingest: ${ours[*]} ms (median $mo ms, $(( bytes / 1000 / (mo > 0 ? mo : 1) )) MB/s)"
echo "simdjson_ingest:      ${theirs[*]} ms (median $mt ms, $(( bytes / 1000 / (mt > 0 ? mt : 1) )) MB/s)"
awk -v a="$mo" -v b="$mt" 'BEGIN {printf "ours / simdjson: %.2f\n", a / b}'
