#!/usr/bin/env bash
# quillmere-cli.exe under Wine against the Linux build's Mastodon double on
# localhost, over TLS with the double's certificate in the prefix's Root
# store (the stream through WinInet, as on the classic path):
#   1. authorize: the code read off the authorise page, typed on standard
#      input, gives a stored token;
#   2. stream: the double's update events arrive as JSON string literals;
#   3. post: the post reaches the double.
# Usage: mastodon_cli_test.sh SOURCE_DIR CLI_EXE DOUBLE
# Exits 77 (skipped) when the executable or the double is not built.
set -uo pipefail
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

SOURCE_DIR=$1 EXE=$2 DOUBLE=$3
begin_work winmastodon program:"$EXE" host:"$DOUBLE" tool:wine
unset DISPLAY  # a console program: no display needed

"$DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
DOUBLE_PID=$!
for _ in $(seq 200); do [ -s "$WORK/ready" ] && break; sleep 0.05; done
[ -s "$WORK/ready" ] || fail "the double did not start"
read -r HOST CA <"$WORK/ready"
mkdir -p "$WORK/app"
cp "$EXE" "$WORK/app/quillmere-cli.exe"
make_prefix "$WORK/prefix"
trust_certificate "$CA"

cli() { (cd "$WORK/app" && timeout -k 5 90 wine quillmere-cli.exe --source mastodon --instance "$HOST" "$@"); }

log "authorize"
mkfifo "$WORK/code-in"
cli authorize <"$WORK/code-in" >"$WORK/authorize.out" 2>"$WORK/authorize.err" &
AUTH_PID=$!
exec 9>"$WORK/code-in"
for _ in $(seq 600); do [ -s "$WORK/authorize.out" ] && break; sleep 0.1; done
URL=$(head -n 1 "$WORK/authorize.out" | tr -d '\r')
case "$URL" in https://"$HOST"/oauth/authorize?*code_challenge_method=S256*) ;; *) fail "no authorise address: $URL";; esac
CODE=$(curl -s --cacert "$CA" "$URL" | sed -n 's/.*class="oauth-code" readonly type="text" value="\([^"]*\)".*/\1/p')
[ -n "$CODE" ] || fail "no code on the authorise page"
echo "$CODE" >&9
exec 9>&-
wait "$AUTH_PID" || fail "authorize: $(cat "$WORK/authorize.err")"
for _ in $(seq 100); do grep -q "token issued" "$WORK/double.log" && break; sleep 0.05; done
grep -q "token issued" "$WORK/double.log" || fail "no token issued"
ini_value "$WORK/app/quillmere-cli.ini" source | grep -q '^mastodon$' || fail "source not stored"

log "stream"
cli stream --seconds 6 quillmere >"$WORK/stream.out" 2>"$WORK/stream.err"
[ "$(grep -c '^"WWWW' "$WORK/stream.out")" -ge 3 ] || fail "no entries streamed: $(cat "$WORK/stream.err")"
grep -q "stream opened /api/v1/streaming/hashtag?tag=quillmere" "$WORK/double.log" || fail "no stream at the double"

log "post"
cli post --hashtag "quillmere" "posted from the Windows cli" 2>"$WORK/post.err" || fail "post: $(cat "$WORK/post.err")"
for _ in $(seq 100); do grep -q "posted: " "$WORK/double.log" && break; sleep 0.05; done
grep -q "posted: posted from the Windows cli #quillmere" "$WORK/double.log" || fail "the post did not arrive: $(grep posted "$WORK/double.log")"
echo "PASS: authorize, stream and post to Mastodon through quillmere-cli.exe"
