#!/usr/bin/env bash
# Against the local Mastodon double: choose mastodon in 接続先, type the
# server, 認証 through the browser's authorise page and the AUTH dialog with
# the code, connect to a hashtag, see an entry cross the top lane, post from
# the input box and find the post at the double; the source, the instance
# and its token are saved at exit.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_MASTODON_DOUBLE:-}" ]; then echo "SKIP: no Mastodon double"; exit 77; fi
start_session
"$QUILLMERE_MASTODON_DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the double did not start"
read -r HOST CA <"$WORK/ready"
printf '[deployment]\nca_file=%s\n' "$CA" >"$WORK/deployment.ini"
# The browser: fetches the authorise page and keeps the code it shows.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/xdg-open" <<SCRIPT
#!/bin/sh
curl -s --cacert '$CA' "\$1" | sed -n 's/.*class="oauth-code" readonly type="text" value="\([^"]*\)".*/\1/p' >'$WORK/code.tmp'
mv '$WORK/code.tmp' '$WORK/code'
SCRIPT
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
write_config window_x=0 window_y=0 window_w=800 window_h=300
start_at_connect_dialog
xdotool type "#quillmere"
read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
# 接続先: open the list and take the item below classic.
xdotool mousemove $((dx + 2 + (42 + 75) * 2)) $((dy + 2 + (72 + 6) * 2)) click 1
sleep 0.6
xdotool key Down Return
sleep 0.3
# サーバー
xdotool mousemove $((dx + 2 + (42 + 75) * 2)) $((dy + 2 + (91 + 6) * 2)) click 1
sleep 0.2
xdotool type "$HOST"
press_authorise  # 認証
wait_until 200 auth_open || fail "no AUTH dialog"
wait_until 200 test -s "$WORK/code" || fail "no code from the authorise page"
grep -q "app registered" "$WORK/double.log" || fail "no app registered"
type_code "$WORK/code"
wait_until 200 grep -q "token issued" "$WORK/double.log" || fail "not authorised"
press_connect
wait_until 200 grep -q "stream opened /api/v1/streaming/hashtag?tag=quillmere" "$WORK/double.log" || fail "no stream"
lane_has_text() {
  import -window root "$WORK/lane.png"
  local max
  max=$(convert "$WORK/lane.png" -crop 800x24+0+2 -colorspace gray -format '%[fx:int(maxima*255)]' info:)
  [ "$max" -gt 200 ]
}
wait_until 200 lane_has_text || fail "no entry crossed the top lane"
type_post "hello from the overlay"
wait_until 200 grep -q "posted: hello from the overlay #quillmere" "$WORK/double.log" || fail "no post arrived"
end_by_sigterm
[ "$(config_value source)" = "mastodon" ] || fail "source $(config_value source)"
[ "$(config_value instance)" = "$HOST" ] || fail "instance $(config_value instance)"
grep -q "^\[mastodon:$HOST\]" "$CONFIG" || fail "no section for the instance"
awk -v s="[mastodon:$HOST]" '$0==s{f=1;next} /^\[/{f=0} f&&/^auth=./{ok=1} END{exit ok?0:1}' "$CONFIG" || fail "no token saved"
echo "PASS"
