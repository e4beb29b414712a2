# Where the service writes: the client's rules (a relative XDG_* value is
# ignored), and never the current folder when there is no home folder.
. "$(dirname "$0")/lib.sh"
[ -n "${QM_CLI:-}" ] || fail "QM_CLI is not set"

mkdir -p "$WORK/home" "$WORK/cwd"
cd "$WORK/cwd"

# A relative XDG_CONFIG_HOME (and XDG_STATE_HOME): both programs ignore it.
HOME=$WORK/home XDG_CONFIG_HOME=relative/config XDG_STATE_HOME=relative/state \
  "$QM_SERVICE" --show-paths >"$WORK/paths"
check "state folder under HOME: $(cat "$WORK/paths")" \
  grep -qx "state_dir=$WORK/home/.local/state/quillmere-service" "$WORK/paths"
check "deployment file under HOME" \
  grep -qx "deployment=$WORK/home/.config/quillmere/deployment.ini" "$WORK/paths"
set +e
HOME=$WORK/home XDG_CONFIG_HOME=relative/config "$QM_CLI" stream --seconds 1 x 2>"$WORK/cli-err"
set -e
check "the cli reads the same deployment file: $(cat "$WORK/cli-err")" \
  grep -q "$WORK/home/.config/quillmere/deployment.ini needs" "$WORK/cli-err"

# Absolute values are taken as they are.
HOME=$WORK/home XDG_CONFIG_HOME=$WORK/xc XDG_STATE_HOME=$WORK/xs "$QM_SERVICE" --show-paths >"$WORK/paths"
check "absolute XDG_STATE_HOME" grep -qx "state_dir=$WORK/xs/quillmere-service" "$WORK/paths"
check "absolute XDG_CONFIG_HOME" grep -qx "deployment=$WORK/xc/quillmere/deployment.ini" "$WORK/paths"

# No HOME: the account's home folder, as the client takes it.
account_home=$(getent passwd "$(id -u)" | cut -d: -f6)
env -u HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME "$QM_SERVICE" --show-paths >"$WORK/paths"
check "no HOME: the account's home" grep -qx "deployment=$account_home/.config/quillmere/deployment.ini" "$WORK/paths"

# No HOME and an account without a home folder (a user id with no entry,
# started through setpriv when the test may change users): the service
# refuses and the current folder, writable by it, stays empty.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && ! getent passwd 54321 >/dev/null; then
  chmod 0777 "$WORK/cwd"
  chmod 0755 "$WORK"
  set +e
  setpriv --reuid 54321 --regid 54321 --clear-groups \
    env -u HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME XDG_STATE_HOME=relative \
    "$QM_SERVICE" --ready-file "$WORK/cwd/ready" --no-ipv6 >"$WORK/out" 2>"$WORK/err" &
  pid=$!
  # A service that wrongly starts is ended after its ready file appears.
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    [ -s "$WORK/cwd/ready" ] && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid"
  rc=$?
  set -e
  check "refused with status 2: $rc $(cat "$WORK/err")" [ "$rc" = 2 ]
  check "and says why" grep -q "no home folder" "$WORK/err"
  check "nothing written into the current folder: $(ls -A "$WORK/cwd")" [ -z "$(ls -A "$WORK/cwd")" ]
else
  echo "skipped: the account-without-home case needs root and setpriv"
fi
echo "PASS"
