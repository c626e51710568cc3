#!/usr/bin/env bash
# Set-up, an optimised build, then a relay on one core under keyhouse-loadgen on the others.
# Usage: scripts/loadtest.sh [rooms] [seconds] [extra keyhouse-relay options...]
# Prints the load generator's JSON line and the relay's last stats line. The clients idle 5 s
# in their rooms first (KEYHOUSE_LOADTEST_SETTLE), past the throttle after the connect burst.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rooms=${1:-1000}
seconds=${2:-8}
shift $(($# < 2 ? $# : 2))
KEYHOUSE_BUILD_TYPE=Release "$here/scripts/setup.sh" "$here/build-release" -DKEYHOUSE_TESTS=OFF -DKEYHOUSE_BENCHMARKS=OFF
apps="$here/build-release/apps"

cores=$(nproc)
if [ "$cores" -lt 2 ]; then
  echo "loadtest: needs two cores, one for the relay and the rest for the clients" >&2
  exit 1
fi
port=${KEYHOUSE_LOADTEST_PORT:-5055}
log=$(mktemp)
trap 'kill -INT "$relay" 2>/dev/null || true; wait "$relay" 2>/dev/null || true; rm -f "$log"' EXIT

# The relay alone on core 0; the clients on every other core.
taskset -c 0 "$apps/keyhouse-relay/keyhouse-relay" --listen 127.0.0.1 --port "$port" \
  --stats-interval 2 "$@" >"$log" 2>&1 &
relay=$!
sleep 0.5
taskset -c "1-$((cores - 1))" "$apps/keyhouse-loadgen/keyhouse-loadgen" \
  --relay "127.0.0.1:$port" --rooms "$rooms" --clients-per-room 4 --seconds "$seconds" \
  --settle-seconds "${KEYHOUSE_LOADTEST_SETTLE:-5}"
grep 'msg=stats' "$log" | tail -1 || true
