#!/usr/bin/env bash
# The モデレーション window of quillmere.exe under Wine, on a private X
# display with openbox and xcompmgr, against quillmere-service on localhost
# whose feed repeats one author's post:
#   1. Ctrl+Alt+M opens the window while posts cross the overlay;
#   2. 承認モード (ticked from the keyboard): what crosses finishes, and no
#      new post crosses;
#   3. the newest post, chosen with Home, then S: it crosses;
#   4. H on the same post while it crosses: it leaves the screen at once;
#   5. B: "author:spammer" is written to moderation.txt beside the settings
#      file, and with 承認モード off again none of the author's posts
#      cross; a word typed into the NG word box and Enter is written too;
#   6. Esc closes the window; モデレーション from the context menu opens it
#      again; 終了 ends the program.
# Usage: moderation_test.sh SOURCE_DIR EXE SERVICE
# Exits 77 (skipped) when the executable, the service or a tool is missing.
# Screenshots go to $QM_E2E_SHOTS when it names a folder.
set -uo pipefail
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

SOURCE_DIR=$1 EXE=$2 SERVICE=$3
begin_work win-mod program:"$EXE" host:"$SERVICE" tool:Xvfb tool:openbox tool:xcompmgr \
  tool:xdotool tool:xprop tool:import tool:convert tool:wine

start_service_with_post "MMMMMMMM WWWWWWWW MMMMMMMM #quillmere" spammer
start_x
make_prefix "$WORK/prefix"
trust_certificate "$CA_FILE"
note_opened_urls
cp "$EXE" "$WORK/app/quillmere.exe"
# A slow crossing (12 s), so that a post hidden while it crosses leaves
# long before it would have finished by itself.
write_lane_settings 12000
printf 'window_x=100\r\nwindow_y=80\r\nwindow_w=800\r\nwindow_h=300\r\n' >>"$WORK/app/quillmere.ini"
RULES="$WORK/app/moderation.txt"

rm -f "$WORK/app-rc"
(cd "$WORK/app" && timeout -k 5 240 wine quillmere.exe >"$WORK/app.log" 2>&1; echo $? >"$WORK/app-rc") &
APP_PID=$!

keep_shot() {
  shot "$1"
  if [ -n "${QM_E2E_SHOTS:-}" ]; then cp "$WORK/$1.png" "$QM_E2E_SHOTS/win-$1.png"; fi
  true
}

# The overlay (x 100..900, y 80..380) inside its outline: every lane.
overlay_has_text() {
  shot overlay
  [ "$(count_colour overlay 104 82 792 294 yellow)" -gt 40 ]
}
overlay_empty() { ! overlay_has_text; }
# wait_for TENTHS COMMAND...: until the command succeeds, at most TENTHS/10 s.
wait_for() {
  local n=$1
  shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# ---- connect: 認証 with the PIN, then the stream ---------------------------
connect=$(wait_window 'Quillmere < version0.32 >' 30) || fail "no connect dialog at start-up"
overlay=$(wait_window '^Quillmere$' 5) || fail "no overlay window"
focus_window "$connect"
auth=$(ask_pin "$overlay") || fail "認証 gave no PIN dialog"
enter_pin "$auth"
connect=$(wait_window 'Quillmere < version0.32 >' 20) || fail "the connect dialog did not come back"
focus_window "$connect"
xdotool key --delay 150 Tab Return
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog did not end"
wait_for 200 overlay_has_text || fail "no post crosses the overlay"
log "posts cross the overlay"

# ---- 1. Ctrl+Alt+M -------------------------------------------------------------
# Wine sees the hotkey while one of its windows has the keyboard: a click
# on the overlay's body gives it to the input box.
xdotool mousemove 500 250 click 1
sleep 0.8
xdotool key ctrl+alt+m
mod=$(wait_titled 'モデレーション' 20) || fail "Ctrl+Alt+M did not open the moderation window"
xdotool windowmove "$mod" 100 420
sleep 0.5
keep_shot moderation-shown
log "Ctrl+Alt+M opened the moderation window"

# ---- 2. 承認モード holds the posts --------------------------------------------------
# Tab order: list, 表示, 非表示, ブロック, NG word, NGワードに追加, 承認モード.
focus_window "$mod"
xdotool key --delay 120 Tab Tab Tab Tab Tab Tab space
# What was crossing finishes (12 s at most); what comes now waits.
wait_for 250 overlay_empty || fail "posts still cross in approval mode"
sleep 2
overlay_empty || fail "a post crossed without approval"
keep_shot moderation-waiting
log "承認モード: nothing crosses"

# ---- 3. S lets the newest through -----------------------------------------------
xdotool key --delay 120 shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab Home
sleep 0.3
xdotool key s
wait_for 60 overlay_has_text || fail "S did not let the chosen post through"
keep_shot moderation-approved
log "S: the chosen post crosses"

# ---- 4. H hides it while it crosses -------------------------------------------------
xdotool key h
wait_for 30 overlay_empty || fail "H did not take the post off the screen"
log "H: the post left the screen"

# ---- 5. B blocks the author; an NG word -------------------------------------------
xdotool key b
for _ in $(seq 50); do grep -qx 'author:spammer' "$RULES" 2>/dev/null && break; sleep 0.1; done
grep -qx 'author:spammer' "$RULES" 2>/dev/null || fail "B did not write the author into moderation.txt"
# 承認モード off again: the author's posts are hidden by the rule now.
xdotool key --delay 120 Tab Tab Tab Tab Tab Tab space
sleep 4
overlay_empty || fail "a blocked author's post crossed"
keep_shot moderation-blocked
# The NG word box is two stops back from 承認モード.
xdotool key --delay 120 shift+Tab shift+Tab
xdotool type --delay 60 'ngword'
xdotool key Return
for _ in $(seq 50); do grep -qx 'ngword' "$RULES" 2>/dev/null && break; sleep 0.1; done
grep -qx 'ngword' "$RULES" 2>/dev/null || fail "the NG word was not written into moderation.txt ($(tr '\n' '|' <"$RULES"))"
log "B and NGワードに追加: $(tr '\n' '|' <"$RULES")"

# ---- 6. Esc; the context menu; 終了 ------------------------------------------------
xdotool key Escape
for _ in $(seq 50); do titled 'モデレーション' >/dev/null || break; sleep 0.2; done
titled 'モデレーション' >/dev/null && fail "Esc did not close the moderation window"
# From the menu's end: 終了, then モデレーション.
choose_menu 500 200 Up Up Return || fail "no context menu"
mod=$(wait_titled 'モデレーション' 20) || fail "モデレーション from the context menu opened no window"
log "the context menu opened the moderation window again"
choose_menu 500 200 Up Return || fail "no context menu"
for _ in $(seq 300); do [ -s "$WORK/app-rc" ] && break; sleep 0.1; done
[ "$(cat "$WORK/app-rc" 2>/dev/null)" = 1 ] || fail "exit status $(cat "$WORK/app-rc" 2>/dev/null)"
APP_PID=
echo "PASS"
