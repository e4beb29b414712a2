#!/usr/bin/env bash
# 認証 for Bluesky while the PDS holds createSession unanswered (the
# WebSocket double's hold): after OK in the LOGIN dialog the login runs on a
# worker under the progress window, and the UI goes on (the connect dialog
# and the progress window answer a window manager's ping meanwhile).
#   1. Escape cancels the wait; when the held login is answered afterwards,
#      nothing of that session is kept.
#   2. SIGTERM while the login is held ends the program within 3000 ms.
#   3. A held login that is then answered closes the progress window by
#      itself and the session is kept as after an answer at once.
# The password is in no file of the program's and not on its output.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_WS_DOUBLE:-}" ] || [ -z "${QM_WM_PING:-}" ]; then
  echo "SKIP: no WebSocket double or ping sender"; exit 77
fi
LOGIN_TARGET=/xrpc/com.atproto.server.createSession
start_session
unset DBUS_SESSION_BUS_ADDRESS  # no credential store: the session stays in the file
start_holding_ws_double
write_config window_x=0 window_y=0 window_w=800 window_h=300 hashtag="#quillmere" source=bluesky \
  instance="$HOST"
# The [bluesky] section's value of KEY.
kept() { awk -v k="$1=" '$0=="[bluesky]"{f=1;next} /^\[/{f=0} f&&index($0,k)==1{print substr($0,length(k)+1)}' "$CONFIG"; }
# log_in: 認証, the handle and the app password in the LOGIN dialog, OK;
# answers once the double holds the login.
log_in() {
  local held
  held=$(double_count "held $LOGIN_TARGET")
  start_at_connect_dialog
  press_authorise
  wait_until 200 auth_open || fail "no LOGIN dialog"
  sleep 0.3
  xdotool type "alice.test@$HOST"
  xdotool key Tab
  xdotool type "abcd-efgh-ijkl-mnop"
  xdotool key Return
  wait_until 200 sh -c "[ \$(grep -cx 'held $LOGIN_TARGET' '$WORK/double.log') -gt $held ]" ||
    fail "the login did not reach the double: $(cat "$WORK/double.log")"
}

# ---- 1. held, cancelled ---------------------------------------------------
touch "$WORK/hold"
log_in
ui_answers "while the login is held"
[ "$(double_count "session created")" = 0 ] || fail "the login was answered while held"
xdotool key Escape  # the progress window has the focus: Cancel
wait_until 100 progress_closed || fail "Escape did not cancel the wait"
dialog_open || fail "the connect dialog went away with the cancelled wait"
"$QM_WM_PING" "$(dialog_id)" 2000 >/dev/null || fail "the connect dialog does not answer after the cancel"
# The login the program let go of is answered now: nothing of it is kept.
rm "$WORK/hold"
wait_until 200 sh -c "grep -qx 'session created' '$WORK/double.log'" || fail "the held login was not answered"
sleep 0.5
"$QM_WM_PING" "$(dialog_id)" 2000 >/dev/null || fail "the connect dialog does not answer after the late answer"
end_by_sigterm
[ -z "$(kept did)$(kept refresh)$(kept access)" ] || fail "the cancelled login was kept: $(cat "$CONFIG")"
echo "a cancelled login keeps nothing"

# ---- 2. SIGTERM while held ------------------------------------------------
touch "$WORK/hold"
log_in
wait_until 100 progress_open || fail "no progress window (second run)"
sigterm_within_3s
rm "$WORK/hold"
[ -z "$(kept did)$(kept refresh)" ] || fail "a login ended by SIGTERM was kept"

# ---- 3. held, then answered -----------------------------------------------
touch "$WORK/hold"
log_in
ui_answers "while the login is held (third run)"
created=$(double_count "session created")
rm "$WORK/hold"
wait_until 200 sh -c "[ \$(grep -cx 'session created' '$WORK/double.log') -gt $created ]" ||
  fail "the held login was not answered"
wait_until 200 progress_closed || fail "the progress window stayed after the answer"
wait_until 200 dialog_open || fail "the connect dialog did not come back"
# Kept at once, as after a login answered without delay.
wait_until 100 sh -c "grep -qx 'did=did:plc:alice' '$CONFIG'" || fail "no session kept: $(cat "$CONFIG")"
[ "$(kept handle)" = alice.test ] || fail "handle kept: $(kept handle)"
[ "$(kept pds)" = "$HOST" ] || fail "PDS kept: $(kept pds)"
[ -n "$(kept refresh)" ] && [ -n "$(kept access)" ] || fail "no tokens kept: $(cat "$CONFIG")"
end_by_sigterm
[ "$(kept did)" = did:plc:alice ] && [ -n "$(kept refresh)" ] || fail "the session went at exit: $(cat "$CONFIG")"
if grep -rlF "abcd-efgh-ijkl-mnop" "$WORK" --exclude=double.log >"$WORK/leaks"; then
  fail "the password is in $(cat "$WORK/leaks")"
fi
echo "PASS"
