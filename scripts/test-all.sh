#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: the Linux build, Linux
# under AddressSanitizer with UndefinedBehaviourSanitizer, Linux under
# ThreadSanitizer, the Windows cross build under Wine, and bounded runs of
# the fuzzers.
# Usage: scripts/test-all.sh [linux|asan|tsan|win|fuzz ...]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(linux asan tsan win fuzz)
jobs=$(nproc)

export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
status=0
for c in "${configs[@]}"; do
  echo "=== $c: build"
  cmake --preset "$c" >/dev/null
  cmake --build --preset "$c" -j "$jobs"
  if [ "$c" = win ]; then
    bash scripts/wine-prefix.sh
    wineserver -p 2>/dev/null || true
  fi
  echo "=== $c: test"
  if ! ctest --preset "$c" -j "$jobs"; then
    status=1
  fi
  if [ "$c" = win ]; then
    wineserver -k 2>/dev/null || true
  fi
done
if [ $status -eq 0 ]; then
  echo "all configurations passed: ${configs[*]}"
else
  echo "some tests failed"
fi
exit $status
