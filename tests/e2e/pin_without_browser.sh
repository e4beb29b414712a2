#!/usr/bin/env bash
# 認証 when no browser can be opened (xdg-open fails, as it does when the
# only browser refuses to run as root): the authorise page's address is on
# standard error, and before the PIN is asked for a box titled 認証 shows it
# selected, with a copy button that puts it on the clipboard. The PIN step
# then goes on as usual.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
command -v xclip >/dev/null || { echo "SKIP: xclip is missing"; exit 77; }
start_session
mkdir -p "$WORK/bin"
printf '#!/bin/sh\necho "no browser can start" >&2\nexit 3\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
start_service --feed "$QUILLMERE_FEED" --feed-interval-ms 300 --screen-name e2e_user
write_config window_x=0 window_y=0 window_w=800 window_h=300
start_at_connect_dialog
press_authorise
# The failure is said on standard error just before the box opens (the
# exchange's progress window, of the same title, has closed by then).
wait_until 200 grep -q "could not be opened" "$WORK/app.log" || fail "the opener's failure is not said"
wait_until 200 sh -c '[ -n "$(xdotool search --onlyvisible --name "^認証\$" 2>/dev/null)" ]' ||
  fail "no box with the address"
url=$(grep -o 'https://localhost:[0-9]*/oauth/authorize?oauth_token=[^ ]*' "$WORK/app.log" | head -n1)
[ -n "$url" ] || fail "the address is not on standard error"
grep -q "could not be opened" "$WORK/app.log" || fail "the opener's failure is not said"
sleep 0.3
import -window root "$WORK/address-box.png"
# The address is selected: Ctrl+C copies it as it stands.
xdotool key ctrl+c
sleep 0.3
[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$url" ] || fail "Ctrl+C gave '$(xclip -o -selection clipboard 2>/dev/null)'"
# コピー (the left button of the bottom row) does the same.
printf 'other' | xclip -selection clipboard
read -r bx by bw bh < <(window_geometry "$(xdotool search --onlyvisible --name '^認証$' | head -n1)")
xdotool mousemove $((bx + bw / 4)) $((by + bh - 15)) click 1
sleep 0.3
[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$url" ] || fail "コピー gave '$(xclip -o -selection clipboard 2>/dev/null)'"
sleep 0.2
[ -n "$(xdotool search --onlyvisible --name '^認証$' 2>/dev/null)" ] || fail "コピー closed the box"
# OK (the right button): the PIN dialog follows and the authorisation ends
# as usual.
xdotool mousemove $((bx + bw * 3 / 4)) $((by + bh - 15)) click 1
wait_until 200 auth_open || fail "no AUTH dialog after the box"
wait_until 200 test -s "$WORK/pin" || fail "no PIN"
type_code "$WORK/pin"
wait_until 200 sh -c 'grep -q "access token issued" "$0"' "$WORK/service.log" || fail "not authorised"
wait_until 200 dialog_open || fail "the connect dialog did not come back"
kill -TERM "$APP_PID"
wait_app_exit
[ "$(config_value name)" = "e2e_user" ] || fail "name $(config_value name)"
[ -n "${QM_E2E_SHOTS:-}" ] && cp "$WORK/address-box.png" "$QM_E2E_SHOTS/linux-address-box.png"
echo "PASS"
