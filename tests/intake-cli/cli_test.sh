# quillmere-cli ingest and settings: help texts, options, read errors, the
# settings listing and its round trip.
# Needs: QM_CLI (the cli program).
set -euo pipefail
export LC_ALL=C
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qm-cli-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME=$WORK/config HOME=$WORK/home
mkdir -p "$HOME"

fail() { echo "FAIL: $*" >&2; exit 1; }

# --- every command answers --help on standard output with status 0
for cmd in ingest render authorize stream post settings; do
  out=$("$QM_CLI" "$cmd" --help) || fail "$cmd --help exit status $?"
  case $out in
    *usage:*"$cmd"*) ;;
    *) fail "$cmd --help: $out" ;;
  esac
done
help=$("$QM_CLI" ingest --help)
for phrase in "CR or LF" "JSON string literal" "\\uXXXX" "on by default" "--keep-url" "Exit status"; do
  case $help in *"$phrase"*) ;; *) fail "ingest --help lacks '$phrase'" ;; esac
done

# --- ingest: the filters and their two spellings
line='{"text":"RT @a: hi #tag http://x.example @bob end","x":1}'
[ "$(printf '%s\n' "$line" | "$QM_CLI" ingest)" = '' ] || fail "retweet not dropped"
want='"RT @a: hi #tag http://x.example @bob end"'
for opts in "--keep-rtweet --keep-hashtag --keep-userid --keep-url" \
            "--no-hide-rtweet --no-hide-hashtag --no-hide-userid --no-hide-url"; do
  # shellcheck disable=SC2086
  got=$(printf '%s\n' "$line" | "$QM_CLI" ingest $opts)
  [ "$got" = "$want" ] || fail "ingest $opts: $got"
done
got=$(printf '%s\n' "$line" | "$QM_CLI" ingest --keep-rtweet --keep-url)
[ "$got" = '"RT hi http://x.example end"' ] || fail "ingest --keep-rtweet --keep-url: $got"
# CR, LF and no line end at the end of the input
got=$(printf '{"text":"a1","x":1}\r\n{"text":"b2","x":1}\r{"text":"c3","x":1}' | "$QM_CLI" ingest)
[ "$got" = "$(printf '"a1"\n"b2"\n"c3"')" ] || fail "line ends: $got"
# Lines across the reader's 128 KiB blocks: seven of the longest kept
# length (16383 bytes) with CR LF, one whose CR is the block's last byte and
# whose LF begins the next, one byte too long (dropped with its message),
# seven more of which one runs on from the second block into the third,
# and a short one to end.
python3 - "$WORK/blocks" <<'PY'
import sys
def line(n, tag):
    body = b'{"text":"' + tag + b'a' * (n - 17 - len(tag)) + b'","x":1}'
    assert len(body) == n
    return body
out = b''.join(line(16383, b'k%d' % i) + b'\r\n' for i in range(7))
out += line(131071 - len(out), b'edge') + b'\r\n'
assert out[131071:131073] == b'\r\n'
out += line(16384, b'long') + b'\n' + line(16300, b'after') + b'\n'
out += b''.join(line(16383, b'm%d' % i) + b'\n' for i in range(7))
assert b'\n' not in out[262144 - 40:262144 + 40]  # a line runs on into the third block
out += b'{"text":"end","x":1}'
open(sys.argv[1], 'wb').write(out)
PY
"$QM_CLI" ingest <"$WORK/blocks" >"$WORK/out" 2>"$WORK/err" || fail "blocks: exit $?"
got=$(cut -c1-6 "$WORK/out" | tr '\n' ' ')
[ "$got" = '"k0aaa "k1aaa "k2aaa "k3aaa "k4aaa "k5aaa "k6aaa "edgea "after "m0aaa "m1aaa "m2aaa "m3aaa "m4aaa "m5aaa "m6aaa "end" ' ] || fail "blocks: $got"
[ "$(cat "$WORK/err")" = "read buffer over" ] || fail "blocks: $(cat "$WORK/err")"
set +e
"$QM_CLI" ingest --keep-everything </dev/null 2>"$WORK/err"
status=$?
set -e
[ "$status" = 2 ] || fail "unknown option: exit $status"
grep -q "unknown option '--keep-everything'" "$WORK/err" || fail "unknown option message: $(cat "$WORK/err")"

# --- ingest: standard input that cannot be read
set +e
"$QM_CLI" ingest <"$WORK" >"$WORK/out" 2>"$WORK/err"
status=$?
set -e
[ "$status" = 2 ] || fail "stdin a directory: exit $status"
grep -q "standard input cannot be read: Is a directory" "$WORK/err" || fail "stdin a directory: $(cat "$WORK/err")"
[ ! -s "$WORK/out" ] || fail "stdin a directory printed: $(cat "$WORK/out")"
# standard output that cannot be written
if [ -w /dev/full ]; then
  set +e
  printf '{"text":"full","x":1}\n' | "$QM_CLI" ingest >/dev/full 2>"$WORK/err"
  status=$?
  set -e
  [ "$status" = 2 ] || fail "stdout full: exit $status"
  grep -q "standard output cannot be written" "$WORK/err" || fail "stdout full: $(cat "$WORK/err")"
fi

# --- settings: a missing file gives the path and the defaults
missing=$WORK/none/quillmere.ini
out=$("$QM_CLI" --config "$missing" settings)
[ "$(printf '%s\n' "$out" | head -n 1)" = "$missing" ] || fail "settings path line: $out"
[ "$(printf '%s\n' "$out" | wc -l)" = 65 ] || fail "settings line count: $(printf '%s\n' "$out" | wc -l)"
for kv in oauth_token=empty oauth_token_secret=empty scroll_time=4000 font_name="MS UI Gothic" \
          back_trans=100 window_w=960 tweet_type=0 reconnect=1 hashtag_31= source=classic \
          instance= mastodon_app=empty mastodon_token=empty; do
  printf '%s\n' "$out" | grep -qxF "$kv" || fail "default $kv missing: $out"
done
[ ! -e "$missing" ] || fail "settings without --resave wrote the file"
# the default location when there is no --config
out=$("$QM_CLI" settings | head -n 1)
[ "$out" = "$XDG_CONFIG_HOME/quillmere/quillmere.ini" ] || fail "default path: $out"

# --- settings: a file of our own, in file order, the secret never shown
ini=$WORK/my.ini
{
  printf '[config]\n'
  printf 'name=someone\n'
  printf 'auth=043etok1&pTrw8vu\n'  # token "tok1", secret "Sec9xyz"
  printf 'hashtag=日本語\n'
  printf 'text_color=ff8000\n'
  printf 'scroll_mode=0\n'
  printf 'window_x=-40\n'
  printf 'hashtag_00=日本語\n'
  printf 'hashtag_01=second\n'
} >"$ini"
out=$("$QM_CLI" settings --config "$ini")
keys=$(printf '%s\n' "$out" | sed -n '2,$s/=.*//p' | tr '\n' ' ')
want_keys="name oauth_token oauth_token_secret hashtag scroll_time draw_interval text_color back_color edge_color text_trans back_trans font_name font_size scroll_mode edge_mode hide_over hide_rtweet hide_hashtag hide_userid hide_url tweet_form tweet_hash tweet_type reconnect window_x window_y window_w window_h"
for k in $(seq 0 31); do want_keys="$want_keys $(printf 'hashtag_%02d' "$k")"; done
want_keys="$want_keys source instance mastodon_app mastodon_token"
[ "$keys" = "$want_keys " ] || fail "settings keys: $keys"
for kv in name=someone oauth_token=set oauth_token_secret=set hashtag=日本語 text_color=ff8000 \
          scroll_mode=0 window_x=-40 hashtag_00=日本語 hashtag_01=second hashtag_02=; do
  printf '%s\n' "$out" | grep -qxF "$kv" || fail "$kv missing: $out"
done
case $out in *tok1* | *Sec9xyz* | *pTrw8vu*) fail "settings shows the token: $out" ;; esac

# --- settings --resave: a round trip that changes nothing
"$QM_CLI" --config "$ini" settings --resave >"$WORK/before"
cp "$ini" "$WORK/first.ini"
"$QM_CLI" --config "$ini" settings --resave >"$WORK/after"
cmp -s "$WORK/before" "$WORK/after" || fail "resave changed the settings: $(diff "$WORK/before" "$WORK/after")"
cmp -s "$ini" "$WORK/first.ini" || fail "a second resave changed the file"
printf '%s\n' "$out" | cmp -s - "$WORK/after" || fail "resave changed what loads: $(printf '%s\n' "$out" | diff - "$WORK/after")"
grep -qx 'auth=043etok1&pTrw8vu' "$ini" || fail "resave lost the token: $(cat "$ini")"
[ "$(stat -c %a "$ini")" = 600 ] || fail "resaved file mode $(stat -c %a "$ini")"
# a file that cannot be replaced: status 1, the reason on standard error
mkdir -p "$WORK/ro" && cp "$ini" "$WORK/ro/q.ini" && chmod 500 "$WORK/ro"
if [ ! -w "$WORK/ro" ]; then
  set +e
  "$QM_CLI" --config "$WORK/ro/q.ini" settings --resave >/dev/null 2>"$WORK/err"
  status=$?
  set -e
  [ "$status" = 1 ] || fail "resave into a read-only folder: exit $status"
  grep -q "cannot be written" "$WORK/err" || fail "resave failure message: $(cat "$WORK/err")"
fi
chmod 700 "$WORK/ro"
set +e
"$QM_CLI" settings --bogus >/dev/null 2>&1
status=$?
set -e
[ "$status" = 2 ] || fail "settings --bogus: exit $status"
echo "cli ingest and settings: all checks passed"
