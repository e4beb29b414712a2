#!/usr/bin/env bash
# Whole-program test of quillmere.exe under Wine, on a private X display
# with a window manager (openbox) and a compositor (xcompmgr), against
# quillmere-service on localhost, driven with xdotool and checked on
# screenshots:
#   1. start-up opens the connect dialog;
#   2. 認証: the browser is asked to open the authorise page, the PIN dialog
#      takes the PIN, the connection starts and entries cross lane 0;
#   3. 設定: a new text colour is applied to what crosses the screen;
#   4. a post typed into the input box reaches the service and comes back;
#   5. 接続 again ends the running stream and starts a new one; 終了 ends
#      the program with exit code 1 and writes the INI file beside the
#      executable;
#   6. the same program in a Japanese prefix (code page 932) reads a
#      hashtag written in Shift-JIS into that INI file and follows it.
# Usage: overlay_test.sh SOURCE_DIR EXE SERVICE
# Exits 77 (skipped) when the executable or the service is not built.
set -uo pipefail
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

SOURCE_DIR=$1 EXE=$2 SERVICE=$3
begin_work win program:"$EXE" host:"$SERVICE" tool:Xvfb tool:openbox tool:xcompmgr tool:xdotool \
  tool:import tool:convert tool:wine tool:localedef


# ---- the service, with a feed of its own -------------------------------
# Two posts for each run: one for #quillmere, one in Japanese for the
# Shift-JIS run. Wide, plain texts so that they are easy to find on screen.
cat >"$WORK/feed.jsonl" <<'FEED'
{"id":1,"text":"MMMMMMMM WWWWWWWW MMMMMMMM #quillmere","user":{"screen_name":"e2e"}}
{"id":2,"text":"\u30c6\u30b9\u30c8 MMMMMMMM WWWWWWWW #\u30c6\u30b9\u30c8","user":{"screen_name":"e2e"}}
FEED
start_service "$WORK/feed.jsonl" 400

# ---- display and prefix ------------------------------------------------
start_x
log "display $DISPLAY"
make_prefix "$WORK/prefix"
trust_certificate "$CA_FILE"
# ShellExecute's "open" of a web address ends in winebrowser, which runs
# the first of these Unix programs: ours notes the address.
note_opened_urls

cp "$EXE" "$WORK/app/quillmere.exe"
# Settings for the test: a place on screen, a font large enough to find the
# lanes, a visible background, a yellow text and a fast feed.
write_lane_settings 5000
printf 'window_x=100\r\nwindow_y=80\r\nwindow_w=800\r\nwindow_h=300\r\n' >>"$WORK/app/quillmere.ini"

start_app() {  # start_app [ENV=VALUE ...]
  rm -f "$WORK/app-rc"
  (
    cd "$WORK/app" || exit 1
    env "$@" timeout -k 5 180 wine quillmere.exe >"$WORK/app.log" 2>&1
    echo $? >"$WORK/app-rc"
  ) &
  APP_PID=$!
}

wait_app_end() {
  for _ in $(seq 300); do [ -s "$WORK/app-rc" ] && break; sleep 0.1; done
  [ -s "$WORK/app-rc" ] || fail "the program did not end"
  APP_PID=
  cat "$WORK/app-rc"
}

# The lane 0 strip of the overlay: x 100..900, the first 30 rows.
LANE_X=104 LANE_Y=82 LANE_W=792 LANE_H=28

# Waits until a colour crosses lane 0 from right to left; $1 colour.
expect_crossing() {
  local colour=$1 n x1 x2
  for i in $(seq 80); do
    shot lane-a
    n=$(count_colour lane-a $LANE_X $LANE_Y $LANE_W $LANE_H "$colour")
    if [ "$n" -gt 40 ]; then
      x1=$(colour_centre_x lane-a $LANE_X $LANE_Y $LANE_W $LANE_H "$colour")
      sleep 0.4
      shot lane-b
      x2=$(colour_centre_x lane-b $LANE_X $LANE_Y $LANE_W $LANE_H "$colour")
      if [ "$x2" -ge 0 ] && [ "$x2" -lt "$x1" ]; then
        log "lane 0: $n $colour pixels, centre moved from $x1 to $x2"
        return 0
      fi
    fi
    sleep 0.25
  done
  fail "nothing in $colour crossed lane 0"
}

open_menu_item() {  # open_menu_item KEYS... : the context menu on the overlay, then keys
  choose_menu 500 200 "$@" || fail "no context menu"
}

# ---- 1. start-up opens the connect dialog --------------------------------
log "start"
start_app
connect=$(wait_window 'Quillmere < version0.32 >' 30) || fail "no connect dialog at start-up"
overlay=$(wait_window '^Quillmere$' 5) || fail "no overlay window"
shot connect-dialog
focus_window "$connect"

# ---- 2. authorise with the PIN and connect --------------------------------
auth=$(ask_pin "$overlay") || fail "認証 gave no PIN dialog"
# winebrowser runs apart from the program: its note may come a little later.
for _ in $(seq 200); do
  grep -q '/oauth/authorize?oauth_token=' "$WORK/opened-urls" 2>/dev/null && break
  sleep 0.1
done
grep -q '/oauth/authorize?oauth_token=' "$WORK/opened-urls" 2>/dev/null ||
  fail "the authorise page was not opened"
log "authorise page: $(head -1 "$WORK/opened-urls")"
shot pin-dialog
enter_pin "$auth"
connect=$(wait_window 'Quillmere < version0.32 >' 20) || fail "the connect dialog did not come back"
shot authorised
focus_window "$connect"
# From 認証 the next stop is the hashtag; Enter there is Connect.
xdotool key --delay 150 Tab Return
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog did not end"
expect_crossing yellow
shot connected

# ---- 3. the settings dialog: a cyan text ----------------------------------
open_menu_item Down Return
config=$(wait_window 'Quillmere < version0.32 >' 20) || fail "no settings dialog"
shot settings-dialog
focus_window "$config"
# Tab order: mode, display time, interval, font, size, text colour.
xdotool key --delay 120 Tab Tab Tab Tab Tab
xdotool type --delay 50 '00ffff'
xdotool key Return
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the settings dialog did not end"
expect_crossing cyan

# ---- 4. a post from the input box -----------------------------------------
# A click on the overlay's body activates it, and the overlay hands the
# keyboard to the input box.
xdotool mousemove 500 250 click 1
sleep 0.8
xdotool type --delay 60 'posted from wine'
xdotool key Return
for _ in $(seq 100); do grep -q 'POST /statuses/update.json 200' "$WORK/service.log" && break; sleep 0.1; done
grep -q 'POST /statuses/update.json 200' "$WORK/service.log" || fail "the post did not reach the service"
log "post accepted by the service"

# ---- 5. 接続 again restarts the stream; 終了 writes the INI ---------------
open_menu_item Down Down Return
connect=$(wait_window 'Quillmere < version0.32 >' 20) || fail "no connect dialog from the menu"
focus_window "$connect"
started=$(date +%s%N)
xdotool key Return
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog did not end"
log "reconnect: dialog closed after $((($(date +%s%N) - started) / 1000000)) ms (the old stream ended first)"
expect_crossing cyan
open_menu_item Up
started=$(date +%s%N)
xdotool key Return
rc=$(wait_app_end)
log "exit: $((($(date +%s%N) - started) / 1000000)) ms from 終了 to the end of the process (stream stop included)"
[ "$rc" = 1 ] || fail "exit code $rc after a normal run (want 1)"
ini="$WORK/app/quillmere.ini"
[ "$(ini_value "$ini" hashtag)" = '#quillmere' ] || fail "hashtag not saved"
[ "$(ini_value "$ini" hashtag_00)" = '#quillmere' ] || fail "history not saved"
[ "$(ini_value "$ini" text_color)" = '00ffff' ] || fail "text colour not saved"
[ "$(ini_value "$ini" window_x)" = 100 ] || fail "window_x not saved"
# The token is kept by the Credential Manager, the file's "auth=" empty.
[ -z "$(ini_value "$ini" auth)" ] || fail "the token was written into the settings file"
timeout -k 5 60 wine reg query 'HKCU\Software\Wine\Credential Manager' /s 2>/dev/null | tr -d '\r' |
  grep -q 'quillmere.ini|config|auth' || fail "token not saved in the Credential Manager"
log "settings written"
stop_wine

# ---- 6. a Japanese prefix reads a Shift-JIS hashtag -----------------------
locale_env=$(japanese_locale_env) || fail "the Japanese locale cannot be built"
# 「#テスト」 in Shift-JIS.
sjis=$(printf '#\x83\x65\x83\x58\x83\x67')
sed -i "s/^hashtag=.*/hashtag=$sjis\r/" "$ini"
log "Japanese run"
# shellcheck disable=SC2086
start_app $locale_env
connect=$(wait_window 'Quillmere < version0.32 >' 30) || fail "no connect dialog in the Japanese run"
shot connect-japanese
focus_window "$connect"
xdotool key Return
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog did not end"
expect_crossing cyan
open_menu_item Up Return
rc=$(wait_app_end)
[ "$rc" = 1 ] || fail "exit code $rc in the Japanese run"
[ "$(ini_value "$ini" hashtag_00)" = "$sjis" ] || fail "the Shift-JIS hashtag did not come back unchanged"
log "Shift-JIS hashtag followed and kept"
echo "PASS"
