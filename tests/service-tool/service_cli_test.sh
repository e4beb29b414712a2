# quillmere-cli against the real service: authorize with the PIN fed on
# standard input, stream, post.
. "$(dirname "$0")/lib.sh"
[ -n "${QM_CLI:-}" ] || fail "QM_CLI is not set"

CFG=$WORK/config/quillmere.ini  # deployment.ini is beside it
cli() { "$QM_CLI" --config "$CFG" "$@"; }

start_service --feed-interval-ms 20 --screen-name cli_user

# Not authorised yet: stream and post say so.
set +e
cli stream --seconds 5 quillmere >/dev/null 2>"$WORK/err"
rc=$?
set -e
check "stream without a token fails: $rc" [ "$rc" = 1 ]
check "and says why" grep -q "authorize" "$WORK/err"

# authorize: the URL on standard output, the PIN read from standard input.
# The test plays the user: it opens the page, reads the PIN and types it.
authorize_with_page() { # authorize_with_page PIN_TRANSFORM [AUTHORIZE_ARGS...]
  local transform=$1; shift
  rm -f "$WORK/pin-in" "$WORK/auth-out"
  mkfifo "$WORK/pin-in"
  "$QM_CLI" --config "$CFG" authorize "$@" <"$WORK/pin-in" >"$WORK/auth-out" 2>"$WORK/auth-err" &
  local pid=$!
  exec 7>"$WORK/pin-in"
  wait_for 30 grep -q "https://" "$WORK/auth-out" || fail "no authorise URL: $(cat "$WORK/auth-err")"
  local url pin
  url=$(grep -o "https://[^ ]*" "$WORK/auth-out" | head -n 1)
  pin=$(curl -sS --cacert "$CA_FILE" "$url" | page_pin)
  [ -n "$pin" ] || fail "no PIN on $url"
  echo "$transform$pin" >&7
  exec 7>&-
  AUTH_RC=0
  wait "$pid" || AUTH_RC=$?
}
authorize_with_page ""
check "authorize succeeds: $AUTH_RC $(cat "$WORK/auth-err")" [ "$AUTH_RC" = 0 ]
check "URL of the web host" grep -q "https://localhost:$TLS_PORT/oauth/authorize?oauth_token=" "$WORK/auth-out"
check "the token is stored" grep -q "^auth=" "$CFG"
check "the name is stored" grep -q "cli_user" "$CFG"
check "the settings file is private" [ "$(stat -c %a "$CFG")" = 600 ]
saved=$(grep "^auth=" "$CFG")

# A wrong PIN: refused, the token is gone.
authorize_with_page "9"
check "a wrong PIN fails: $AUTH_RC" [ "$AUTH_RC" != 0 ]
check "with the access-token message" grep -q "アクセストークンが取得出来ませんでした" "$WORK/auth-err"
authorize_with_page ""
check "authorised again: $AUTH_RC" [ "$AUTH_RC" = 0 ]
check "a new token" [ "$(grep "^auth=" "$CFG")" != "$saved" ]

# --open with a browser that cannot start (xdg-open fails, as it does for
# Chromium run as root): the failure is said on standard error with the
# address, and the PIN is still asked for.
mkdir -p "$WORK/failing-opener"
printf '#!/bin/sh\necho "no browser" >&2\nexit 4\n' >"$WORK/failing-opener/xdg-open"
chmod +x "$WORK/failing-opener/xdg-open"
PATH="$WORK/failing-opener:$PATH" authorize_with_page "" --open
check "authorised without a browser: $AUTH_RC" [ "$AUTH_RC" = 0 ]
check "the opener's failure is said" grep -q "the browser could not be opened" "$WORK/auth-err"
check "with the address" grep -q "^https://localhost:$TLS_PORT/oauth/authorize?oauth_token=" "$WORK/auth-err"

# The moderation file beside the settings file: a full-width NG word and an
# expression that does not compile (reported with its line, left out).
printf '# rules\n\xef\xbd\x86\xef\xbd\x8f\xef\xbd\x92\xef\xbd\x82\xef\xbd\x89\xef\xbd\x84\n/(bad/\n' >"$(dirname "$CFG")/moderation.txt"
# stream: sample posts arrive, one JSON string literal a line; a post shows up.
"$QM_CLI" --config "$CFG" stream --seconds 120 "#quillmere" >"$WORK/stream" 2>"$WORK/stream-err" &
stream_pid=$!
check "connected" wait_for 30 grep -q "connected" "$WORK/stream-err"
check "sample posts arrive" wait_for 30 has_text "$WORK/stream" '"Hello from the overlay test.'
check "Japanese as escapes" wait_for 30 has_text "$WORK/stream" '"\u4eca\u65e5'
check "one literal a line" bash -c "grep -a -v -c '^\".*\"\$' '$WORK/stream' | grep -qx 0"
cli post "$(printf 'posted from the cli \xe3\x81\x82 #quillmere')" 2>"$WORK/post-err" || fail "post: $(cat "$WORK/post-err")"
check "the post shows up on the stream" wait_for 30 has_text "$WORK/stream" '"posted from the cli \u3042'
cli post --hashtag "#quillmere" "with the hashtag appended" 2>"$WORK/post-err" || fail "post: $(cat "$WORK/post-err")"
check "the post with its hashtag shows up" wait_for 30 has_text "$WORK/stream" '"with the hashtag appended'
# Posting over plain HTTP, when the deployment asks for it.
QUILLMERE_WEB_SCHEME=http QUILLMERE_WEB_HOST=localhost:$HTTP_PORT cli post --hashtag "#quillmere" "posted without TLS" \
  2>"$WORK/post-err" || fail "post over http: $(cat "$WORK/post-err")"
check "the plain post shows up" wait_for 30 has_text "$WORK/stream" '"posted without TLS'
check "the bad expression is reported with its line" grep -q "moderation.txt: line 3: an unclosed group (left out)" "$WORK/stream-err"
cli post --hashtag "#quillmere" "a FORBID post" 2>"$WORK/post-err" || fail "post: $(cat "$WORK/post-err")"
cli post --hashtag "#quillmere" "after the NG one" 2>"$WORK/post-err" || fail "post: $(cat "$WORK/post-err")"
check "the post after it shows up" wait_for 30 has_text "$WORK/stream" '"after the NG one'
check "the post with the NG word does not" bash -c "! grep -q 'FORBID' '$WORK/stream'"
kill -INT "$stream_pid"
rc=0
wait "$stream_pid" || rc=$?
check "Ctrl-C ends the stream cleanly: $rc" [ "$rc" = 0 ]

# A post that is too long is refused before it is sent.
set +e
cli post "$(printf 'x%.0s' $(seq 141))" 2>"$WORK/post-err"
rc=$?
set -e
check "141 characters refused: $rc" [ "$rc" != 0 ]
check "with the message" grep -q "文字数が多すぎます" "$WORK/post-err"

# The service drops the stream: "disconnected", status 1.
stop_service
STATE=$(dirname "$CA_FILE") start_service --feed-interval-ms 10 --close-after 3
set +e
cli stream --seconds 120 quillmere >"$WORK/dropped" 2>"$WORK/dropped-err"
rc=$?
set -e
check "a dropped stream ends with 1: $rc" [ "$rc" = 1 ]
check "disconnected" grep -q "disconnected" "$WORK/dropped-err"
# Three posts go out before the drop; where the looping feed stands decides
# whether one of them is a retweet, which the client's filter drops.
dropped_entries=$(line_count "$WORK/dropped")
check "the entries before the drop: $dropped_entries" [ "$dropped_entries" -ge 1 -a "$dropped_entries" -le 3 ]

# Without a page visit, as scripts/run.sh does it: the service writes each
# new PIN to a private file and the PIN is piped in from there.
stop_service
start_service --feed-interval-ms 20 --auto-pin "$WORK/auto-pin"
rm -f "$CFG"
{
  wait_for 30 test -s "$WORK/auto-pin" || true
  cat "$WORK/auto-pin" 2>/dev/null || true
} | cli authorize >/dev/null 2>"$WORK/auth-err" || fail "authorize with the PIN file: $(cat "$WORK/auth-err")"
check "the PIN file is private" [ "$(stat -c %a "$WORK/auto-pin")" = 600 ]
# The stream also ends when its reader goes (else this waits 600 s and the
# test runs out of time).
cli stream --seconds 600 quillmere 2>/dev/null | head -n 2 >"$WORK/auto-stream" || true
check "and the stream runs" [ "$(line_count "$WORK/auto-stream")" = 2 ]

# Refusals: the reason phrase on the stream, a failed post.
stop_service
STATE=$(dirname "$CA_FILE") start_service --fail-status 401
set +e
cli stream --seconds 120 quillmere >/dev/null 2>"$WORK/refused-err"
rc=$?
cli post "refused" 2>"$WORK/post-err"
prc=$?
set -e
check "a refused stream ends with 1: $rc" [ "$rc" = 1 ]
check "connect failed : Unauthorized" grep -q "connect failed : Unauthorized" "$WORK/refused-err"
check "a refused post fails: $prc" [ "$prc" != 0 ]
check "with the message" grep -q "投稿に失敗しました" "$WORK/post-err"
stop_service
echo "all passed"
