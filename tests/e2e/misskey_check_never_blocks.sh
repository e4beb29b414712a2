#!/usr/bin/env bash
# 認証 for Misskey while the server holds the MiAuth check unanswered (the
# WebSocket double's hold): after OK in the MIAUTH dialog the check runs on
# a worker under the progress window, and the UI goes on (the connect
# dialog and the progress window answer a window manager's ping meanwhile).
#   1. Escape cancels the wait; when the held check is answered afterwards,
#      its token is not kept.
#   2. SIGTERM while the check is held ends the program within 3000 ms.
#   3. A held check that is then answered closes the progress window by
#      itself and the token is kept as after an answer at once.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_WS_DOUBLE:-}" ] || [ -z "${QM_WM_PING:-}" ]; then
  echo "SKIP: no WebSocket double or ping sender"; exit 77
fi
command -v curl >/dev/null || { echo "SKIP: curl is missing"; exit 77; }
start_session
unset DBUS_SESSION_BUS_ADDRESS  # no credential store: the token stays in the file
start_holding_ws_double
# The browser: opens the page, which allows the session.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/xdg-open" <<SCRIPT
#!/bin/sh
curl -s --cacert '$CA' "\$1" >'$WORK/page.html' && printf '%s\n' "\$1" >>'$WORK/opened'
SCRIPT
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
write_config window_x=0 window_y=0 window_w=800 window_h=300 source=misskey "instance=$HOST"
token_kept() { awk -v s="[misskey:$HOST]" '$0==s{f=1;next} /^\[/{f=0} f&&/^auth=./{ok=1} END{exit ok?0:1}' "$CONFIG"; }
opened() { [ -f "$WORK/opened" ] && wc -l <"$WORK/opened" || echo 0; }
held() { grep -c '^held /api/miauth/[0-9a-f-]*/check$' "$WORK/double.log" || true; }
# check_session: 認証, the page allowed in the browser, OK in the MIAUTH
# dialog; answers once the double holds the check.
check_session() {
  local before pages
  before=$(held)
  pages=$(opened)
  start_at_connect_dialog
  press_authorise
  wait_until 200 auth_open || fail "no MIAUTH dialog"
  wait_until 200 sh -c "[ \$(wc -l <'$WORK/opened' 2>/dev/null || echo 0) -gt $pages ]" ||
    fail "the browser was not given the page"
  sleep 0.3
  xdotool key Tab space  # コピー
  sleep 0.3
  xdotool key Tab space  # OK
  wait_until 200 sh -c "[ \$(grep -c '^held /api/miauth/[0-9a-f-]*/check\$' '$WORK/double.log') -gt $before ]" ||
    fail "the check did not reach the double: $(cat "$WORK/double.log")"
}

# ---- 1. held, cancelled ---------------------------------------------------
touch "$WORK/hold"
check_session
ui_answers "while the check is held"
[ "$(double_count "token issued")" = 0 ] || fail "the check was answered while held"
xdotool key Escape  # the progress window has the focus: Cancel
wait_until 100 progress_closed || fail "Escape did not cancel the wait"
dialog_open || fail "the connect dialog went away with the cancelled wait"
# The check the program let go of is answered now: its token is not kept.
rm "$WORK/hold"
wait_until 200 sh -c "grep -qx 'token issued' '$WORK/double.log'" || fail "the held check was not answered"
sleep 0.5
"$QM_WM_PING" "$(dialog_id)" 2000 >/dev/null || fail "the connect dialog does not answer after the late answer"
end_by_sigterm
token_kept && fail "the cancelled check's token was kept: $(cat "$CONFIG")"
echo "a cancelled check keeps nothing"

# ---- 2. SIGTERM while held ------------------------------------------------
touch "$WORK/hold"
check_session
wait_until 100 progress_open || fail "no progress window (second run)"
sigterm_within_3s
rm "$WORK/hold"
token_kept && fail "a check ended by SIGTERM was kept"

# ---- 3. held, then answered -----------------------------------------------
touch "$WORK/hold"
check_session
ui_answers "while the check is held (third run)"
issued=$(double_count "token issued")
rm "$WORK/hold"
wait_until 200 sh -c "[ \$(grep -cx 'token issued' '$WORK/double.log') -gt $issued ]" ||
  fail "the held check was not answered"
wait_until 200 progress_closed || fail "the progress window stayed after the answer"
wait_until 200 dialog_open || fail "the connect dialog did not come back"
wait_until 100 token_kept || fail "no token kept: $(cat "$CONFIG")"
end_by_sigterm
token_kept || fail "the token went at exit: $(cat "$CONFIG")"
echo "PASS"
