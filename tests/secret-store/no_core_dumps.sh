# No core file of the overlay or the cli, where the same signal makes one of
# a program that asks for them (QUILLMERE_CORE_DUMPS=1, the documented way
# back for debugging). Needs QUILLMERE (the overlay) and QUILLMERE_CLI.
. "$(dirname "$0")/../e2e/lib.sh"
ulimit -c unlimited 2>/dev/null || { echo "skipped: core files cannot be allowed here"; exit 77; }
case "$(cat /proc/sys/kernel/core_pattern)" in
  "|"*) echo "skipped: core files go to a handler, not a file"; exit 77 ;;
esac

# crash WHERE COMMAND...: runs COMMAND in the folder WHERE (stdin from a pipe
# that stays open), ends it with SIGSEGV once it is up; its core limit in
# LIMIT.
crash() {
  local where=$1; shift
  mkdir -p "$where"
  mkfifo "$where.in"
  (cd "$where" && exec "$@" <"$where.in" >"$where.log" 2>&1) &
  local pid=$!
  exec 8>"$where.in"
  wait_until 200 test -e "/proc/$pid/limits"
  sleep 0.5
  LIMIT=$(sed -n 's/^Max core file size *\([^ ]*\) .*/\1/p' "/proc/$pid/limits")
  kill -SEGV "$pid" 2>/dev/null || true
  set +e; wait "$pid"; set -e
  exec 8>&-
}
core_in() { ls "$1" | grep -q '^core'; }

crash "$WORK/cli-debug" env QUILLMERE_CORE_DUMPS=1 "$QUILLMERE_CLI" ingest
core_in "$WORK/cli-debug" || { echo "skipped: no core file even when asked for"; exit 77; }
[ "$LIMIT" = unlimited ] || fail "QUILLMERE_CORE_DUMPS=1 changed the limit: $LIMIT"

crash "$WORK/cli" "$QUILLMERE_CLI" ingest
[ "$LIMIT" = 0 ] || fail "the cli's core limit is $LIMIT"
core_in "$WORK/cli" && fail "the cli left a core file: $(ls "$WORK/cli")"

# Not dumpable: another process of the same user cannot read its memory or
# environment (run as a user id of its own when the test may change users).
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && ! getent passwd 54321 >/dev/null; then
  as_other=(setpriv --reuid 54321 --regid 54321 --clear-groups)
  control=yes
  for mode in debug protected; do
    mkfifo "$WORK/$mode.in"
    if [ $mode = debug ]; then
      "${as_other[@]}" env QUILLMERE_CORE_DUMPS=1 "$QUILLMERE_CLI" ingest <"$WORK/$mode.in" >/dev/null 2>&1 &
    else
      "${as_other[@]}" "$QUILLMERE_CLI" ingest <"$WORK/$mode.in" >/dev/null 2>&1 &
    fi
    pid=$!
    exec 8>"$WORK/$mode.in"
    sleep 0.5
    readable=no
    "${as_other[@]}" cat "/proc/$pid/environ" >/dev/null 2>&1 && readable=yes
    exec 8>&-
    wait "$pid" || true
    if [ $mode = debug ]; then
      [ $readable = yes ] || { echo "not checked: /proc of a dumpable process is unreadable here"; control=no; }
    elif [ $control = yes ]; then
      [ $readable = no ] || fail "the cli's environment is readable by another process of its user"
    fi
  done
fi

start_session
write_config window_w=200 window_h=100
crash "$WORK/overlay" "$QUILLMERE" --config "$CONFIG"
[ "$LIMIT" = 0 ] || fail "the overlay's core limit is $LIMIT"
core_in "$WORK/overlay" && fail "the overlay left a core file: $(ls "$WORK/overlay")"
echo "PASS"
