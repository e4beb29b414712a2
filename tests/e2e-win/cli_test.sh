#!/usr/bin/env bash
# quillmere-cli.exe under Wine against quillmere-service on localhost, over
# TLS with the service's certificate in the prefix's Root store:
#   1. authorize: the PIN typed on standard input gives a stored token;
#   2. stream: sample posts for the hashtag arrive as JSON string literals;
#   3. post: a post sent while the stream is open is accepted and comes back
#      on the stream.
# Usage: cli_test.sh SOURCE_DIR CLI_EXE SERVICE
# Exits 77 (skipped) when the executable or the service is not built.
set -uo pipefail
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

SOURCE_DIR=$1 EXE=$2 SERVICE=$3
begin_work wincli program:"$EXE" host:"$SERVICE" tool:wine
unset DISPLAY  # a console program: no display needed

cli() { (cd "$WORK/app" && timeout -k 5 90 wine quillmere-cli.exe "$@"); }

start_service "$SOURCE_DIR/data/sample-feed.jsonl" 200
cp "$EXE" "$WORK/app/quillmere-cli.exe"

make_prefix "$WORK/prefix"
trust_certificate "$CA_FILE"

log "authorize"
{
  for _ in $(seq 300); do [ -s "$WORK/pin" ] && break; sleep 0.1; done
  cat "$WORK/pin" 2>/dev/null
} | cli authorize >"$WORK/authorize.out" 2>"$WORK/authorize.err" || fail "authorize: $(cat "$WORK/authorize.err")"
grep -q '/oauth/authorize?oauth_token=' "$WORK/authorize.out" || fail "no authorise address printed"
# The token goes to the Credential Manager; the settings file keeps "auth=" empty.
[ -z "$(ini_value "$WORK/app/quillmere-cli.ini" auth)" ] || fail "the token was written into the settings file"
timeout -k 5 60 wine reg query 'HKCU\Software\Wine\Credential Manager' /s 2>/dev/null | tr -d '\r' |
  grep -q 'quillmere-cli.ini|config|auth' || fail "no token in the Credential Manager"
[ -n "$(ini_value "$WORK/app/quillmere-cli.ini" name)" ] || fail "no user name stored"

log "stream"
(cd "$WORK/app" && timeout -k 5 90 wine quillmere-cli.exe stream --seconds 40 quillmere \
  >"$WORK/stream.out" 2>"$WORK/stream.err") &
STREAM_PID=$!
for _ in $(seq 300); do [ "$(grep -c '^"' "$WORK/stream.out" 2>/dev/null)" -ge 3 ] && break; sleep 0.1; done
[ "$(grep -c '^"' "$WORK/stream.out" 2>/dev/null)" -ge 3 ] || fail "no entries streamed: $(cat "$WORK/stream.err")"

log "post"
cli post --hashtag "#quillmere" "posted from the Windows cli" 2>"$WORK/post.err" || fail "post: $(cat "$WORK/post.err")"
grep -q 'POST /statuses/update.json 200' "$WORK/service.log" || fail "the service did not accept the post"
for _ in $(seq 300); do grep -q '"posted from the Windows cli' "$WORK/stream.out" && break; sleep 0.1; done
grep -q '"posted from the Windows cli' "$WORK/stream.out" || fail "the post did not come back on the stream"

kill "$STREAM_PID" 2>/dev/null
STREAM_PID=
echo "PASS: authorize, stream and post through quillmere-cli.exe"
