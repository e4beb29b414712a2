# Helpers of the Windows whole-program tests: a private X display with a
# window manager and a compositor, a private Wine prefix that trusts the
# local service's certificate, screenshots and pixel counts. Sourced by the
# test scripts; every wine call is bounded by a time limit.

export LC_ALL=C

# The checks every script makes before it starts: each argument of the form
# program:PATH must be a built file, host:PATH an executable of the Linux
# build, tool:NAME a command on PATH. Exits 77 (skipped) when one is
# missing.
require() {
  local what
  for what in "$@"; do
    case $what in
      program:*) [ -f "${what#program:}" ] || { echo "SKIP: ${what#program:} is not built"; exit 77; } ;;
      host:*) [ -x "${what#host:}" ] ||
        { echo "SKIP: ${what#host:} is not built (build the linux preset first)"; exit 77; } ;;
      tool:*) command -v "${what#tool:}" >/dev/null || { echo "SKIP: ${what#tool:} is missing"; exit 77; } ;;
    esac
  done
}

# Checks what the script needs (the rest of the arguments, as for require),
# makes the work folder ($WORK, named after $1) and sets the clean-up for
# the script's end: the program (APP_PID), a reader of it (STREAM_PID) and
# a probe program (PROBE_PID) first, then Wine, the local service or double (SERVICE_PID, DOUBLE_PID,
# waited for), the tray (TRAYER_PID) and the display; last the work folder,
# unless QM_E2E_KEEP=1 asks to keep it.
begin_work() {
  require "${@:2}"
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/qm-e2e-$1.XXXXXX")
  APP_PID= STREAM_PID= PROBE_PID= SERVICE_PID= DOUBLE_PID= TRAYER_PID=
  trap finish_work EXIT
}

finish_work() {
  local pid
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  [ -n "$STREAM_PID" ] && kill "$STREAM_PID" 2>/dev/null
  [ -n "$PROBE_PID" ] && kill "$PROBE_PID" 2>/dev/null
  stop_wine
  for pid in $SERVICE_PID $DOUBLE_PID; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  [ -n "$TRAYER_PID" ] && kill "$TRAYER_PID" 2>/dev/null
  stop_x
  if [ "${QM_E2E_KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}

# Web addresses opened through ShellExecute end in winebrowser, which runs
# the first program of its list: ours appends each to $WORK/opened-urls.
# Call it once the prefix is made.
note_opened_urls() {
  cat >"$WORK/browser.sh" <<BROWSER
#!/bin/sh
echo "\$1" >>"$WORK/opened-urls"
BROWSER
  chmod +x "$WORK/browser.sh"
  timeout 60 wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$WORK/browser.sh" /f >/dev/null 2>&1 ||
    fail "browser not set"
}

# The settings file $WORK/app/quillmere.ini of a lanes test: a yellow 24 px
# text without an edge over a half-transparent black background, crossing
# in $1 ms; further lines are added with >>.
write_lane_settings() {
  printf '[config]\r\nscroll_time=%s\r\ndraw_interval=16\r\ntext_color=ffff00\r\nback_color=000000\r\n' "$1" \
    >"$WORK/app/quillmere.ini"
  printf 'text_trans=0\r\nback_trans=50\r\nfont_size=24\r\nedge_mode=0\r\nscroll_mode=1\r\n' >>"$WORK/app/quillmere.ini"
}

# The local service with a feed of one post ($1: its text, $2: the
# author's screen name), one line every 400 ms.
start_service_with_post() {
  printf '{"id":1,"text":"%s","user":{"screen_name":"%s"}}\n' "$1" "$2" >"$WORK/feed.jsonl"
  start_service "$WORK/feed.jsonl" 400
}

# Types the PIN the service handed out into the PIN dialog $1, and waits
# for the dialog to go.
enter_pin() {
  focus_window "$1"
  xdotool type --delay 50 "$(tail -1 "$WORK/pin")"
  xdotool key Return
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null | grep -qx "$1" || break
    sleep 0.1
  done
}

# In the focused connect dialog: the hashtag #quillmere, then 認証 (Tab
# order: hashtag, user name, Connect, Cancel, 認証). Writes the PIN
# dialog's window (it bears the overlay $1's title; the overlay is hidden
# meanwhile) once the service has issued the PIN; answers 1 (and says why)
# when either does not come.
ask_pin() {
  local auth
  xdotool type --delay 50 '#quillmere'
  xdotool key --delay 150 Tab Tab Tab Tab space
  auth=$(wait_other_window '^Quillmere$' 30 "$1") || { echo "no PIN dialog" >&2; return 1; }
  for _ in $(seq 100); do [ -s "$WORK/pin" ] && break; sleep 0.1; done
  [ -s "$WORK/pin" ] || { echo "the service issued no PIN" >&2; return 1; }
  echo "$auth"
}

# The window of the program whose title is $1 (UTF-8, compared as bytes).
titled() {
  local id
  for id in $(xdotool search --onlyvisible --class quillmere 2>/dev/null); do
    LC_ALL=C.UTF-8 xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$1\"" && { echo "$id"; return 0; }
  done
  return 1
}

# Waits up to $2 seconds for the window titled $1; prints its id.
wait_titled() {
  local id
  for _ in $(seq $(($2 * 5))); do id=$(titled "$1") && { echo "$id"; return 0; }; sleep 0.2; done
  return 1
}

# Called on failure: says why and what the screen showed, then leaves.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ] && [ -n "${WORK:-}" ]; then
    import -window root "$WORK/failure.png" 2>/dev/null && echo "screen: $WORK/failure.png" >&2
  fi
  exit 1
}

log() { echo "--- $*"; }

# Starts Xvfb on a free display (QM_E2E_WIN_SCREEN, 1280x800x24 unless
# set), openbox and xcompmgr (alpha is blended on
# screen only with a compositor). Sets DISPLAY.
start_x() {
  local dfile="$WORK/display"
  : >"$dfile"
  Xvfb -displayfd 7 -screen 0 "${QM_E2E_WIN_SCREEN:-1280x800x24}" -nolisten tcp 7>"$dfile" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 200); do [ -s "$dfile" ] && break; sleep 0.05; done
  [ -s "$dfile" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$dfile")"
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  OPENBOX_PID=$!
  xcompmgr -n >"$WORK/xcompmgr.log" 2>&1 &
  XCOMPMGR_PID=$!
  # A plain root colour, so that what the overlay draws stands out.
  for _ in $(seq 100); do xsetroot -solid '#404040' 2>/dev/null && break; sleep 0.05; done
  sleep 0.3
}

stop_x() {
  [ -n "${XCOMPMGR_PID:-}" ] && kill "$XCOMPMGR_PID" 2>/dev/null
  [ -n "${OPENBOX_PID:-}" ] && kill "$OPENBOX_PID" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  XCOMPMGR_PID= OPENBOX_PID= XVFB_PID=
}

# A fresh prefix of the test's own: booted, crash dialog off, the dialog
# font mapped to a Japanese face (scripts/wine-prefix.sh).
make_prefix() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  bash "$SOURCE_DIR/scripts/wine-prefix.sh" || fail "wine prefix not made"
  timeout 60 wineserver -p 2>/dev/null || true
}

stop_wine() { timeout 30 wineserver -k 2>/dev/null || true; }

# The value of key $2 in the INI file $1.
ini_value() { sed -n "s/^$2=//p" "$1" | tr -d '\r' | head -n 1; }

# Starts quillmere-service ($SERVICE) on localhost with the feed $1 and the
# feed interval $2 ms, state and log in $WORK, PINs written to $WORK/pin.
# Once it is ready: SERVICE_PID and CA_FILE are set, and $WORK/app holds the
# client's deployment file without ca_file (the certificate is trusted
# through the prefix's Root store instead).
start_service() {
  mkdir -p "$WORK/app"
  "$SERVICE" --state-dir "$WORK/state" --deployment "$WORK/service-deployment.ini" \
    --ready-file "$WORK/ready" --auto-pin "$WORK/pin" --feed "$1" \
    --feed-interval-ms "$2" --no-ipv6 >"$WORK/service.log" 2>&1 &
  SERVICE_PID=$!
  for _ in $(seq 300); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
  [ -s "$WORK/ready" ] || fail "the service did not get ready"
  CA_FILE=$(ini_value "$WORK/service-deployment.ini" ca_file)
  grep -v '^ca_file=' "$WORK/service-deployment.ini" >"$WORK/app/deployment.ini"
}

# Puts the PEM certificate $1 into the prefix's machine Root store: the
# registry form that crypt32 reads, one key named after the certificate's
# SHA-1 hash holding the encoded certificate as its property 32.
trust_certificate() {
  local der="$WORK/cert.der" reg="$WORK/cert.reg"
  openssl x509 -in "$1" -outform DER -out "$der" || fail "certificate $1 unreadable"
  local hash len lenhex bytes
  hash=$(sha1sum "$der" | cut -c1-40 | tr a-f A-F)
  len=$(stat -c %s "$der")
  lenhex=$(printf '%08x' "$len" | sed -E 's/(..)(..)(..)(..)/\4,\3,\2,\1/')
  bytes=$(od -An -v -tx1 "$der" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
  {
    printf 'REGEDIT4\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n' "$hash"
    printf '"Blob"=hex:20,00,00,00,01,00,00,00,%s,%s\r\n' "$lenhex" "$bytes"
  } >"$reg"
  timeout 60 wine regedit /S "$reg" || fail "certificate not imported"
}

# Builds the Japanese locale into a folder of the test's own (no change to
# the machine) and answers the settings that make Wine run with code page
# 932.
japanese_locale_env() {
  local dir="$WORK/locale"
  if [ ! -d "$dir/ja_JP.UTF-8" ]; then
    mkdir -p "$dir"
    localedef -i ja_JP -f UTF-8 "$dir/ja_JP.UTF-8" >/dev/null 2>&1 || return 1
  fi
  echo "LOCPATH=$dir LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8"
}

# Waits up to $2 seconds (default 20) for a window whose name matches $1;
# prints its id.
wait_window() {
  local name=$1 limit=${2:-20} id
  for _ in $(seq $((limit * 10))); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# As wait_window, but for a window other than $3 (a window of the same name
# that is already there).
wait_other_window() {
  local name=$1 limit=$2 other=$3 id
  for _ in $(seq $((limit * 10))); do
    for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null); do
      if [ "$id" != "$other" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  return 1
}

wait_window_gone() {
  local name=$1 limit=${2:-20}
  for _ in $(seq $((limit * 10))); do
    xdotool search --onlyvisible --name "$name" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Focuses a window and types into it (the first non-ASCII character after a
# focus change is dropped by xdotool, so the focus settles first).
focus_window() {
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null
  sleep 0.3
}

# Window geometry as "x y w h".
window_geometry() {
  xdotool getwindowgeometry --shell "$1" |
    awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}

shot() { import -window root "$WORK/$1.png" || fail "screenshot $1"; }

# Pixels of a region of a screenshot (x y w h) whose colour is near $6
# (an ImageMagick colour, default white), within 20 %.
count_colour() {
  local png=$1 x=$2 y=$3 w=$4 h=$5 colour=${6:-white}
  convert "$WORK/$png.png" -crop "${w}x${h}+${x}+${y}" +repage -fuzz 20% -fill black +opaque "$colour" \
    -fill white -opaque "$colour" -format '%[fx:int(mean*w*h+0.5)]' info:
}

# Mean x of the pixels near colour $6 in a region, or -1 when there are none.
colour_centre_x() {
  local png=$1 x=$2 y=$3 w=$4 h=$5 colour=${6:-white}
  convert "$WORK/$png.png" -crop "${w}x${h}+${x}+${y}" +repage -fuzz 20% -fill black +opaque "$colour" \
    -fill white -opaque "$colour" -colorspace gray txt:- |
    awk -F'[,: ]+' '/^[0-9]/ && /#FFFFFF|white|gray\(255/ {s += $1; n++} END {if (n) print int(s / n); else print -1}'
}

# 1 when a window of the program (the popup menu) has its corner at x y.
menu_open_at() {
  local w gx gy _gw _gh
  for w in $(xdotool search --onlyvisible --class quillmere 2>/dev/null); do
    read -r gx gy _gw _gh <<<"$(window_geometry "$w")"
    [ "$gx" = "$1" ] && [ "$gy" = "$2" ] && return 0
  done
  return 1
}

# Right click at x y, wait for the context menu to open there, then the
# keys that choose an item (Down .. Return). Tried again when no menu came.
choose_menu() {
  local x=$1 y=$2
  shift 2
  for _attempt in 1 2 3; do
    xdotool mousemove "$x" "$y" click 3
    for _ in $(seq 50); do
      if menu_open_at "$x" "$y"; then
        sleep 0.2
        xdotool key --delay 120 "$@"
        return 0
      fi
      sleep 0.1
    done
    xdotool key Escape
  done
  return 1
}
