#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Quillmere and runs it against the
# bundled sample feed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
exec build/linux/tools/quillmere-cli/quillmere-cli ingest < data/sample-feed.jsonl
