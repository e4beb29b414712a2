#!/usr/bin/env bash
# The input box writes in the overlay's own font: the face the overlay's
# glyphs come from (here the stand-in for "MS UI Gothic") at the overlay's
# size. A line typed into the box is as wide as the overlay draws it
# (quillmere-cli render, the same code and settings).
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_CLI:-}" ]; then echo "SKIP: no quillmere-cli"; exit 77; fi
start_session
TEXT="MMMM iiiiiiiiiiiiiiii WWWW llllllllllll mmmm"
ink_width() { # ink_width PNG X Y W H: the span of bright columns in the region
  convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace gray -threshold 70% -trim -format '%w' info:
}
# The default face (its stand-in) and a face nobody has (the Japanese
# gothic that the overlay falls back to).
for face in "MS UI Gothic" "No Such Face"; do
  write_config window_x=0 window_y=0 window_w=800 window_h=300 font_name="$face" font_size=24 \
    text_color=ffffff back_color=000000 back_trans=100 edge_mode=0 tweet_form=1 scroll_mode=0
  # The width the overlay gives the line: the inked columns of the rendered
  # entry (drawn at x = 4 of the list, inside the frame's border).
  "$QUILLMERE_CLI" --config "$CONFIG" render -o "$WORK/overlay.png" --width 800 --height 300 --mode list \
    --at 4000 --back-trans 0 "$TEXT" || fail "render failed"
  overlay_width=$(ink_width "$WORK/overlay.png" 3 3 790 36)
  start_app
  dismiss_connect_dialog
  xdotool mousemove 400 150 click 1
  sleep 0.5
  xdotool type "$TEXT"
  sleep 0.5
  import -window root "$WORK/box.png"
  box_width=$(ink_width "$WORK/box.png" 0 300 800 20)
  echo "$face: overlay $overlay_width px, input box $box_width px"
  diff=$((box_width - overlay_width))
  [ "${diff#-}" -le 4 ] || fail "$face: the input box's line is $box_width px wide, the overlay's $overlay_width px"
  kill -TERM "$APP_PID"
  wait_app_exit
done
echo "PASS"
