#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Quillmere, starts the bundled local
# service (quillmere-service) on loopback with its sample feed, authorises
# against it without asking (the service hands the PIN over in a private
# file) and runs Quillmere on the hashtag "quillmere". The service is stopped
# when Quillmere ends.
#   QUILLMERE_RUN_SECONDS  how long the headless front end streams (default 120)
#   QUILLMERE_HASHTAG      the hashtag to show (default quillmere)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"

bin=build/linux
service=$bin/tools/quillmere-service/quillmere-service
cli=$bin/tools/quillmere-cli/quillmere-cli
overlay=$bin/apps/quillmere/quillmere
hashtag=${QUILLMERE_HASHTAG:-quillmere}

run=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-run.XXXXXX")
service_pid=
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
  rm -rf "$run"
}
trap stop_service EXIT
trap 'exit 130' INT TERM

# The service writes the deployment file where the client looks for it
# ($XDG_CONFIG_HOME/quillmere/deployment.ini) and keeps its credentials,
# tokens and certificates in $XDG_STATE_HOME/quillmere-service.
"$service" --feed data/sample-feed.jsonl --ready-file "$run/ready" --auto-pin "$run/pin" \
  --quiet &
service_pid=$!
for _ in $(seq 300); do
  [ -s "$run/ready" ] && break
  kill -0 "$service_pid" 2>/dev/null || { echo "quillmere-service did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$run/ready" ] || { echo "quillmere-service did not get ready" >&2; exit 1; }

# Authorise: the service writes each new PIN to $run/pin, which stands in
# for the user reading it off the authorise page and typing it.
{
  for _ in $(seq 300); do
    [ -s "$run/pin" ] && break
    sleep 0.1
  done
  cat "$run/pin" 2>/dev/null || true
} | "$cli" authorize >/dev/null

# The overlay when there is a display to show it on, else the headless
# front end.
if [ -x "$overlay" ] && [ -n "${DISPLAY:-}" ]; then
  "$overlay"
else
  "$cli" stream --seconds "${QUILLMERE_RUN_SECONDS:-120}" "$hashtag"
fi
