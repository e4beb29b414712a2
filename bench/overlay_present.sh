#!/usr/bin/env bash
# bench_overlay_present on a private 1920x1080 X session like the one the
# whole-program tests use (Xvfb, openbox, xcompmgr), with the X server's
# CPU per present as a counter. Arguments go to the benchmark, e.g.
#   bash bench/overlay_present.sh [BUILD_DIR] --benchmark_filter=Crossing \
#     --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/linux
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
export QM_E2E_SCREEN=1920x1080x24
export QUILLMERE=$build/apps/quillmere/quillmere
. "$root/tests/e2e/lib.sh"
start_session
QM_XSERVER_PID=${PIDS[0]} "$build/bench/bench_overlay_present" "$@"
