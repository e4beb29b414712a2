#!/usr/bin/env bash
# Whole-program test of 認証 for Bluesky and Misskey in quillmere.exe under
# Wine, against the Linux build's WebSocket double (tests/ws-double: the AT
# Protocol and Misskey endpoints too) on localhost, its certificate in the
# prefix's Root store, on a private X display:
#   1. source=bluesky: 認証 opens the LOGIN dialog; the handle, Tab, the
#      app password, Return: the double gets createSession with exactly
#      those two (it creates the session for that body alone);
#   2. source=misskey, no program for web addresses: 認証 opens the MIAUTH
#      dialog with the page's address selected (Ctrl+C copies it); the page
#      is opened by hand; only OK sends the session's check, and the
#      double issues the token.
#   3. the login, and then the check, held unanswered by the double: the
#      progress window is shown and the program's windows answer a window
#      manager's ping meanwhile (Wine answers one from the window's thread
#      loop only); Escape cancels, and a login answered after its cancel is
#      not kept; a held login that is then answered is kept.
# Usage: account_test.sh SOURCE_DIR EXE DOUBLE [PING]
#   PING: the Linux build's qm_wm_ping (step 3 is skipped without it).
# Exits 77 (skipped) when the executable, the double or a tool is missing.
set -uo pipefail
export LC_ALL=C

SOURCE_DIR=$1
EXE=$2
DOUBLE=$3
PING=${4:-}
HERE=$(cd "$(dirname "$0")" && pwd)

if [ ! -f "$EXE" ]; then echo "SKIP: $EXE is not built"; exit 77; fi
if [ ! -x "$DOUBLE" ]; then echo "SKIP: $DOUBLE is not built (build the linux preset first)"; exit 77; fi
for tool in Xvfb openbox xcompmgr xdotool import wine xclip curl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qm-e2e-win-account.XXXXXX")
APP_PID=
DOUBLE_PID=
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  stop_wine
  [ -n "$DOUBLE_PID" ] && kill "$DOUBLE_PID" 2>/dev/null && wait "$DOUBLE_PID" 2>/dev/null
  stop_x
  if [ "${QM_E2E_KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
# shellcheck source=session.sh
source "$HERE/session.sh"

# Logins and checks that come while $WORK/hold exists are held unanswered.
QM_WS_DOUBLE_HOLD="$WORK/hold" "$DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
DOUBLE_PID=$!
for _ in $(seq 200); do [ -s "$WORK/ready" ] && break; sleep 0.05; done
[ -s "$WORK/ready" ] || fail "the double did not start"
read -r HOST CA <"$WORK/ready"
start_x
make_prefix "$WORK/prefix"
trust_certificate "$CA"
# No program for web addresses: ShellExecuteA answers SE_ERR_NOASSOC.
for key in 'HKCR\https' 'HKCR\http' 'HKLM\Software\Classes\https' 'HKLM\Software\Classes\http'; do
  timeout 60 wine reg delete "$key" /f >/dev/null 2>&1
done
mkdir -p "$WORK/app"
cp "$EXE" "$WORK/app/quillmere.exe"

# run_app SETTINGS...: quillmere.exe with these [config] keys; sets
# CONNECT and OVERLAY to its connect dialog and overlay.
run_app() {
  { printf '[config]\r\nwindow_x=0\r\nwindow_y=100\r\nwindow_w=640\r\nwindow_h=360\r\n'
    for kv in "$@"; do printf '%s\r\n' "$kv"; done; } >"$WORK/app/quillmere.ini"
  : >"$WORK/app.log"
  (cd "$WORK/app" && timeout -k 5 180 wine quillmere.exe >"$WORK/app.log" 2>&1) &
  APP_PID=$!
  CONNECT=$(wait_window 'Quillmere < version0.32 >' 60) || fail "no connect dialog at start-up"
  OVERLAY=$(wait_window '^Quillmere$' 5) || fail "no overlay window"
}
# 認証: from the hashtag, Tab reaches the name, Connect, Cancel, 認証.
press_authorise() {
  focus_window "$CONNECT"
  xdotool key --delay 150 Tab Tab Tab Tab space
}
end_app() {
  kill "$APP_PID" 2>/dev/null
  stop_wine
  wait "$APP_PID" 2>/dev/null
  APP_PID=
}

# ---- 1. Bluesky's LOGIN dialog --------------------------------------------
run_app source=bluesky
press_authorise
login=$(wait_other_window '^Quillmere$' 30 "$OVERLAY") || fail "no LOGIN dialog"
focus_window "$login"
xdotool type --delay 50 "alice.test@$HOST"
xdotool key Tab
xdotool type --delay 50 "abcd-efgh-ijkl-mnop"
shot login
xdotool key Return
for _ in $(seq 300); do grep -qx "session created" "$WORK/double.log" && break; sleep 0.1; done
grep -qx "session created" "$WORK/double.log" || fail "no session for the handle and password: $(cat "$WORK/double.log")"
wait_window_gone '^Quillmere$' 1 >/dev/null 2>&1
grep -qF "abcd-efgh-ijkl-mnop" "$WORK/app.log" && fail "the password is on the program's output"
log "LOGIN: createSession as typed"
end_app

# ---- 2. Misskey's MIAUTH dialog -------------------------------------------
run_app source=misskey "instance=$HOST"
press_authorise
# The address goes to standard error; the browser cannot be opened.
for _ in $(seq 300); do grep -q "could not be opened" "$WORK/app.log" && break; sleep 0.1; done
url=$(tr -d '\r' <"$WORK/app.log" | grep -o "https://$HOST/miauth/[0-9a-f-]*?name=Quillmere&permission=write:notes" | head -n1)
[ -n "$url" ] || fail "the MiAuth page is not on standard error: $(cat "$WORK/app.log")"
miauth=$(wait_other_window '^Quillmere$' 30 "$OVERLAY") || fail "no MIAUTH dialog"
focus_window "$miauth"
shot miauth
sleep 0.5
grep -q "token issued" "$WORK/double.log" && fail "checked before OK"
printf 'other' | xclip -selection clipboard
xdotool key ctrl+c
for _ in $(seq 50); do [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$url" ] && break; sleep 0.1; done
[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$url" ] ||
  fail "Ctrl+C in the dialog copied '$(xclip -o -selection clipboard 2>/dev/null)', not $url"
# The user opens the page and allows Quillmere there.
curl -s --cacert "$CA" "$url" >"$WORK/page.html" || fail "the page could not be fetched"
focus_window "$miauth"
xdotool key Return
for _ in $(seq 300); do grep -qx "token issued" "$WORK/double.log" && break; sleep 0.1; done
grep -qx "token issued" "$WORK/double.log" || fail "no check of the session: $(cat "$WORK/double.log")"
log "MIAUTH: the check after OK"
end_app

# ---- 3. held exchanges -----------------------------------------------------
if [ ! -x "$PING" ]; then
  echo "PASS (without the held exchanges: no ping sender)"
  exit 0
fi
count() { grep -c "$1" "$WORK/double.log" || true; }
# wait_more PATTERN N: until the double's log has more than N such lines.
wait_more() {
  for _ in $(seq 300); do [ "$(count "$1")" -gt "$2" ] && return 0; sleep 0.1; done
  return 1
}
# answering WHAT: the connect dialog answers three pings, 300 ms apart, and
# the progress window (titled 認証) is shown and answers one.
answering() {
  local progress
  for _ in 1 2 3; do
    "$PING" "$CONNECT" 3000 >/dev/null || fail "the connect dialog does not answer $1"
    sleep 0.3
  done
  progress=$(wait_titled '認証' 20) || fail "no progress window $1"
  "$PING" "$progress" 3000 >/dev/null || fail "the progress window does not answer $1"
  PROGRESS=$progress
}
# After 認証's flow the focus is back on 認証: space presses it again.
press_authorise_again() {
  focus_window "$CONNECT"
  xdotool key space
}
# log_in PRESS: 認証 (by the command PRESS), the handle and the app
# password, OK.
log_in() {
  "$1"
  login=$(wait_other_window '^Quillmere$' 30 "$OVERLAY") || fail "no LOGIN dialog"
  focus_window "$login"
  xdotool type --delay 50 "alice.test@$HOST"
  xdotool key Tab
  xdotool type --delay 50 "abcd-efgh-ijkl-mnop"
  xdotool key Return
}
did_kept() { tr -d '\r' <"$WORK/app/quillmere.ini" | grep -qx 'did=did:plc:alice'; }

run_app source=bluesky
touch "$WORK/hold"
held=$(count '^held /xrpc/com.atproto.server.createSession$')
created=$(count '^session created$')
log_in press_authorise
wait_more '^held /xrpc/com.atproto.server.createSession$' "$held" || fail "the login did not reach the double"
answering "while the login is held"
focus_window "$PROGRESS"
xdotool key Escape
for _ in $(seq 100); do titled '認証' >/dev/null || break; sleep 0.1; done
titled '認証' >/dev/null && fail "Escape did not cancel the wait"
rm "$WORK/hold"
wait_more '^session created$' "$created" || fail "the held login was not answered"
sleep 1
"$PING" "$CONNECT" 3000 >/dev/null || fail "the connect dialog does not answer after the late answer"
# 認証 again, cancelled in the LOGIN dialog: the settings are saved, and
# hold nothing of the cancelled login.
press_authorise_again
login=$(wait_other_window '^Quillmere$' 30 "$OVERLAY") || fail "no LOGIN dialog (again)"
focus_window "$login"
xdotool key Escape
wait_window_gone '^Quillmere$' 1 >/dev/null 2>&1
sleep 1
did_kept && fail "the cancelled login was kept: $(cat "$WORK/app/quillmere.ini")"
log "LOGIN held: the UI answered, Escape cancelled, the late answer not kept"
# Held, then answered: the progress window goes by itself, the session is
# kept.
touch "$WORK/hold"
held=$(count '^held /xrpc/com.atproto.server.createSession$')
log_in press_authorise_again
wait_more '^held /xrpc/com.atproto.server.createSession$' "$held" || fail "the second login did not reach the double"
answering "while the second login is held"
rm "$WORK/hold"
for _ in $(seq 150); do titled '認証' >/dev/null || break; sleep 0.2; done
titled '認証' >/dev/null && fail "the progress window stayed after the answer"
for _ in $(seq 50); do did_kept && break; sleep 0.2; done
did_kept || fail "the answered login was not kept: $(cat "$WORK/app/quillmere.ini")"
grep -qF "abcd-efgh-ijkl-mnop" "$WORK/app.log" "$WORK/app/quillmere.ini" && fail "the password is in the output or the settings"
log "LOGIN held, then answered: kept"
end_app

run_app source=misskey "instance=$HOST"
touch "$WORK/hold"
held=$(count '^held /api/miauth/')
issued=$(count '^token issued$')
press_authorise
for _ in $(seq 300); do [ "$(tr -d '\r' <"$WORK/app.log" | grep -c "https://$HOST/miauth/")" -gt 0 ] && break; sleep 0.1; done
url=$(tr -d '\r' <"$WORK/app.log" | grep -o "https://$HOST/miauth/[0-9a-f-]*?name=Quillmere&permission=write:notes" | tail -n1)
[ -n "$url" ] || fail "no MiAuth page on standard error"
miauth=$(wait_other_window '^Quillmere$' 30 "$OVERLAY") || fail "no MIAUTH dialog"
curl -s --cacert "$CA" "$url" >"$WORK/page.html" || fail "the page could not be fetched"
focus_window "$miauth"
xdotool key Return
wait_more '^held /api/miauth/' "$held" || fail "the check did not reach the double"
answering "while the check is held"
focus_window "$PROGRESS"
xdotool key Escape
for _ in $(seq 100); do titled '認証' >/dev/null || break; sleep 0.1; done
titled '認証' >/dev/null && fail "Escape did not cancel the check's wait"
rm "$WORK/hold"
wait_more '^token issued$' "$issued" || fail "the held check was not answered"
sleep 1
"$PING" "$CONNECT" 3000 >/dev/null || fail "the connect dialog does not answer after the check's late answer"
log "MIAUTH held: the UI answered, Escape cancelled"
end_app
echo "PASS"
