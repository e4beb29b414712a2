#!/usr/bin/env bash
# quillmere-cli's authorize, stream and post for Bluesky and Misskey against
# the WebSocket double (tests/ws-double: Jetstream, the AT Protocol session
# and createRecord, Misskey's streaming, MiAuth and notes/create) over real
# TLS on a free loopback port, run as a user runs them:
#   Bluesky: a refused app password stores nothing; handle@host logs in and
#     keeps the session scrambled (never the password); stream prints the
#     double's posts with the #tag facet's bytes taken out; post refreshes the
#     expired session once, sends the exact createRecord body and keeps the
#     new tokens; a second post needs no refresh; 301 graphemes are refused.
#   Misskey: stream without a token is anonymous (/streaming) and sends the
#     exact connect message; authorize before the page is allowed stores
#     nothing, after it the token; stream then rides on ?i=TOKEN; post sends
#     the exact notes/create body.
# Usage: ws_cli_test.sh linux CLI DOUBLE
#        ws_cli_test.sh wine SOURCE_DIR CLI_EXE DOUBLE   (quillmere-cli.exe)
# Under Wine the double's certificate is trusted through the prefix's Root
# store, the settings file is the one beside the executable, and the
# secrets go to the credential store. The double's
# pings carry no data (Wine's WinHTTP answers a ping with data by an empty
# pong and then fails its next receive: Jetstream's own pings would have
# the connection made again there).
# Exits 77 (skipped) when a program is not built.
set -uo pipefail
export LC_ALL=C.UTF-8

MODE=$1
shift
if [ "$MODE" = wine ]; then
  SOURCE_DIR=$1 CLI=$2 DOUBLE=$3
else
  CLI=$1 DOUBLE=$2
fi
HERE=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$CLI" ]; then echo "SKIP: $CLI is not built"; exit 77; fi
if [ ! -x "$DOUBLE" ]; then echo "SKIP: $DOUBLE is not built (build the linux preset first)"; exit 77; fi
if [ "$MODE" = wine ]; then command -v wine >/dev/null || { echo "SKIP: wine is missing"; exit 77; }; fi
command -v curl >/dev/null || { echo "SKIP: curl is missing"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qm-ws-cli.XXXXXX")
DOUBLE_PID=
cleanup() {
  [ "$MODE" = wine ] && stop_wine
  [ -n "$DOUBLE_PID" ] && kill "$DOUBLE_PID" 2>/dev/null && wait "$DOUBLE_PID" 2>/dev/null
  if [ "${QM_E2E_KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$WORK/double.log" ] && sed 's/^/double: /' "$WORK/double.log" >&2
  exit 1
}
log() { echo "--- $*"; }
# shellcheck source=../e2e-win/session.sh
if [ "$MODE" = wine ]; then
  source "$HERE/../e2e-win/session.sh"
  # Code page 932, so that the Japanese arguments reach the program (as on a
  # Japanese Windows; the cli reads them in the ANSI code page).
  locale_env=$(japanese_locale_env) || fail "the Japanese locale cannot be built"
  # shellcheck disable=SC2086
  export $locale_env
fi
# No credential store: the secrets stay in the settings file, scrambled.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$HOME" "$WORK/app"

# The first access token the double hands out has expired.
QM_WS_DOUBLE_EXPIRE=1 "$DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
DOUBLE_PID=$!
for _ in $(seq 200); do [ -s "$WORK/ready" ] && break; sleep 0.05; done
[ -s "$WORK/ready" ] || fail "the double did not start"
read -r HOST CA <"$WORK/ready"

if [ "$MODE" = wine ]; then
  cp "$CLI" "$WORK/app/quillmere-cli.exe"
  make_prefix "$WORK/prefix"
  trust_certificate "$CA"
  INI="$WORK/app/quillmere-cli.ini"
  # cli CONFIG_NAME ARGS...: one settings file per source, beside the exe.
  cli() {
    local name=$1; shift
    cp -f "$WORK/$name.ini" "$INI" 2>/dev/null || rm -f "$INI"
    (cd "$WORK/app" && timeout -k 5 90 wine quillmere-cli.exe "$@")
    local status=$?
    [ -f "$INI" ] && cp -f "$INI" "$WORK/$name.ini"
    return $status
  }
  strip_cr() { tr -d '\r'; }
else
  printf '[deployment]\nca_file=%s\n' "$CA" >"$WORK/deployment.ini"
  cli() { local name=$1; shift; timeout -k 5 60 "$CLI" --config "$WORK/$name.ini" "$@"; }
  strip_cr() { cat; }
fi
ini() { sed -n "s/^$2=//p" "$WORK/$1.ini" 2>/dev/null | tr -d '\r' | head -n 1; }
logged() { grep -c -- "$1" "$WORK/double.log"; }
wait_logged() { # wait_logged PATTERN COUNT
  for _ in $(seq 200); do [ "$(logged "$1")" -ge "$2" ] && return 0; sleep 0.05; done
  return 1
}
# The double's last posted body with its time stamp put at a fixed one.
last_posted() {
  grep '^posted: ' "$WORK/double.log" | tail -n 1 | sed 's/^posted: //; s/"createdAt":"[0-9T:.Z-]*"/"createdAt":"T"/'
}
ENTRY='"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"'  # the double's text, its #tag facet taken out

# ----------------------------------------------------------------- Bluesky
log "bluesky: a wrong app password"
printf 'alice.test@%s\nwrong-pass-word-0000\n' "$HOST" | cli bsky --source bluesky --instance "$HOST" authorize \
  >"$WORK/out" 2>"$WORK/err" && fail "a wrong password was accepted"
wait_logged "refused /xrpc/com.atproto.server.createSession 401" 1 || fail "no refused login at the double"
[ -z "$(ini bsky refresh)" ] || fail "a session was kept after a refused login"

log "bluesky: authorize"
printf 'alice.test@%s\nabcd-efgh-ijkl-mnop\n' "$HOST" | cli bsky --source bluesky --instance "$HOST" authorize \
  >"$WORK/out" 2>"$WORK/err" || fail "authorize: $(cat "$WORK/err")"
grep -q "authorised on $HOST" "$WORK/err" || fail "authorize said: $(cat "$WORK/err")"
[ "$(logged "session created")" = 1 ] || fail "not one login"
[ "$(ini bsky source)" = bluesky ] || fail "source $(ini bsky source)"
[ "$(ini bsky instance)" = "$HOST" ] || fail "instance $(ini bsky instance)"
[ "$(ini bsky handle)" = alice.test ] || fail "handle $(ini bsky handle)"
[ "$(ini bsky did)" = did:plc:alice ] || fail "did $(ini bsky did)"
[ "$(ini bsky pds)" = "$HOST" ] || fail "pds $(ini bsky pds) (from the didDoc)"
# Windows keeps the secrets in its credential store (Wine's too), the file
# then holding them empty; here on Linux no store answers.
if [ "$MODE" = linux ]; then
  [ -n "$(ini bsky access)" ] && [ -n "$(ini bsky refresh)" ] || fail "no session kept"
fi
! grep -q -e 'access-1' -e 'refresh-1' -e 'abcd-efgh' "$WORK/bsky.ini" || fail "a secret stands in clear in the file"
if [ "$MODE" = linux ]; then
  [ "$(stat -c %a "$WORK/bsky.ini")" = 600 ] || fail "settings file mode $(stat -c %a "$WORK/bsky.ini")"
fi

log "bluesky: stream"
cli bsky stream --seconds 4 quillmere >"$WORK/stream.out" 2>"$WORK/stream.err"
strip_cr <"$WORK/stream.out" >"$WORK/stream.txt"
[ "$(grep -cxF "$ENTRY" "$WORK/stream.txt")" -ge 3 ] || fail "no entries streamed: $(cat "$WORK/stream.err")"
[ "$(grep -cvxF "$ENTRY" "$WORK/stream.txt")" = 0 ] || fail "other lines streamed: $(grep -vxF "$ENTRY" "$WORK/stream.txt")"
grep -qx "upgrade /subscribe?wantedCollections=app.bsky.feed.post" "$WORK/double.log" || fail "no Jetstream subscription"
strip_cr <"$WORK/stream.err" | grep -qx "quillmere-cli stream: connected" || fail "stream status: $(cat "$WORK/stream.err")"

log "bluesky: post, refreshing the expired session"
ACCESS_BEFORE=$(ini bsky access)
cli bsky post --hashtag quillmere "テスト投稿 from the cli" 2>"$WORK/post.err" || fail "post: $(cat "$WORK/post.err")"
wait_logged "^posted: " 1 || fail "the post did not arrive"
[ "$(logged "session refreshed")" = 1 ] || fail "the session was not refreshed once"
[ "$(logged "session created")" = 1 ] || fail "logged in again instead of refreshing"
want='{"repo":"did:plc:alice","collection":"app.bsky.feed.post","record":{"$type":"app.bsky.feed.post","text":"テスト投稿 from the cli #quillmere","createdAt":"T","langs":["ja"],"facets":[{"index":{"byteStart":29,"byteEnd":39},"features":[{"$type":"app.bsky.richtext.facet#tag","tag":"quillmere"}]}]}}'
[ "$(last_posted)" = "$want" ] || fail "createRecord body: $(last_posted)"
if [ "$MODE" = linux ]; then
  [ "$(ini bsky access)" != "$ACCESS_BEFORE" ] || fail "the refreshed tokens were not kept"
fi

# The second post goes with the refreshed session: the first tokens are
# refused now (a 401, then InvalidToken for the spent refresh token).
log "bluesky: a second post with the kept session"
cli bsky post "second ＃日本語タグ" 2>"$WORK/post.err" || fail "second post: $(cat "$WORK/post.err")"
wait_logged "^posted: " 2 || fail "the second post did not arrive"
[ "$(logged "session refreshed")" = 1 ] || fail "refreshed again"
want='{"repo":"did:plc:alice","collection":"app.bsky.feed.post","record":{"$type":"app.bsky.feed.post","text":"second ＃日本語タグ","createdAt":"T","langs":["ja"],"facets":[{"index":{"byteStart":7,"byteEnd":25},"features":[{"$type":"app.bsky.richtext.facet#tag","tag":"日本語タグ"}]}]}}'
[ "$(last_posted)" = "$want" ] || fail "second createRecord body: $(last_posted)"

log "bluesky: 301 graphemes"
# e and a combining acute: one grapheme of two code points each (code page
# 932 has no combining acute: a kanji each under Wine).
cluster=$(printf 'e\xcc\x81')
[ "$MODE" = wine ] && cluster=字
long=$(for _ in $(seq 301); do printf %s "$cluster"; done)
cli bsky post "$long" >"$WORK/out" 2>"$WORK/post.err" && fail "301 graphemes were posted"
[ "$(logged "^posted: ")" = 2 ] || fail "the long post reached the double"
exactly300=$(for _ in $(seq 300); do printf %s "$cluster"; done)
cli bsky post "$exactly300" 2>"$WORK/post.err" || fail "300 graphemes refused: $(cat "$WORK/post.err")"
wait_logged "^posted: " 3 || fail "the 300-grapheme post did not arrive"

# ----------------------------------------------------------------- Misskey
log "misskey: anonymous stream"
cli mk --source misskey --instance "$HOST" stream --seconds 3 quillmere >"$WORK/stream.out" 2>"$WORK/stream.err"
strip_cr <"$WORK/stream.out" >"$WORK/stream.txt"
[ "$(grep -cxF "$ENTRY" "$WORK/stream.txt")" -ge 3 ] || fail "no Misskey entries: $(cat "$WORK/stream.err")"
grep -qx "upgrade /streaming" "$WORK/double.log" || fail "the anonymous stream asked for $(grep 'upgrade /streaming' "$WORK/double.log")"
connect=$(grep '^received {"type":"connect"' "$WORK/double.log" | head -n 1 | sed 's/^received //; s/"id":"[^"]*"/"id":"ID"/')
[ "$connect" = '{"type":"connect","body":{"channel":"hashtag","id":"ID","params":{"q":[["quillmere"]]}}}' ] ||
  fail "connect message: $connect"

log "misskey: post before authorize"
cli mk --source misskey --instance "$HOST" post "too early" >"$WORK/out" 2>"$WORK/post.err" && fail "posted without a token"
strip_cr <"$WORK/post.err" | grep -q "not authorised yet" || fail "post without a token said: $(cat "$WORK/post.err")"

# authorize_misskey ALLOW: the address printed, the page opened (ALLOW=1)
# or not, then Enter.
authorize_misskey() {
  rm -f "$WORK/code-in"
  mkfifo "$WORK/code-in"
  : >"$WORK/authorize.out"
  cli mk --source misskey --instance "$HOST" authorize <"$WORK/code-in" >"$WORK/authorize.out" 2>"$WORK/authorize.err" &
  local pid=$!
  exec 9>"$WORK/code-in"
  for _ in $(seq 600); do [ -s "$WORK/authorize.out" ] && break; sleep 0.1; done
  URL=$(head -n 1 "$WORK/authorize.out" | tr -d '\r')
  case "$URL" in
    https://"$HOST"/miauth/*\?name=Quillmere\&permission=write:notes) ;;
    *) exec 9>&-; wait "$pid"; fail "no MiAuth address: $URL" ;;
  esac
  if [ "$1" = 1 ]; then curl -s --cacert "$CA" "$URL" >/dev/null || fail "the MiAuth page did not open"; fi
  echo >&9
  exec 9>&-
  wait "$pid"
}
log "misskey: authorize before the page was allowed"
authorize_misskey 0 && fail "authorised without the page"
[ -z "$(sed -n '/^\[misskey:/,/^\[/{s/^auth=//p}' "$WORK/mk.ini" | tr -d '\r')" ] || fail "a token was kept"
log "misskey: authorize"
authorize_misskey 1 || fail "authorize: $(cat "$WORK/authorize.err")"
[ "$(logged "token issued")" = 1 ] || fail "no token issued"
grep -q "^\[misskey:$HOST\]" "$WORK/mk.ini" || fail "no section for the instance"
! grep -q MISSKEYTOKEN "$WORK/mk.ini" || fail "the token stands in clear in the file"

log "misskey: stream with the token"
cli mk stream --seconds 3 quillmere >"$WORK/stream.out" 2>"$WORK/stream.err"
[ "$(strip_cr <"$WORK/stream.out" | grep -cxF "$ENTRY")" -ge 3 ] || fail "no entries with the token: $(cat "$WORK/stream.err")"
grep -qx "upgrade /streaming?i=MISSKEYTOKEN0123" "$WORK/double.log" || fail "the token was not on the address"

log "misskey: post"
cli mk post --hashtag "#quillmere" 'こんにちは "世界"' 2>"$WORK/post.err" || fail "post: $(cat "$WORK/post.err")"
wait_logged "^posted: " 4 || fail "the Misskey post did not arrive"
want='{"text":"こんにちは \"世界\" #quillmere","visibility":"public"}'
[ "$(last_posted)" = "$want" ] || fail "notes/create body: $(last_posted)"
[ "$(logged "refused /api/notes/create")" = 0 ] || fail "a post was refused"

echo "PASS: authorize, stream and post for Bluesky and Misskey through quillmere-cli ($MODE)"
