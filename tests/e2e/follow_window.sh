#!/usr/bin/env bash
# 追従ウィンドウ指定 and a click on another window: the overlay takes that
# window's place and size (its frame included) and keeps them while the
# window is moved and resized; choosing the item again ends it.
. "$(dirname "$0")/lib.sh"
start_session
xterm -geometry 60x15+600+300 -e sleep 600 &
PIDS+=($!)
wait_until 200 sh -c 'xdotool search --onlyvisible --class xterm' || fail "no xterm"
target=$(xdotool search --onlyvisible --class xterm | head -n1)
# The target's rectangle with its window manager frame.
framed() {
  local x y w h l r t b
  read -r x y w h < <(window_geometry "$target")
  read -r l r t b < <(xprop -id "$target" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
overlay_on_target() { [ "$(window_geometry "$(overlay_id)")" = "$(framed)" ]; }

write_config window_x=0 window_y=0 window_w=400 window_h=300
start_app
dismiss_connect_dialog
menu_shot 100 100 "$WORK/unchecked.png"
menu_choose 200 150 3
sleep 0.5
read -r tx ty _ _ < <(window_geometry "$target")
xdotool mousemove $((tx + 30)) $((ty + 30)) click 1
wait_until 200 overlay_on_target || fail "overlay $(window_geometry "$(overlay_id)") not on $(framed)"
moved_at=$(date +%s%N)
xdotool windowmove "$target" 200 150
wait_until 200 overlay_on_target || fail "did not follow the move: $(window_geometry "$(overlay_id)") / $(framed)"
# A figure, not a check: includes the polling of this script (50 ms steps).
echo "[ figure ] overlay on the moved target after $(( ($(date +%s%N) - moved_at) / 1000000 )) ms"
xdotool windowsize "$target" 500 260
wait_until 200 overlay_on_target || fail "did not follow the size: $(window_geometry "$(overlay_id)") / $(framed)"
# The menu item carries its check mark while following.
read -r ox oy ow oh < <(window_geometry "$(overlay_id)")
menu_shot $((ox + 20)) $((oy + 20)) "$WORK/checked.png"
differing=$(compare -metric AE "$WORK/unchecked.png" "$WORK/checked.png" null: 2>&1 || true)
[ "${differing%% *}" -gt 10 ] 2>/dev/null || fail "no check mark on 追従ウィンドウ指定 ($differing pixels differ)"
wait_until 200 overlay_on_target || fail "the menu moved the overlay off the target"
# Ending follow mode leaves the overlay where it is.
read -r ox oy ow oh < <(window_geometry "$(overlay_id)")
menu_choose $((ox + 50)) $((oy + 50)) 3
sleep 0.5
xdotool windowmove "$target" 20 20
sleep 1
[ "$(window_geometry "$(overlay_id)")" = "$ox $oy $ow $oh" ] || fail "still following"
end_by_sigterm
[ "$(config_value window_x)" = "$ox" ] || fail "window_x $(config_value window_x), overlay at $ox"
[ "$(config_value window_w)" = "$ow" ] || fail "window_w $(config_value window_w), overlay $ow"
echo "PASS"
