#!/usr/bin/env bash
# How fast the bundled service's flood mode delivers lines over TLS: 50000
# lines read with curl at a few rates. Usage (after a linux build):
#   QM_SERVICE=build/linux/tools/quillmere-service/quillmere-service bash bench/service_flood.sh
. "$(dirname "$0")/../tests/service-tool/lib.sh"
for rate in 10000 100000 1000000; do
  start_service --feed-interval-ms 0 --flood-rate $rate --quiet
  new_access_token
  s=$(date +%s.%N)
  signed_post "https://$HOST/1/statuses/filter.json" "$ACCESS_TOKEN" "$ACCESS_SECRET" "track=quillmere" \
    -N --max-time 120 2>/dev/null | head -n 50000 >/dev/null || true
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" -v r=$rate 'BEGIN { printf "flood rate %7d/s: 50000 lines in %.2f s (%.0f lines/s)\n", r, e - s, 50000 / (e - s) }'
done
stop_service
