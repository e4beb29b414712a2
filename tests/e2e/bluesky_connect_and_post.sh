#!/usr/bin/env bash
# Against the local Jetstream and AT Protocol double (tests/ws-double): the
# session comes through the settings file (quillmere-cli authorize, as a
# user without the dialog logs in), the overlay connects to the Jetstream
# host from the connect dialog, the tray icon turns green, an entry from the
# double crosses the top lane, a post typed in the input box reaches the
# PDS as the exact createRecord body, and the tray turns amber when the
# double goes away.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_WS_DOUBLE:-}" ]; then echo "SKIP: no WebSocket double"; exit 77; fi
if [ -z "${QUILLMERE_CLI:-}" ]; then echo "SKIP: no quillmere-cli"; exit 77; fi
command -v trayer >/dev/null || { echo "SKIP: trayer is missing"; exit 77; }
start_session
# No session bus: no credential store, the session stays in the file.
start_xembed_tray
start_ws_double
configure_ws_source bluesky
printf 'alice.test@%s\nabcd-efgh-ijkl-mnop\n' "$HOST" |
  "$QUILLMERE_CLI" --config "$CONFIG" authorize >"$WORK/cli.out" 2>"$WORK/cli.err" ||
  fail "quillmere-cli authorize: $(cat "$WORK/cli.err")"
grep -q "session created" "$WORK/double.log" || fail "no session at the double"
start_at_grey_tray
press_connect
wait_until 200 grep -qx "upgrade /subscribe?wantedCollections=app.bsky.feed.post" "$WORK/double.log" ||
  fail "no Jetstream subscription"
tray_saw "$TRAY_GREEN" 300 || fail "the icon never turned green ($(pixel "$cx" $((cy + 6))))"
expect_entry_crosses 10000
type_post "hello from the overlay"
wait_until 200 grep -q "^posted: " "$WORK/double.log" || fail "no post arrived"
want='{"repo":"did:plc:alice","collection":"app.bsky.feed.post","record":{"$type":"app.bsky.feed.post","text":"hello from the overlay #quillmere","createdAt":"T","langs":["ja"],"facets":[{"index":{"byteStart":23,"byteEnd":33},"features":[{"$type":"app.bsky.richtext.facet#tag","tag":"quillmere"}]}]}}'
got=$(grep '^posted: ' "$WORK/double.log" | head -n 1 | sed 's/^posted: //; s/"createdAt":"[0-9T:.Z-]*"/"createdAt":"T"/')
[ "$got" = "$want" ] || fail "createRecord body: $got"
# The double gone: the connection drops and waits to be made again.
kill "$DOUBLE_PID"
tray_saw "$TRAY_AMBER" 300 || fail "the icon did not turn amber without the double ($(pixel "$cx" $((cy + 6))))"
end_by_sigterm
[ "$(config_value source)" = "bluesky" ] || fail "source $(config_value source)"
[ "$(config_value instance)" = "$HOST" ] || fail "instance $(config_value instance)"
awk '$0=="[bluesky]"{f=1;next} /^\[/{f=0} f&&/^refresh=./{ok=1} END{exit ok?0:1}' "$CONFIG" || fail "the session was not kept"
echo "PASS"
