#!/usr/bin/env bash
# A soak of the relay: an optimised build, then one relay under keyhouse-loadgen's 4,000
# clients (1,000 rooms of 4) for N minutes, on loopback only. The
# relay's resident memory is sampled every 5 s; it is flat when the mean of the last minute is
# within 5 % of the mean of the second (the first holds the joins and the warm-up). The clients
# remove their buffered calls every 30 s, as a game does once they are stale, so that what
# the rooms rightly keep stays level and any growth left is the relay's own.
# Usage: scripts/soak.sh [minutes] [rooms] [extra keyhouse-relay options...]
# KEYHOUSE_BUILD_DIR: an optimised build to use instead of build-release (then no set-up).
# KEYHOUSE_SOAK_PIN=1 puts the relay alone on core 0 and the clients on the others; by default
# the scheduler places them, which serves better on a machine that others share.
# Prints the load generator's JSON line, the relay's last stats line and one JSON line of the
# memory figures; exits 1 when the memory was not flat or the load lost anything reliable.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-10}
rooms=${2:-1000}
shift $(($# < 2 ? $# : 2))
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [ "$minutes" -lt 3 ] || [ "$minutes" -gt 1440 ]; then
  echo "soak: minutes must be a whole number from 3 to 1440" >&2
  exit 2
fi
build=${KEYHOUSE_BUILD_DIR:-}
if [ -z "$build" ]; then
  build="$here/build-release"
  KEYHOUSE_BUILD_TYPE=Release "$here/scripts/setup.sh" "$build" -DKEYHOUSE_TESTS=OFF \
    -DKEYHOUSE_BENCHMARKS=OFF
fi
apps="$build/apps"
cores=$(nproc)
if [ "$cores" -lt 2 ]; then
  echo "soak: needs two cores, one for the relay and the rest for the clients" >&2
  exit 1
fi
port=${KEYHOUSE_SOAK_PORT:-5055}
work=$(mktemp -d)
relay=
trap '[ -n "$relay" ] && kill -INT "$relay" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

relayCores=() clientCores=()
if [ "${KEYHOUSE_SOAK_PIN:-0}" = 1 ]; then
  relayCores=(taskset -c 0)
  clientCores=(taskset -c "1-$((cores - 1))")
fi
"${relayCores[@]}" "$apps/keyhouse-relay/keyhouse-relay" --listen 127.0.0.1 --port "$port" \
  --stats-interval 60 "$@" >"$work/relay.log" 2>&1 &
relay=$!
sleep 0.5
if ! kill -0 "$relay" 2>/dev/null; then
  cat "$work/relay.log" >&2
  exit 1
fi

seconds=$((minutes * 60))
start=$(date +%s)
"${clientCores[@]}" "$apps/keyhouse-loadgen/keyhouse-loadgen" \
  --relay "127.0.0.1:$port" --rooms "$rooms" --clients-per-room 4 --seconds "$seconds" \
  --join-timeout 60 --keep-buffered-seconds 30 >"$work/load.json" &
load=$!
# Resident memory of the relay every 5 s, as seconds since the start and kB.
while kill -0 "$load" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$relay/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$(($(date +%s) - start)) $rss" >>"$work/rss.txt"
  sleep 5
done
wait "$load"
cat "$work/load.json"
grep 'msg=stats' "$work/relay.log" | tail -1 || true

# The measured minutes follow the joins; count the minutes from the end of the run backwards.
end=$(tail -1 "$work/rss.txt" | cut -d' ' -f1)
awk -v end="$end" -v minutes="$minutes" -v lost="$(grep -o '"reliable_lost":[0-9]*' \
  "$work/load.json" | cut -d: -f2)" '
  { t = $1; if (t >= end - minutes * 60 + 60 && t < end - minutes * 60 + 120) { a += $2; na++ }
    if (t > end - 60) { b += $2; nb++ } if ($2 > peak) peak = $2 }
  END {
    if (na == 0 || nb == 0) { print "{\"error\":\"too few memory samples\"}"; exit 1 }
    second = a / na; last = b / nb; change = 100 * (last - second) / second
    flat = (change <= 5 && change >= -5) ? "true" : "false"
    printf "{\"minutes\":%d,\"rss_second_minute_kb\":%.0f,\"rss_last_minute_kb\":%.0f,", \
      minutes, second, last
    printf "\"rss_peak_kb\":%d,\"change_percent\":%.2f,\"flat\":%s,\"reliable_lost\":%s}\n", \
      peak, change, flat, lost == "" ? "null" : lost
    exit (flat == "true" && lost == "0") ? 0 : 1
  }' "$work/rss.txt"
