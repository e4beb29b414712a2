# OAuth checking, the PIN flow and the files the service writes, driven by
# curl and openssl.
. "$(dirname "$0")/lib.sh"

start_service --feed-interval-ms 0 --screen-name tester

# The deployment file: private, credentials of the agreed form, hosts on loopback.
check "deployment file is 0600" [ "$(stat -c %a "$DEPLOYMENT")" = 600 ]
check "consumer_key: 22 letters and digits" \
  bash -c "ini_value() { sed -n \"s/^\$2=//p\" \"\$1\"; }; ini_value '$DEPLOYMENT' consumer_key | grep -Eq '^[A-Za-z0-9]{22}\$'"
check "consumer_secret: 42 letters and digits" bash -c "grep -Eq '^consumer_secret=[A-Za-z0-9]{42}\$' '$DEPLOYMENT'"
for k in stream_host api_host web_host; do
  check "$k" [ "$(ini_value "$DEPLOYMENT" $k)" = "localhost:$TLS_PORT" ]
done
check "web_scheme" [ "$(ini_value "$DEPLOYMENT" web_scheme)" = https ]
check "ca_file readable" [ -r "$CA_FILE" ]
state=$(dirname "$CA_FILE")
check "state folder 0700" [ "$(stat -c %a "$state")" = 700 ]
for f in credentials ca-key.pem server-key.pem; do
  check "$f is 0600" [ "$(stat -c %a "$state/$f")" = 600 ]
done
check "the secret is not logged" bash -c "! grep -q -F '$CONSUMER_SECRET' '$WORK/service.log'"

# The certificate is for localhost and chains to the CA file.
echo | openssl s_client -connect "127.0.0.1:$TLS_PORT" -servername localhost -verify_hostname localhost \
  -CAfile "$CA_FILE" -verify_return_error >"$WORK/s_client.txt" 2>&1 || fail "TLS verification: $(tail -5 "$WORK/s_client.txt")"
check "certificate verified" grep -q "Verify return code: 0 (ok)" "$WORK/s_client.txt"

# Request token, signature in the query.
answer=$(request_token)
rt=$(form_value oauth_token "$answer")
rs=$(form_value oauth_token_secret "$answer")
check "request token issued: $answer" [ -n "$rt" ] && [ -n "$rs" ]

# A wrong consumer secret, a wrong key, a stale timestamp, a changed parameter.
code=$(CONSUMER_SECRET=wrong request_token -o /dev/null -w '%{http_code}')
check "request token with a wrong secret: $code" [ "$code" = 401 ]
code=$(CONSUMER_KEY=AAAAAAAAAAAAAAAAAAAAAA request_token -o /dev/null -w '%{http_code}')
check "request token with an unknown client: $code" [ "$code" = 401 ]
code=$(FIXED_TS=$(($(date +%s) - 3600)) request_token -o /dev/null -w '%{http_code}')
check "request token with a stale timestamp: $code" [ "$code" = 401 ]
code=$(curl -sS --cacert "$CA_FILE" -o /dev/null -w '%{http_code}' "https://$HOST/oauth/request_token")
check "request token unsigned: $code" [ "$code" = 400 ]

# The authorise page shows a PIN; an unknown token gets none.
page=$(authorize_page "$rt")
pin=$(printf '%s' "$page" | page_pin)
check "PIN on the page" [ -n "$pin" ]
check "the page is HTML" bash -c "printf '%s' '$page' | grep -q '<html'"
code=$(authorize_page nosuchtoken -o /dev/null -w '%{http_code}')
check "unknown token page: $code" [ "$code" = 404 ]

# A wrong PIN is refused and uses the request token up.
code=$(access_token "$rt" "$rs" "0$pin" -o /dev/null -w '%{http_code}')
check "wrong PIN: $code" [ "$code" = 401 ]
code=$(access_token "$rt" "$rs" "$pin" -o /dev/null -w '%{http_code}')
check "request token used twice: $code" [ "$code" = 401 ]

# A signature made with a wrong token secret does not use the token up.
answer=$(request_token)
rt=$(form_value oauth_token "$answer")
rs=$(form_value oauth_token_secret "$answer")
pin=$(authorize_page "$rt" | page_pin)
code=$(access_token "$rt" "wrong$rs" "$pin" -o /dev/null -w '%{http_code}')
check "access token with a wrong token secret: $code" [ "$code" = 401 ]
answer=$(access_token "$rt" "$rs" "$pin")
at=$(form_value oauth_token "$answer")
as=$(form_value oauth_token_secret "$answer")
check "access token: $answer" [ -n "$at" ] && [ -n "$as" ]
check "user_id in the answer" [ -n "$(form_value user_id "$answer")" ]
check "screen_name in the answer" [ "$(form_value screen_name "$answer")" = tester ]

# Status update: signed with the access token; a wrong secret, a request
# token or a replay are refused.
url="https://$HOST/statuses/update.json"
now=$(date +%s)
n=$(openssl rand -hex 16)
code=$(FIXED_TS=$now FIXED_NONCE=$n signed_post "$url" "$at" "$as" "status=$(pct "hello #quillmere")" -o /dev/null -w '%{http_code}')
check "post: $code" [ "$code" = 200 ]
code=$(FIXED_TS=$now FIXED_NONCE=$n signed_post "$url" "$at" "$as" "status=$(pct "hello #quillmere")" -o /dev/null -w '%{http_code}')
check "the same signed post again: $code" [ "$code" = 401 ]
code=$(FIXED_TS=$now signed_post "$url" "$at" "$as" "status=$(pct "another text")" -o /dev/null -w '%{http_code}')
check "another post in the same second, a new nonce: $code" [ "$code" = 200 ]
code=$(signed_post "$url" "$at" "x$as" "status=other" -o /dev/null -w '%{http_code}')
check "post with a wrong token secret: $code" [ "$code" = 401 ]
code=$(SIGN_SECRET=$as signed_post "$url" "$at" "$as" "status=signed" --data-raw "&status=extra" -o /dev/null -w '%{http_code}')
check "post with a parameter added after signing: $code" [ "$code" = 401 ]
code=$(signed_post "$url" "$rt" "$rs" "status=x" -o /dev/null -w '%{http_code}')
check "post with a request token: $code" [ "$code" = 401 ]
long=$(printf 'a%.0s' $(seq 141))
code=$(signed_post "$url" "$at" "$as" "status=$long" -o /dev/null -w '%{http_code}')
check "141 characters: $code" [ "$code" = 403 ]
code=$(signed_post "$url" "$at" "$as" "status=$(printf 'a%.0s' $(seq 140))" -o /dev/null -w '%{http_code}')
check "140 characters: $code" [ "$code" = 200 ]
code=$(signed_post "$url" "$at" "$as" "status=$(pct "$(printf '\xe3\x81\x82%.0s' $(seq 140))")" -o /dev/null -w '%{http_code}')
check "140 Japanese characters: $code" [ "$code" = 200 ]
code=$(signed_post "http://localhost:$HTTP_PORT/statuses/update.json" "$at" "$as" "status=plain" -o /dev/null -w '%{http_code}')
check "post over plain HTTP: $code" [ "$code" = 200 ]
code=$(signed_post "https://$HOST/1/statuses/filter.json" "$at" "$as" "track=" -o /dev/null -w '%{http_code}')
check "stream without a track list: $code" [ "$code" = 406 ]
code=$(signed_post "https://$HOST/1/statuses/filter.json" "$at" "x$as" "track=a" -o /dev/null -w '%{http_code}' -D "$WORK/head")
check "stream with a wrong secret: $code" [ "$code" = 401 ]
check "reason phrase" grep -q "^HTTP/1.1 401 Unauthorized" "$WORK/head"

# A nonce is good for one request of its timestamp, client and token, on
# every endpoint, whatever the rest of the request (RFC 5849 section 3.3):
# each second request below is signed correctly but reuses the first one's
# timestamp and nonce.
reused() { # reused WHAT FIRST_CODE SECOND_CODE SECOND_BODY_FILE
  check "$1, first request: $2" [ "$2" = 200 ]
  check "$1, the nonce again: $3" [ "$3" = 401 ]
  check "$1, the reason: $(cat "$4")" grep -q "Nonce already used" "$4"
}
n=$(openssl rand -hex 16)
c1=$(FIXED_TS=$now FIXED_NONCE=$n request_token -o /dev/null -w '%{http_code}')
c2=$(FIXED_TS=$now FIXED_NONCE=$n EXTRA_QUERY=x_extra=1 request_token -o "$WORK/body" -w '%{http_code}')
reused "request token" "$c1" "$c2" "$WORK/body"
for u in "https://$HOST/statuses/update.json" "http://localhost:$HTTP_PORT/statuses/update.json"; do
  n=$(openssl rand -hex 16)
  c1=$(FIXED_TS=$now FIXED_NONCE=$n signed_post "$u" "$at" "$as" "status=first" -o /dev/null -w '%{http_code}')
  c2=$(FIXED_TS=$now FIXED_NONCE=$n signed_post "$u" "$at" "$as" "status=second" -o "$WORK/body" -w '%{http_code}')
  reused "post to $u" "$c1" "$c2" "$WORK/body"
done
filter="https://$HOST/1/statuses/filter.json"
n=$(openssl rand -hex 16)
c1=$(FIXED_TS=$now FIXED_NONCE=$n signed_post "$filter" "$at" "$as" "track=a" -N --max-time 1 -o /dev/null -w '%{http_code}' 2>/dev/null || true)
c2=$(FIXED_TS=$now FIXED_NONCE=$n signed_post "$filter" "$at" "$as" "track=b" -N --max-time 5 -o "$WORK/body" -w '%{http_code}')
reused "stream" "$c1" "$c2" "$WORK/body"
# across endpoints: a nonce of a post is not good for a stream either
n=$(openssl rand -hex 16)
c1=$(FIXED_TS=$now FIXED_NONCE=$n signed_post "$url" "$at" "$as" "status=third" -o /dev/null -w '%{http_code}')
c2=$(FIXED_TS=$now FIXED_NONCE=$n signed_post "$filter" "$at" "$as" "track=c" -N --max-time 5 -o "$WORK/body" -w '%{http_code}')
reused "post then stream" "$c1" "$c2" "$WORK/body"
# the same nonce with another timestamp or another token is another request
code=$(FIXED_TS=$((now - 1)) FIXED_NONCE=$n signed_post "$url" "$at" "$as" "status=fourth" -o /dev/null -w '%{http_code}')
check "the nonce with another timestamp: $code" [ "$code" = 200 ]
# The access-token endpoint shares the check; its request token is good for
# one exchange anyway, so a second request there is refused before it.

# The base string carries the port the request was sent to, and no other.
for signed in "https://localhost/statuses/update.json" "https://localhost:$((TLS_PORT + 1))/statuses/update.json" \
              "https://localhost:$HTTP_PORT/statuses/update.json" "https://localhost:443/statuses/update.json"; do
  code=$(SIGN_URL=$signed signed_post "$url" "$at" "$as" "status=port" -o /dev/null -w '%{http_code}')
  check "post sent to $TLS_PORT signed for $signed: $code" [ "$code" = 401 ]
done
code=$(SIGN_URL="http://localhost/statuses/update.json" signed_post "http://localhost:$HTTP_PORT/statuses/update.json" "$at" "$as" "status=port" -o /dev/null -w '%{http_code}')
check "plain post signed without its port: $code" [ "$code" = 401 ]
code=$(SIGN_URL="http://127.0.0.1:$HTTP_PORT/statuses/update.json" signed_post "http://127.0.0.1:$HTTP_PORT/statuses/update.json" "$at" "$as" "status=port" -o /dev/null -w '%{http_code}')
check "plain post to 127.0.0.1 with its port: $code" [ "$code" = 200 ]

# The access token outlives a restart of the service.
state_dir=$state
stop_service
STATE=$state_dir start_service --feed-interval-ms 0
code=$(signed_post "https://$HOST/statuses/update.json" "$at" "$as" "status=after%20restart" -o /dev/null -w '%{http_code}')
check "token kept across a restart: $code" [ "$code" = 200 ]
stop_service
echo "all passed"
