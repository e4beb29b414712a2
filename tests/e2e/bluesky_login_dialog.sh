#!/usr/bin/env bash
# 認証 for Bluesky against the local Jetstream and AT Protocol double
# (tests/ws-double): one LOGIN dialog asks for the handle and the app
# password. The password field shows what is typed masked: "iiiiiiii" and
# "WWWWWWWW" look the same there (and 16 characters unlike 8), while the
# handle field shows its text. OK sends createSession with exactly the
# handle and the password (the double creates the session for that body
# alone), once. Then, connected, a post from the input box finds its access
# token expired: the session is refreshed once, the post goes through, the
# next post needs no refresh, and the new tokens are what the settings file
# keeps. The password is in no file of the program's and not on its output.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_WS_DOUBLE:-}" ]; then echo "SKIP: no WebSocket double"; exit 77; fi
start_session
unset DBUS_SESSION_BUS_ADDRESS  # no credential store: the session stays in the file
QM_WS_DOUBLE_EXPIRE=1 "$QUILLMERE_WS_DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the double did not start"
read -r HOST CA <"$WORK/ready"
printf '[deployment]\nca_file=%s\n' "$CA" >"$WORK/deployment.ini"
write_config window_x=0 window_y=0 window_w=800 window_h=300 hashtag="#quillmere" source=bluesky \
  instance="$HOST"
start_app
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
press_authorise
wait_until 200 auth_open || fail "no LOGIN dialog"
login_id() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Depth: 32' || { echo "$id"; return 0; }
  done
  return 1
}
LOGIN=$(login_id)
sleep 0.3
read -r lx ly _ _ < <(window_geometry "$LOGIN")
# A place of the template, in dialog units, on the screen.
at() { echo $((lx + 2 + $1 * 2)) $((ly + 2 + $2 * 2)); }
# The fields: the handle at 66,31 and the password at 66,48, 87 x 12 each.
click_handle() { xdotool mousemove $(at 100 37) click 1; sleep 0.3; }
click_password() { xdotool mousemove $(at 100 54) click 1; sleep 0.3; }
# field_shot X Y NAME: the inside of the field at template place X,Y, with
# the focus in the other field (no caret in it).
field_shot() {
  local x y
  read -r x y < <(at "$1" "$2")
  import -window root "$WORK/screen.png"
  convert "$WORK/screen.png" -crop "$((87 * 2 - 8))x$((12 * 2 - 8))+$((x + 4))+$((y + 4))" +repage "$WORK/$3.png"
}
same_image() { [ "$(compare -metric AE "$WORK/$1.png" "$WORK/$2.png" null: 2>&1)" = 0 ]; }
# The focus starts in the handle field.
xdotool type "alice.test@$HOST"
xdotool key Tab
xdotool type "iiiiiiii"
click_handle
field_shot 66 48 narrow
click_password
xdotool key ctrl+a
xdotool type "WWWWWWWW"
click_handle
field_shot 66 48 wide
click_password
xdotool key ctrl+a
xdotool type "WWWWWWWWWWWWWWWW"
click_handle
field_shot 66 48 longer
same_image narrow wide || fail "the password field shows what is typed (8 i and 8 W differ)"
same_image narrow longer && fail "the password field shows nothing of what is typed"
# The handle field, for comparison, shows its text.
click_password
field_shot 66 31 handle
xdotool key ctrl+a BackSpace
click_handle
xdotool key ctrl+a
xdotool type "iiiiiiii@$HOST"
click_password
field_shot 66 31 handle_narrow
same_image handle handle_narrow && fail "the handle field shows no text"
# The real ones, then OK.
click_handle
xdotool key ctrl+a
xdotool type "alice.test@$HOST"
click_password
xdotool key ctrl+a
xdotool type "abcd-efgh-ijkl-mnop"
xdotool key Return
wait_until 200 grep -qx "session created" "$WORK/double.log" ||
  fail "no session for the handle and password: $(cat "$WORK/double.log")"
wait_until 200 dialog_open || fail "the connect dialog did not come back"
wait_until 100 sh -c '! xdotool search --onlyvisible --name "^Quillmere\$" 2>/dev/null | while read -r id; do xwininfo -id "$id" | grep -q "Depth: 32" || echo d; done | grep -q d' ||
  fail "the LOGIN dialog stayed"
[ "$(grep -cx "session created" "$WORK/double.log")" = 1 ] || fail "more than one login: $(cat "$WORK/double.log")"
# The session is saved at once; its refresh token as the file keeps it.
refresh_kept() { awk '$0=="[bluesky]"{f=1;next} /^\[/{f=0} f&&/^refresh=/{sub(/^refresh=/,""); print}' "$CONFIG"; }
first=$(refresh_kept)
[ -n "$first" ] || fail "no session kept: $(cat "$CONFIG")"
grep -q "^handle=alice.test" "$CONFIG" || fail "no handle kept"
click_connect
wait_until 200 grep -qx "upgrade /subscribe?wantedCollections=app.bsky.feed.post" "$WORK/double.log" ||
  fail "no Jetstream subscription"
sleep 0.5
xdotool mousemove 400 150 click 1
sleep 0.5
xdotool type "hello from the overlay"
xdotool key Return
wait_until 200 grep -q "^posted: " "$WORK/double.log" || fail "no post arrived: $(cat "$WORK/double.log")"
want='{"repo":"did:plc:alice","collection":"app.bsky.feed.post","record":{"$type":"app.bsky.feed.post","text":"hello from the overlay #quillmere","createdAt":"T","langs":["ja"],"facets":[{"index":{"byteStart":23,"byteEnd":33},"features":[{"$type":"app.bsky.richtext.facet#tag","tag":"quillmere"}]}]}}'
got=$(grep '^posted: ' "$WORK/double.log" | head -n 1 | sed 's/^posted: //; s/"createdAt":"[0-9T:.Z-]*"/"createdAt":"T"/')
[ "$got" = "$want" ] || fail "createRecord body: $got"
[ "$(grep -cx "session refreshed" "$WORK/double.log")" = 1 ] || fail "not refreshed once: $(cat "$WORK/double.log")"
sleep 0.5
xdotool type "second"
xdotool key Return
wait_until 200 sh -c "[ \$(grep -c '^posted: ' '$WORK/double.log') = 2 ]" || fail "the second post did not arrive"
[ "$(grep -cx "session refreshed" "$WORK/double.log")" = 1 ] || fail "refreshed again for the second post"
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
last=$(refresh_kept)
[ -n "$last" ] && [ "$last" != "$first" ] || fail "the refreshed session was not kept (refresh=$last)"
grep -q "^did=did:plc:alice" "$CONFIG" || fail "no DID kept"
if grep -rlF "abcd-efgh-ijkl-mnop" "$WORK" --exclude=double.log >"$WORK/leaks"; then
  fail "the password is in $(cat "$WORK/leaks")"
fi
echo "PASS"
