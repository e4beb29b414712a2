#!/usr/bin/env bash
# The consumer secret and the token secret never leave the program: not in
# its output or the service's log, not in the settings file in the clear,
# and not in the command line, the environment or the open descriptors of
# the programs it starts (xdg-open, replaced here by a recorder). The
# overlay authorises with the PIN through 認証, connects, posts, authorises
# again while its stream is connected and is ended with SIGTERM; quillmere-cli authorises (with --open), streams and
# posts. QUILLMERE_CONSUMER_SECRET is set in their environment on purpose.
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${QUILLMERE:=$root/build/linux/apps/quillmere/quillmere}"
: "${QUILLMERE_SERVICE:=$root/build/linux/tools/quillmere-service/quillmere-service}"
: "${QUILLMERE_CLI:=$root/build/linux/tools/quillmere-cli/quillmere-cli}"
: "${QUILLMERE_FEED:=$root/data/sample-feed.jsonl}"
. "$root/tests/e2e/lib.sh"
start_session

# The recorder: what the opener was given; then it stays a while as "sleep"
# (the same process), so that its descriptors can be read from outside
# (10 s: long enough for a test slowed by the sanitizers to look).
mkdir -p "$WORK/bin" "$WORK/opened"
cat >"$WORK/bin/xdg-open" <<'REC'
#!/bin/sh
out="$QM_OPENER_LOG.$$"
# Written under another name first, so that a record only appears whole:
# whoever counts the openings never counts one still being written.
part="${QM_OPENER_LOG%/*}/partial.$$"
{
  echo "argc: $#"
  for a in "$@"; do echo "arg: $a"; done
  echo "cmdline: $(tr '\0' ' ' </proc/$$/cmdline)"
  tr '\0' '\n' </proc/$$/environ | sed 's/^/environ: /'
} >"$part" 2>&1
mv "$part" "$out"
exec sleep 10
REC
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
export QM_OPENER_LOG="$WORK/opened/xdg-open"
# Appends the descriptors of every opener still running to its record.
record_opener_fds() {
  local f pid fd
  for f in "$WORK"/opened/xdg-open.*; do
    [ -e "$f" ] || continue
    case "$f" in *.tmp|*.fds) continue ;; esac
    pid=${f##*.}
    [ -e "$f.fds" ] && continue
    wait_until 40 sh -c "tr '\\0' ' ' </proc/$pid/cmdline | grep -q '^sleep'" || continue
    for fd in /proc/"$pid"/fd/*; do echo "fd: ${fd##*/} -> $(readlink "$fd")"; done >"$f.fds"
  done
}

start_service --feed "$QUILLMERE_FEED" --feed-interval-ms 200 --screen-name secrets_user
consumer_secret=$(sed -n 's/^consumer_secret=//p' "$WORK/deployment.ini")
[ ${#consumer_secret} -ge 20 ] || fail "no consumer secret in the deployment"
export QUILLMERE_CONSUMER_SECRET="$consumer_secret"

# The overlay: 認証, the PIN, 接続, a post, SIGTERM.
write_config window_x=0 window_y=0 window_w=800 window_h=300
start_at_connect_dialog
xdotool type "#quillmere"
press_authorise
wait_until 200 test -s "$WORK/pin" || fail "no PIN"
wait_until 200 sh -c 'ls "$0"/xdg-open.* >/dev/null 2>&1' "$WORK/opened" || fail "the browser was not opened"
record_opener_fds
wait_until 200 auth_open || fail "no AUTH dialog"
type_code "$WORK/pin"
wait_until 200 sh -c 'grep -q "access token issued" "$0"' "$WORK/service.log" || fail "not authorised"
press_connect
wait_until 200 sh -c 'grep -q "stream opened" "$0"' "$WORK/service.log" || fail "no stream"
xdotool mousemove 400 150 click 1
sleep 0.5
xdotool type "a post that must not leak"
xdotool key Return
wait_until 200 sh -c 'grep -q "handed to the streams" "$0"' "$WORK/service.log" || fail "no post arrived"
# 認証 once more while the stream is connected: the opener starts while the
# program holds its stream's sockets (curl opens them without close-on-exec)
# and its X connection; it must get none of them.
menu_choose 400 150 2
wait_until 200 dialog_open || fail "接続 did not open the connect dialog"
sleep 0.3
rm -f "$WORK/pin"
press_authorise
wait_until 200 test -s "$WORK/pin" || fail "no PIN for the second authorisation"
wait_until 200 sh -c 'ls "$0"/xdg-open.* 2>/dev/null | grep -vc "\.fds$" | grep -q "^2$"' "$WORK/opened" ||
  fail "the second 認証 did not open the browser"
record_opener_fds
wait_until 200 auth_open || fail "no AUTH dialog the second time"
sleep 0.3
xdotool type "$(tr -d '\r\n' <"$WORK/pin")"
xdotool key Return
wait_until 200 sh -c '[ "$(grep -c "access token issued" "$0")" -ge 2 ]' "$WORK/service.log" ||
  fail "not authorised the second time"
wait_until 200 dialog_open || fail "the connect dialog did not come back the second time"
xdotool key Escape
wait_until 100 dialog_closed || fail "Escape did not close the connect dialog"
app_environ=$(tr '\0' '\n' <"/proc/$APP_PID/environ")
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
if [ "${QM_EXPECT_SECRET_STORE:-}" = 1 ]; then
  # A Secret Service answers: the file keeps "auth=" empty, the store the
  # token, which the cli then finds for the same settings file.
  [ -z "$(config_value auth)" ] || fail "the token was written into the settings file"
  "$QUILLMERE_CLI" --config "$CONFIG" post "posted with the stored token" >"$WORK/cli-stored.out" 2>&1 ||
    fail "the token was not kept over SIGTERM: $(cat "$WORK/cli-stored.out")"
else
  [ -n "$(config_value auth)" ] || fail "the token was not kept over SIGTERM"
fi
[ "$(config_value name)" = secrets_user ] || fail "the name was not kept over SIGTERM"
[ "$(config_value hashtag)" = "#quillmere" ] || fail "the hashtag was not kept over SIGTERM"

# The headless front end on a settings file of its own.
cli_config="$WORK/cli/quillmere.ini"
mkdir -p "$WORK/cli"
cp "$WORK/deployment.ini" "$WORK/cli/deployment.ini"
rm -f "$WORK/pin"
{
  wait_until 200 test -s "$WORK/pin"
  cat "$WORK/pin"
} | "$QUILLMERE_CLI" --config "$cli_config" authorize --open >"$WORK/cli-authorize.out" 2>&1 &
cli_pid=$!
wait_until 200 sh -c 'ls "$0"/xdg-open.* 2>/dev/null | grep -vc "\.fds$" | grep -q "^3$"' "$WORK/opened" ||
  fail "the cli did not open the browser"
record_opener_fds
wait "$cli_pid" || fail "cli authorize: $(cat "$WORK/cli-authorize.out")"
"$QUILLMERE_CLI" --config "$cli_config" stream --seconds 2 quillmere >"$WORK/cli-stream.out" 2>&1 ||
  fail "cli stream: $(cat "$WORK/cli-stream.out")"
"$QUILLMERE_CLI" --config "$cli_config" post "another post" >"$WORK/cli-post.out" 2>&1 ||
  fail "cli post: $(cat "$WORK/cli-post.out")"

# Every token secret the service issued.
mapfile -t token_secrets < <(awk '{print $2}' "$WORK/state/access-tokens")
[ ${#token_secrets[@]} -ge 2 ] || fail "expected two issued tokens, got ${#token_secrets[@]}"
openers=()
for f in "$WORK"/opened/xdg-open.*; do
  case "$f" in *.fds|*.tmp) ;; *) openers+=("$f") ;; esac
done
[ ${#openers[@]} -ge 3 ] || fail "expected three browser openings, got ${#openers[@]}"

leaks=0
check_absent() {  # WHAT SECRET FILE...
  local what=$1 secret=$2; shift 2
  local f
  for f in "$@"; do
    if grep -qF -- "$secret" "$f"; then
      echo "LEAK: $what in $f" >&2
      leaks=$((leaks + 1))
    fi
  done
}
outputs=("$WORK/app.log" "$WORK/service.log" "$WORK"/cli-*.out "${openers[@]}")
check_absent "the consumer secret" "$consumer_secret" "${outputs[@]}" "$CONFIG" "$cli_config"
for s in "${token_secrets[@]}"; do
  check_absent "a token secret" "$s" "${outputs[@]}" "$CONFIG" "$cli_config"
done
# The opener was started with the address alone and got no descriptor
# beyond the standard three: neither one of the program's own nor one that
# the test harness left open to the program.
for f in "${openers[@]}"; do
  grep -q '^argc: 1$' "$f" || { echo "LEAK: the opener got more than the address: $f" >&2; leaks=$((leaks + 1)); }
  grep -q '^arg: https://.*/oauth/authorize?oauth_token=' "$f" ||
    { echo "the opener got no authorise address: $(cat "$f")" >&2; leaks=$((leaks + 1)); }
  [ -s "$f.fds" ] || { echo "no descriptors recorded for $f" >&2; leaks=$((leaks + 1)); continue; }
  # (grep finds nothing when all is well: that is no failure of the script.)
  extra=$(grep -vE '^fd: [012] ' "$f.fds" || true)
  if [ -n "$extra" ]; then
    echo "LEAK: descriptors inherited by the opener ($f):" >&2
    echo "$extra" >&2
    leaks=$((leaks + 1))
  fi
done
# The program itself had the variable (we set it); its children did not.
echo "$app_environ" | grep -q '^QUILLMERE_CONSUMER_SECRET=' || fail "the test did not set the variable"
echo "checked: ${#openers[@]} browser openings, ${#token_secrets[@]} token secrets, ${#outputs[@]} outputs, 2 settings files"
[ "$leaks" -eq 0 ] || fail "$leaks leaks"
echo "PASS"
