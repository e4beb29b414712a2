# Runs a command against a real Secret Service: a private session bus
# (dbus-run-session) with gnome-keyring-daemon on it, whose login keyring
# lives in a temporary home and is unlocked with a throw-away password.
# Usage: bash with_keyring.sh COMMAND [ARGS...]
set -euo pipefail
if [ -z "${QM_KEYRING_INNER:-}" ]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/qm-keyring.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  # The daemons may outlive the bus for a moment: they get a file of their
  # own as output, not the caller's pipe, which is printed afterwards.
  rc=0
  QM_KEYRING_INNER=1 HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home \
    dbus-run-session -- bash "$0" "$@" >"$home/output" 2>&1 </dev/null || rc=$?
  grep -v "Failed to set fd limit" "$home/output" || true
  exit $rc
fi
# Inside the private bus: the keyring daemon, unlocked (it makes the login
# keyring, which is the default collection, from the password on stdin).
eval "$(printf 'qm-test-keyring' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# The daemon ends with the bus when dbus-run-session closes it.
exec "$@"
