# Shared by the whole-program tests: a private X session (Xvfb, openbox,
# xcompmgr, which paints the bare backdrop grey 128,128,128), the overlay
# program with a settings file of its own, bounded waits, and pixels of the
# composited screen.
#
# Each test script sources this file with QUILLMERE (the program) and
# optionally QUILLMERE_SERVICE (the bundled service) in the environment.
set -euo pipefail

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-e2e.XXXXXX")
PIDS=()
APP_PID=
APP_STATUS=
CONFIG="$WORK/quillmere.ini"

cleanup() {
  local p
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do
    p=${PIDS[$i]}
    kill "$p" 2>/dev/null || true
  done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "${KEEP_E2E_WORK:-}" ]; then echo "work kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then import -window root "$WORK/failure.png" 2>/dev/null || true; fi
  [ -f "$WORK/app.log" ] && sed 's/^/app: /' "$WORK/app.log" >&2
  exit 1
}

# wait_until TRIES COMMAND...: runs COMMAND every 50 ms until it succeeds.
wait_until() {
  local tries=$1; shift
  for ((n=0; n<tries; n++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
}

start_session() {
  local fifo="$WORK/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${QM_E2E_SCREEN:-1280x720x24}" +extension Composite -nolisten tcp \
    3>"$fifo" >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  local number
  read -r -t 20 number <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=":$number"
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  PIDS+=($!)
  wait_until 200 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fail "openbox did not come up"
  xcompmgr -n >"$WORK/xcompmgr.log" 2>&1 &
  PIDS+=($!)
  sleep 0.3  # the compositor takes over the screen
}

# write_config KEY=VALUE...: a settings file with these keys.
write_config() {
  { echo "[config]"; for kv in "$@"; do echo "$kv"; done; } >"$CONFIG"
}

start_app() {
  "$QUILLMERE" --config "$CONFIG" >"$WORK/app.log" 2>&1 &
  APP_PID=$!
  PIDS+=($APP_PID)
  wait_until 200 overlay_id || fail "no overlay window"
}

# Waits (bounded) for the program to end; its exit status in APP_STATUS.
wait_app_exit() {
  local tries=${1:-200}
  for ((n=0; n<tries; n++)); do
    if ! kill -0 "$APP_PID" 2>/dev/null; then
      set +e; wait "$APP_PID"; APP_STATUS=$?; set -e
      return 0
    fi
    sleep 0.05
  done
  fail "the program did not end"
}

# The overlay's X window (the one named Quillmere on the 32-bit visual).
overlay_id() {
  local id
  for id in $(xdotool search --name '^Quillmere$' 2>/dev/null); do
    if xwininfo -id "$id" | grep -q 'Depth: 32'; then echo "$id"; return 0; fi
  done
  return 1
}

# x y width height of a window on the screen.
window_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

dialog_id() { xdotool search --onlyvisible --name '^Quillmere < version0\.32 >$' 2>/dev/null | head -n1; }
dialog_open() { [ -n "$(dialog_id)" ]; }
dialog_closed() { [ -z "$(dialog_id)" ]; }

# pixel X Y: "r,g,b" of the composited screen.
pixel() {
  import -window root "$WORK/shot.png"
  convert "$WORK/shot.png" -crop "1x1+$1+$2" -depth 8 txt:- |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p' | head -n1
}

pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }

# config_value KEY: the value that the settings file holds.
config_value() { sed -n "s/^$1=//p" "$CONFIG" | head -n1; }

# Opens the context menu at x y and chooses the item n steps down (1 = 設定)
# or up (-1 = 終了).
menu_choose() {
  local x=$1 y=$2 steps=$3 key=Down
  xdotool mousemove "$x" "$y" sleep 0.1 click 3
  sleep 0.6  # the popup takes its grab
  if [ "$steps" -lt 0 ]; then key=Up; steps=$((-steps)); fi
  for ((i=0; i<steps; i++)); do xdotool key "$key"; sleep 0.05; done
  xdotool key Return
}

# expect_pixel X Y R,G,B WHAT: waits (bounded) for the screen to show it.
expect_pixel() {
  wait_until 100 pixel_is "$1" "$2" "$3" || fail "$4: $(pixel "$1" "$2") at $1,$2, not $3"
}

# The connect dialog that start-up opens, closed with Esc.
dismiss_connect_dialog() {
  wait_until 200 dialog_open || fail "the connect dialog did not open by itself"
  xdotool key Escape
  wait_until 100 dialog_closed || fail "Escape did not close the connect dialog"
}

# 終了 from the menu at x y; the program ends with status 0.
exit_by_menu() {
  menu_choose "$1" "$2" -1
  wait_app_exit
  [ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
}

# menu_shot X Y FILE: the context menu opened at x y, its left strip (where
# check marks go) saved to FILE, the menu closed again.
menu_shot() {
  xdotool mousemove "$1" "$2" sleep 0.1 click 3
  sleep 0.6
  import -window root "$WORK/menu.png"
  convert "$WORK/menu.png" -crop "40x110+$1+$2" +repage "$3"
  xdotool key Escape
  sleep 0.3
}

# No browser here: an xdg-open that does nothing, first on PATH (the
# service writes the PIN to a file instead).
no_browser() {
  mkdir -p "$WORK/bin"
  printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
  chmod +x "$WORK/bin/xdg-open"
  export PATH="$WORK/bin:$PATH"
}

# start_service ARGS...: the bundled service on loopback, its PIN written to
# $WORK/pin, its log in $WORK/service.log, ARGS added (the feed and the
# rest); answers once it is ready.
start_service() {
  "$QUILLMERE_SERVICE" --state-dir "$WORK/state" --deployment "$WORK/deployment.ini" \
    --ready-file "$WORK/ready" --auto-pin "$WORK/pin" --no-ipv6 "$@" >"$WORK/service.log" 2>&1 &
  PIDS+=($!)
  wait_until 200 test -s "$WORK/ready" || fail "the service did not start"
}

# dialog_click X Y: a click at a place of the connect dialog's template, in
# dialog units (2 pixels each) from its client corner.
dialog_click() {
  local dx dy
  read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
  xdotool mousemove $((dx + 2 + $1 * 2)) $((dy + 2 + $2 * 2)) click 1
}
# The connect dialog's 認証 button.
press_authorise() { dialog_click $((166 + 12)) $((28 + 6)); }

# The AUTH dialog (a plain window named Quillmere, not the 32-bit overlay).
auth_open() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Depth: 32' || return 0
  done
  return 1
}

# type_code FILE: the code or PIN in FILE typed into the AUTH dialog and
# sent with Return (the dialog is open).
type_code() {
  sleep 0.3
  xdotool type "$(tr -d '\r\n' <"$1")"
  xdotool key Return
}

# click_connect: the open connect dialog's 接続 button; answers once the
# dialog has closed.
click_connect() {
  dialog_click $((59 + 19)) $((51 + 7))
  wait_until 100 dialog_closed || fail "Connect did not close the dialog"
}
# press_connect: the same once the connect dialog is back (after 認証).
press_connect() {
  wait_until 200 dialog_open || fail "the connect dialog did not come back"
  sleep 0.3
  click_connect
}

# The service's log says it (a grep pattern).
service_logged() { grep -q "$1" "$WORK/service.log"; }

# drag_overlay_by_100_50: a drag on the body of the overlay at 100,50 (size
# 400x300 or more) moves it to 200,100; answers once it stands there.
drag_overlay_by_100_50() {
  local id
  xdotool mousemove 250 150 sleep 0.2 mousedown 1 sleep 0.3 mousemove 270 160 sleep 0.2 \
    mousemove 350 200 sleep 0.3 mouseup 1
  id=$(overlay_id)
  wait_until 100 sh -c "xwininfo -id $id | grep -q 'Absolute upper-left X:  200'" ||
    fail "the drag did not move the overlay: $(window_geometry "$id")"
}

# start_at_connect_dialog: the program, once its connect dialog (open at
# start) takes input.
start_at_connect_dialog() {
  start_app
  wait_until 200 dialog_open || fail "no connect dialog"
  sleep 0.3
}

# start_dragged_overlay: the program with its overlay at 100,50 (400x300),
# the connect dialog dismissed, dragged to 200,100.
start_dragged_overlay() {
  write_config window_x=100 window_y=50 window_w=400 window_h=300
  start_app
  dismiss_connect_dialog
  drag_overlay_by_100_50
}

# authorise_and_connect: in the open connect dialog, 認証 with the PIN the
# service writes, then 接続; answers once the service has opened the stream.
authorise_and_connect() {
  press_authorise
  wait_until 200 auth_open || fail "no AUTH dialog"
  wait_until 200 test -s "$WORK/pin" || fail "no PIN"
  type_code "$WORK/pin"
  wait_until 200 service_logged "access token issued" || fail "not authorised"
  press_connect
  wait_until 200 service_logged "stream opened" || fail "no stream"
}

# An XEmbed tray (trayer) at the top right, with no session bus, so no
# StatusNotifierWatcher: the program's icon docks there. Waits for the tray.
start_xembed_tray() {
  unset DBUS_SESSION_BUS_ADDRESS
  trayer --edge top --align right --widthtype pixel --width 100 --height 28 --transparent false \
    >"$WORK/trayer.log" 2>&1 &
  PIDS+=($!)
  wait_until 200 sh -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"' || fail "no tray"
}

# start_ws_double: the WebSocket double with one post at once, then one
# every 30 s (one entry to follow across); DOUBLE_PID, once it is ready.
start_ws_double() {
  QM_WS_DOUBLE_INTERVAL_MS=30000 "$QUILLMERE_WS_DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
  DOUBLE_PID=$!
  PIDS+=($DOUBLE_PID)
  wait_until 200 test -s "$WORK/ready" || fail "the double did not start"
}

# configure_ws_source SOURCE: the settings for SOURCE (bluesky, misskey)
# at the WebSocket double (HOST and CA from its ready file), whose
# certificate the deployment file trusts.
configure_ws_source() {
  read -r HOST CA <"$WORK/ready"
  printf '[deployment]\nca_file=%s\n' "$CA" >"$WORK/deployment.ini"
  write_config window_x=0 window_y=0 window_w=800 window_h=300 scroll_time=10000 hashtag="#quillmere" \
    source="$1" instance="$HOST"
}

# The tray icon (trayer's slot, narrower than 64 px) and its disc's colours.
TRAY_GREY=112,112,112 TRAY_AMBER=224,160,32 TRAY_GREEN=32,160,80
tray_icon() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    read -r _ _ w _ < <(window_geometry "$id")
    [ "$w" -lt 64 ] && { echo "$id"; return 0; }
  done
  return 1
}
# tray_saw COLOUR TRIES: polls the disc below the icon's middle ($cx, $cy:
# its centre) until it shows COLOUR.
tray_saw() {
  wait_until "$2" sh -c '[ "$(import -window root png:- | convert png:- -crop "1x1+$0+$1" -depth 8 txt:- |
    sed -n "s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p" | head -n1)" = "$2" ]' "$cx" $((cy + 6)) "$1"
}

# White text in the top lane of an overlay at 0,0, 800 wide: the ink's left
# edge and width ("LEFT WIDTH"), nothing when none. The outer 4 px are left
# out (the highlight frames the overlay while the pointer is over it).
top_lane_ink() {
  import -window root "$WORK/lane.png"
  convert "$WORK/lane.png" -crop 792x22+4+4 +repage -colorspace gray -threshold 78% -trim \
    -format '%X %w' info: 2>/dev/null | awk '{x=$1+0; if (x >= 0 && $2 > 1) print x + 4, $2}'
}
# expect_entry_crosses SCROLL_MS: an entry appears in the top lane, comes
# wholly inside and moves right to left by about (800 + its width) px per
# SCROLL_MS between two screenshots a second apart.
expect_entry_crosses() {
  local t1 t2 t3 t4 x1 w1 x2 w2 moved expected diff
  wait_until 300 top_lane_has_ink || fail "no entry appeared in the top lane"
  wait_until 300 top_lane_whole_inside || fail "the entry did not come wholly into the lane: $(top_lane_ink)"
  t1=$(date +%s%N); read -r x1 w1 < <(top_lane_ink); t2=$(date +%s%N)
  sleep 1
  t3=$(date +%s%N); read -r x2 w2 < <(top_lane_ink); t4=$(date +%s%N)
  moved=$((x1 - x2))
  expected=$(( (800 + w1) * ((t3 + t4) / 2 - (t1 + t2) / 2) / ($1 * 1000000) ))
  echo "entry ${w1} px wide moved left ${moved} px (expected about ${expected} px)"
  [ "$moved" -gt 0 ] || fail "the entry did not move left: $x1 -> $x2"
  diff=$((moved - expected)); [ "$diff" -lt 0 ] && diff=$((-diff))
  [ "$diff" -le $((expected * 3 / 10 + 10)) ] || fail "moved $moved px, expected about $expected px"
}
top_lane_has_ink() { [ -n "$(top_lane_ink)" ]; }
top_lane_whole_inside() { local x w; read -r x w < <(top_lane_ink) && [ $((x + w)) -lt 792 ] && [ "$x" -gt 4 ]; }

# tray_centre: the tray icon's place (ix iy iw ih) and centre (cx cy, what
# tray_saw reads).
tray_centre() {
  read -r ix iy iw ih < <(window_geometry "$(tray_icon)")
  cx=$((ix + iw / 2)) cy=$((iy + ih / 2))
}

# type_post TEXT: a click on the overlay opens the input box; TEXT and Enter
# post it.
type_post() {
  xdotool mousemove 400 150 click 1
  sleep 0.5
  xdotool type "$1"
  xdotool key Return
}

# end_by_sigterm: SIGTERM closes the program as 終了 does; it ends with 0.
end_by_sigterm() {
  kill -TERM "$APP_PID"
  wait_app_exit
  [ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
}

# start_at_grey_tray: the program, once its tray icon is docked and grey (no
# connection yet); cx cy: the icon's centre.
start_at_grey_tray() {
  start_app
  wait_until 200 tray_icon || fail "no tray icon"
  sleep 0.5
  tray_centre
  [ "$(pixel "$cx" $((cy + 6)))" = "$TRAY_GREY" ] || fail "before connecting the icon is $(pixel "$cx" $((cy + 6)))"
}

# ---- 認証 whose exchange the network holds -------------------------------------
# start_holding_ws_double: the WebSocket double, holding every login and
# MiAuth check that comes while $WORK/hold exists ("held TARGET" in its
# log); HOST and CA from its ready file, the deployment trusting CA.
start_holding_ws_double() {
  QM_WS_DOUBLE_HOLD="$WORK/hold" "$QUILLMERE_WS_DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
  PIDS+=($!)
  wait_until 200 test -s "$WORK/ready" || fail "the double did not start"
  read -r HOST CA <"$WORK/ready"
  printf '[deployment]\nca_file=%s\n' "$CA" >"$WORK/deployment.ini"
}
# double_count LINE: how many lines of the double's log are LINE.
double_count() { grep -cx "$1" "$WORK/double.log" || true; }
# The exchange's progress window (captioned 認証).
progress_id() { xdotool search --onlyvisible --name '^認証$' 2>/dev/null | head -n1; }
progress_open() { [ -n "$(progress_id)" ]; }
progress_closed() { [ -z "$(progress_id)" ]; }
# ui_answers WHAT: the connect dialog answers a window manager's ping
# three times, 300 ms apart (only a running UI loop answers one), and so
# does the progress window.
ui_answers() {
  local connect progress i
  connect=$(dialog_id)
  [ -n "$connect" ] || fail "no connect dialog $1"
  for i in 1 2 3; do
    "$QM_WM_PING" "$connect" 2000 >/dev/null || fail "the connect dialog does not answer $1"
    sleep 0.3
  done
  progress=$(progress_id)
  [ -n "$progress" ] || fail "no progress window $1"
  "$QM_WM_PING" "$progress" 2000 >/dev/null || fail "the progress window does not answer $1"
}
# sigterm_within_3s: SIGTERM ends the program within 3000 ms, with 0.
sigterm_within_3s() {
  local start end
  start=$(date +%s%N)
  kill -TERM "$APP_PID"
  wait_app_exit 60
  end=$(date +%s%N)
  [ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS after SIGTERM"
  echo "SIGTERM during the held exchange: ended after $(((end - start) / 1000000)) ms"
}
