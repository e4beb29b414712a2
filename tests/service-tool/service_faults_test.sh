# Each fault mode of the service answers as intended.
. "$(dirname "$0")/lib.sh"

# stream_for SECONDS OUT TRACK [CURL_ARGS]: a stream read for a bounded time.
stream_for() {
  local t=$1 out=$2 track=$3
  shift 3
  set +e
  signed_post "https://$HOST/1/statuses/filter.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" \
    "track=$(pct "$track")" -N --max-time "$t" "$@" >"$out" 2>"$out.err"
  STREAM_RC=$?
  set -e
}
# fresh FLAGS...: a service with these faults and an access token for it.
fresh() {
  start_service "$@"
  new_access_token
}

# Refusals on every endpoint, with their reason phrases.
for status in 401 407 500; do
  start_service --fail-status $status
  code=$(request_token -o /dev/null -w '%{http_code}')
  check "request token answers $status" [ "$code" = $status ]
  code=$(authorize_page sometoken -o /dev/null -w '%{http_code}')
  check "authorise page answers $status" [ "$code" = $status ]
  code=$(access_token a b c -o /dev/null -w '%{http_code}')
  check "access token answers $status" [ "$code" = $status ]
  code=$(signed_post "https://$HOST/statuses/update.json" a b "status=x" -o /dev/null -w '%{http_code}')
  check "status update answers $status" [ "$code" = $status ]
  code=$(signed_post "http://localhost:$HTTP_PORT/statuses/update.json" a b "status=x" -o /dev/null -w '%{http_code}')
  check "plain status update answers $status" [ "$code" = $status ]
  signed_post "https://$HOST/1/statuses/filter.json" a b "track=x" -o /dev/null -D "$WORK/head"
  check "stream answers $status" grep -q "^HTTP/1.1 $status " "$WORK/head"
done
check "reason phrase of 500" grep -q "^HTTP/1.1 500 Internal Server Error" "$WORK/head"
start_service --fail-status 407 --fail-endpoint stream
new_access_token
signed_post "https://$HOST/1/statuses/filter.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" "track=x" -o /dev/null -D "$WORK/head"
check "407 on the stream alone" grep -q "^HTTP/1.1 407 Proxy Authentication Required" "$WORK/head"

# Close mid-stream: three whole lines, then half a line and a dropped connection.
fresh --feed-interval-ms 10 --close-after 3
stream_for 30 "$WORK/close" quillmere
check "the connection is dropped, not ended: rc $STREAM_RC" [ "$STREAM_RC" = 18 ]
check "three whole lines" [ "$(grep -a -c $'^{.*}\r$' "$WORK/close")" = 3 ]
check "then half a line" bash -c "tail -c 200 '$WORK/close' | tail -n 1 | grep -a -q -v $'\r\$'"

# Stall: after the first post no byte at all, keep-alives included.
fresh --feed-interval-ms 10 --keepalive-ms 50 --stall-after 1 --stall-seconds 60
stream_for 3 "$WORK/stall" quillmere
check "one line before the stall" [ "$(line_count "$WORK/stall")" = 1 ]
# A short stall, after which the stream goes on.
fresh --feed-interval-ms 10 --stall-after 0 --stall-seconds 1
signed_post "https://$HOST/1/statuses/filter.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" "track=quillmere" -N \
  --max-time 30 2>/dev/null | head -n 4 >"$WORK/after" || true
check "posts after the stall" [ "$(grep -a -c '^{' "$WORK/after")" = 3 ]

# Garbage, binary and long lines between the posts.
fresh --feed-interval-ms 10 --garbage-every 1
stream_for 3 "$WORK/garbage" quillmere
check "garbage lines" has_text "$WORK/garbage" "this line is not JSON at all"
check "posts among them" has_text "$WORK/garbage" '"id_str":"70'
fresh --feed-interval-ms 10 --binary-every 1
stream_for 3 "$WORK/binary" quillmere
check "raw high bytes" bash -c "grep -a -c \$'\\xff' '$WORK/binary' | grep -qv '^0\$'"
check "NUL bytes" bash -c "[ \$(tr -cd '\\000' <'$WORK/binary' | wc -c) -gt 0 ]"
fresh --feed-interval-ms 10 --long-line-every 2
stream_for 3 "$WORK/long" quillmere
check "a line longer than 16384 bytes" bash -c "awk 'length(\$0) > 16384 { n++ } END { exit !(n > 0) }' '$WORK/long'"
check "posts go on after it" [ "$(grep -a -c '"id_str":"70' "$WORK/long")" -ge 2 ]

# Slow drip: a line arrives one byte per chunk.
fresh --feed-interval-ms 10 --drip-ms 10
signed_post "https://$HOST/1/statuses/filter.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" "track=quillmere" -N \
  --max-time 60 --raw 2>/dev/null | head -c 300 >"$WORK/drip" || true
check "one byte per chunk" bash -c "[ \$(grep -a -c \$'^1\\r\$' '$WORK/drip') -ge 40 ]"

# High rate: with no feed interval, only the flood sends, fast enough that
# ten thousand lines come in one bounded read.
fresh --feed-interval-ms 0 --flood-rate 10000
signed_post "https://$HOST/1/statuses/filter.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" "track=quillmere" -N \
  --max-time 60 2>/dev/null | head -n 10000 >"$WORK/flood" || true
check "ten thousand lines" [ "$(line_count "$WORK/flood")" = 10000 ]
check "every line a post" [ "$(grep -a -c $'^{.*}\r$' "$WORK/flood")" = 10000 ]
stop_service
echo "all passed"
