#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Quillmere, starts the bundled local
# service (quillmere-service) on loopback with its sample feed and runs
# Quillmere against it on the hashtag "quillmere". With an X display the
# overlay opens: press 認証 in the connect dialog, read the PIN off the
# service's page in the browser, type it, then Connect. Without a display
# the headless front end authorises by itself and prints the posts.
#
# The demo keeps its settings, deployment file and the service's state in a
# folder of its own and never touches $XDG_CONFIG_HOME/quillmere.
#   QUILLMERE_DEMO_DIR       that folder (default $XDG_STATE_HOME/quillmere-demo)
#   QUILLMERE_DEMO_AUTO_PIN  1: authorise without asking (the service hands
#                            the PIN over in a private file), for scripted runs
#   QUILLMERE_HASHTAG        the hashtag (default quillmere)
#   QUILLMERE_RUN_SECONDS    how long the headless front end streams (default 120)
#   QUILLMERE_SKIP_SETUP     1: neither install packages nor build (a build exists)
#   QUILLMERE_BUILD_DIR      the build to run (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUILLMERE_SKIP_SETUP:-}" != 1 ]; then
  bash scripts/install-deps.sh
  # The overlay opens the authorise page through xdg-open.
  if [ -n "${DISPLAY:-}" ] && ! command -v xdg-open >/dev/null; then
    sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y -q --no-install-recommends xdg-utils ||
      echo "xdg-utils could not be installed: 認証 cannot open the browser (QUILLMERE_DEMO_AUTO_PIN=1 authorises without it)" >&2
  fi
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j "$(nproc)"
fi

bin=${QUILLMERE_BUILD_DIR:-build/linux}
service=$bin/tools/quillmere-service/quillmere-service
cli=$bin/tools/quillmere-cli/quillmere-cli
overlay=$bin/apps/quillmere/quillmere
hashtag=${QUILLMERE_HASHTAG:-quillmere}
hashtag=${hashtag#\#}

state_home=${XDG_STATE_HOME:-${HOME:-.}/.local/state}
demo=${QUILLMERE_DEMO_DIR:-$state_home/quillmere-demo}
mkdir -p "$demo"
chmod 700 "$demo"
config=$demo/quillmere.ini
# The first run's settings: the hashtag already in the connect dialog and
# its history. Later runs keep what the overlay saved.
if [ ! -s "$config" ]; then
  (umask 077; printf '[config]\nhashtag=#%s\nhashtag_00=#%s\n' "$hashtag" "$hashtag" >"$config")
fi

with_overlay=0
if [ -x "$overlay" ] && [ -n "${DISPLAY:-}" ]; then with_overlay=1; fi
auto_pin=${QUILLMERE_DEMO_AUTO_PIN:-0}
[ "$with_overlay" = 1 ] || auto_pin=1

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

# The service writes the deployment file beside the demo's settings file and
# keeps its credentials, tokens and certificates in the demo's folder.
pin_args=()
[ "$auto_pin" = 1 ] && pin_args=(--auto-pin "$run/pin")
"$service" --feed data/sample-feed.jsonl --state-dir "$demo/service" \
  --deployment "$demo/deployment.ini" --ready-file "$run/ready" "${pin_args[@]}" \
  >"$demo/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 300); do
  [ -s "$run/ready" ] && break
  kill -0 "$service_pid" 2>/dev/null || { echo "quillmere-service did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$run/ready" ] || { echo "quillmere-service did not get ready" >&2; exit 1; }

# Without asking: the service writes each new PIN to $run/pin, which stands
# in for the user reading it off the authorise page and typing it.
if [ "$auto_pin" = 1 ] && ! grep -q '^auth=..' "$config"; then
  {
    for _ in $(seq 300); do
      [ -s "$run/pin" ] && break
      sleep 0.1
    done
    cat "$run/pin" 2>/dev/null || true
  } | "$cli" --config "$config" authorize >/dev/null
fi

if [ "$with_overlay" = 1 ]; then
  echo "quillmere: settings in $config, the service's log in $demo/service.log" >&2
  # The overlay ends with 0 after a normal run, 1 when it could not start
  # and 2 when its settings could not be saved at the end.
  set +e
  "$overlay" --config "$config"
  status=$?
  set -e
  case $status in
    0) exit 0 ;;
    1) echo "quillmere could not start (no X display, no 32-bit visual, or its settings file cannot be used)" >&2; exit 1 ;;
    2) echo "quillmere ended, but its settings could not be saved to $config (see the line above)" >&2; exit 2 ;;
    *) exit "$status" ;;
  esac
else
  "$cli" --config "$config" stream --seconds "${QUILLMERE_RUN_SECONDS:-120}" "$hashtag"
fi
