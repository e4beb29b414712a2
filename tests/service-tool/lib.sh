# Shared helpers of the quillmere-service tests: start the service on free
# loopback ports with a state folder of its own, sign requests with curl and
# openssl, and stop everything on exit.
# Needs: QM_SERVICE (the service program), QM_CLI (the cli, optional).
set -euo pipefail
export LC_ALL=C

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qm-service-test.XXXXXX")
SERVICE_PID=
cleanup() {
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$WORK/service.log" ]; then
    echo "--- service log" >&2
    tail -n 30 "$WORK/service.log" >&2
  fi
  exit 1
}
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}

ini_value() { # ini_value FILE KEY
  sed -n "s/^$2=//p" "$1" | head -n 1
}

# start_service [FLAGS...]: a fresh service (a new state folder each time,
# unless STATE is set); waits at most 30 s for its ready file.
start_service() {
  stop_service
  local state=${STATE:-$WORK/state-$RANDOM}
  rm -f "$WORK/ready"
  TSAN_OPTIONS="${TSAN_OPTIONS:-}:suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tsan-service.supp" \
    "$QM_SERVICE" --state-dir "$state" --deployment "$WORK/config/deployment.ini" \
    --ready-file "$WORK/ready" --no-ipv6 "$@" >"$WORK/service.log" 2>&1 &
  SERVICE_PID=$!
  local i
  for i in $(seq 300); do
    [ -s "$WORK/ready" ] && break
    kill -0 "$SERVICE_PID" 2>/dev/null || fail "the service ended at start"
    sleep 0.1
  done
  [ -s "$WORK/ready" ] || fail "the service did not get ready"
  TLS_PORT=$(ini_value "$WORK/ready" tls_port)
  HTTP_PORT=$(ini_value "$WORK/ready" http_port)
  DEPLOYMENT=$WORK/config/deployment.ini
  CONSUMER_KEY=$(ini_value "$DEPLOYMENT" consumer_key)
  CONSUMER_SECRET=$(ini_value "$DEPLOYMENT" consumer_secret)
  CA_FILE=$(ini_value "$DEPLOYMENT" ca_file)
  HOST=localhost:$TLS_PORT
}

# stop_service: SIGTERM, and the service must end cleanly (a sanitizer
# report makes its status non-zero).
stop_service() {
  if [ -n "$SERVICE_PID" ]; then
    local pid=$SERVICE_PID rc=0
    SERVICE_PID=
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || rc=$?
    [ "$rc" = 0 ] || fail "the service ended with status $rc"
  fi
}

pct() { # percent-encoding of OAuth: everything but A-Z a-z 0-9 - . _ ~
  local s=$1 out= c h i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case "$c" in
      [A-Za-z0-9._~-]) out+=$c ;;
      *) printf -v h '%%%02X' "'$c"; out+=$h ;;
    esac
  done
  printf '%s' "$out"
}

hmac_b64() { # hmac_b64 KEY TEXT
  printf '%s' "$2" | openssl dgst -sha1 -hmac "$1" -binary | base64
}

# oauth_params TOKEN [EXTRA_OAUTH...]: the sorted oauth_ parameter string of
# now into PARAMS; sets TS and NONCE (random, as a client's must be, unless
# FIXED_NONCE gives it).
oauth_params() {
  TS=${FIXED_TS:-$(date +%s)}
  NONCE=${FIXED_NONCE:-$(openssl rand -hex 16)}
  local token=$1
  shift
  local p="oauth_consumer_key=$CONSUMER_KEY&oauth_nonce=$NONCE&oauth_signature_method=HMAC-SHA1&oauth_timestamp=$TS"
  [ -n "$token" ] && p+="&oauth_token=$token"
  local extra
  for extra in "$@"; do p+="&$extra"; done
  p+="&oauth_version=1.0"
  PARAMS=$p
}

# signed_post URL TOKEN TOKEN_SECRET PARAM [CURL_ARGS...]: a form POST with
# the OAuth header block, as the client sends it (signed for SIGN_URL when
# that is set). The answer goes to stdout.
signed_post() {
  local url=$1 token=$2 secret=$3 param=$4
  shift 4
  local params sig
  oauth_params "$token"
  params=$PARAMS
  sig=$(hmac_b64 "$CONSUMER_SECRET&${SIGN_SECRET:-$secret}" "POST&$(pct "${SIGN_URL:-$url}")&$(pct "$params&$param")")
  curl -sS --cacert "$CA_FILE" \
    -H "Content-Type: application/x-www-form-urlencoded" \
    -H "Authorization: OAuth oauth_consumer_key=\"$CONSUMER_KEY\", oauth_nonce=\"$NONCE\", oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"$TS\", oauth_token=\"$token\", oauth_version=\"1.0\", oauth_signature=\"$(pct "$sig")\"" \
    --data-raw "$param" "$@" "$url"
}

# request_token [CURL_ARGS...]: GET with the signature in the query
# (EXTRA_QUERY, when set, is signed and sent as well; it must sort after
# oauth_version).
request_token() {
  local url="https://$HOST/oauth/request_token" params sig
  oauth_params ""
  params=$PARAMS${EXTRA_QUERY:+&$EXTRA_QUERY}
  sig=$(hmac_b64 "$CONSUMER_SECRET&" "GET&$(pct "$url")&$(pct "$params")")
  curl -sS --cacert "$CA_FILE" "$@" "$url?$params&oauth_signature=$(pct "$sig")"
}

# access_token TOKEN SECRET PIN [CURL_ARGS...]: POST, signature in the body,
# no content type.
access_token() {
  local url="https://$HOST/oauth/access_token" params sig
  oauth_params "$1" "oauth_verifier=$3"
  params=$PARAMS
  sig=$(hmac_b64 "$CONSUMER_SECRET&$2" "POST&$(pct "$url")&$(pct "$params")")
  shift 3
  curl -sS --cacert "$CA_FILE" -H "Content-Type:" --data-raw "$params&oauth_signature=$(pct "$sig")" "$@" "$url"
}

form_value() { # form_value KEY ANSWER
  printf '%s' "$2" | tr '&' '\n' | sed -n "s/^$1=//p" | head -n 1
}

authorize_page() { # authorize_page TOKEN [CURL_ARGS...]
  local t=$1
  shift
  curl -sS --cacert "$CA_FILE" "$@" "https://$HOST/oauth/authorize?oauth_token=$t"
}

page_pin() { sed -n 's/.*id="pin">\([0-9]*\)<.*/\1/p'; }

# new_access_token: the whole PIN flow by curl; sets ACCESS_TOKEN, ACCESS_SECRET.
new_access_token() {
  local answer rt rs pin
  answer=$(request_token)
  rt=$(form_value oauth_token "$answer")
  rs=$(form_value oauth_token_secret "$answer")
  pin=$(authorize_page "$rt" | page_pin)
  [ -n "$pin" ] || fail "no PIN on the authorise page"
  answer=$(access_token "$rt" "$rs" "$pin")
  ACCESS_TOKEN=$(form_value oauth_token "$answer")
  ACCESS_SECRET=$(form_value oauth_token_secret "$answer")
  [ -n "$ACCESS_TOKEN" ] && [ -n "$ACCESS_SECRET" ] || fail "no access token: $answer"
}

# open_stream OUT TRACK [CURL_ARGS...]: a filter stream in the background,
# its body in OUT; sets STREAM_PID.
open_stream() {
  local out=$1 track=$2
  shift 2
  signed_post "https://$HOST/1/statuses/filter.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" \
    "track=$(pct "$track")" -N "$@" >"$out" 2>"$out.err" &
  STREAM_PID=$!
}

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; 1 if it never does.
wait_for() {
  local limit=$1 i
  shift
  for i in $(seq $((limit * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

has_text() { grep -a -q -F -- "$2" "$1" 2>/dev/null; }
line_count() { tr -cd '\n' <"$1" | wc -c; }
