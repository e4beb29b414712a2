#!/usr/bin/env bash
# The Windows WebSocket client (WinHTTP) under Wine against the Linux
# build's WebSocket double on localhost, over TLS with the double's
# certificate in the prefix's Root store: messages, an empty ping answered,
# binary and oversized messages skipped, a close code, a refused upgrade,
# and the time a close from another thread takes to end a receive on a
# stalled connection and an upgrade never answered. The double's pings
# carry no data: under Wine 8 a ping with data gets an empty pong and the
# next receive fails, so Jetstream's pings (which carry a number) would have
# the connection dropped and made again there.
# Usage: ws_probe_test.sh SOURCE_DIR PROBE_EXE DOUBLE
# Exits 77 (skipped) when the probe or the double is not built.
set -uo pipefail
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

SOURCE_DIR=$1 EXE=$2 DOUBLE=$3
begin_work winws program:"$EXE" host:"$DOUBLE" tool:wine
unset DISPLAY

"$DOUBLE" "$WORK/ready" >"$WORK/double.out" 2>&1 &
DOUBLE_PID=$!
for _ in $(seq 200); do [ -s "$WORK/ready" ] && break; sleep 0.05; done
[ -s "$WORK/ready" ] || fail "the double did not start"
read -r HOSTPORT CA <"$WORK/ready"
make_prefix "$WORK/prefix"
trust_certificate "$CA"
cp "$EXE" "$WORK/probe.exe"
(cd "$WORK" && timeout -k 5 120 wine probe.exe localhost "${HOSTPORT#*:}") >"$WORK/probe.out" 2>&1
STATUS=$?
tr -d '\r' <"$WORK/probe.out"
[ "$STATUS" = 0 ] || fail "the probe failed (status $STATUS)"
log "passed"
