# The filter stream: sample feed posts and client posts reach each stream
# whose track list matches, one line at a time with CR LF, with keep-alive
# blank lines.
. "$(dirname "$0")/lib.sh"

start_service --feed-interval-ms 20 --keepalive-ms 200
new_access_token

open_stream "$WORK/quill" "#QuillMere"
quill=$STREAM_PID
open_stream "$WORK/other" "nothing-matches-this,#elsewhere"
other=$STREAM_PID
open_stream "$WORK/night" "#nightsky"
night=$STREAM_PID
open_stream "$WORK/kana" "$(printf 'x, \xe3\x81\x82')"
kana=$STREAM_PID

# The sample feed: lines end in CR LF, non-ASCII as \u escapes.
check "feed posts reach the stream" wait_for 30 has_text "$WORK/quill" '#quillmere"'
check "escaped Japanese" wait_for 30 has_text "$WORK/quill" '\u4eca\u65e5'
check "lines end in CR LF" bash -c "grep -a -c \$'\\r\$' '$WORK/quill' | grep -qv '^0\$'"
check "keep-alive blank lines" wait_for 30 bash -c "grep -a -c -x \$'\\r' '$WORK/other' | grep -qv '^0\$'"

# Posts from clients, over TLS and over plain HTTP.
signed_post "https://$HOST/statuses/update.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" \
  "status=$(pct "$(printf 'posted \xe3\x81\x82 <b> & \xf0\x9f\x8e\x89 #quillmere')")" >"$WORK/answer"
check "the answer is the status" has_text "$WORK/answer" '"text":"posted \u3042 &lt;b&gt; &amp; \ud83c\udf89 #quillmere"'
check "the post reaches the matching stream" \
  wait_for 30 has_text "$WORK/quill" '"text":"posted \u3042 &lt;b&gt; &amp; \ud83c\udf89 #quillmere"'
check "a Japanese track term matches" wait_for 30 has_text "$WORK/kana" 'posted \u3042'
signed_post "http://localhost:$HTTP_PORT/statuses/update.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" \
  "status=$(pct "over plain http #QUILLMERE")" >/dev/null
check "a post over plain HTTP reaches the stream" wait_for 30 has_text "$WORK/quill" 'over plain http #QUILLMERE'
check "the post carries its author" has_text "$WORK/quill" '"screen_name":"quillmere_user"'

# Each stream gets its own posts only.
check "another hashtag's posts reach its stream" wait_for 30 has_text "$WORK/night" 'the moon is huge #nightsky'
check "and not the others" bash -c "! grep -a -q nightsky '$WORK/quill'"
check "a mixed-case hashtag matches" wait_for 30 has_text "$WORK/quill" '#QuillMere #talks'
check "no posts on a stream that matches nothing" bash -c "! grep -a -q text '$WORK/other'"

# Every line of the matching stream is a whole JSON object or blank.
kill "$quill" "$other" "$kana" "$night" 2>/dev/null || true
wait "$quill" "$other" "$kana" "$night" 2>/dev/null || true
check "whole lines only" bash -c "tr -d '\\r' <'$WORK/quill' | head -n -1 | grep -a -v -x '' | grep -a -v -c '^{.*}\$' | grep -qx 0"
# Stopping the service ends its open streams, and it exits cleanly.
open_stream "$WORK/last" quillmere
last=$STREAM_PID
check "the last stream runs" wait_for 30 has_text "$WORK/last" '#quillmere"'
stop_service
check "the open stream ended with the service" wait_for 30 bash -c "! kill -0 $last 2>/dev/null"
echo "all passed"
