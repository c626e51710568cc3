#!/usr/bin/env bash
# Set-up, build, then the game: with a display and no arguments it opens its window; otherwise
# (or with KEYHOUSE_HEADLESS=1) a headless match on the embedded defaults, to which extra
# arguments go.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
KEYHOUSE_BUILD_TYPE=${KEYHOUSE_BUILD_TYPE:-Release} "$here/scripts/setup.sh" "$here/build-release" -DKEYHOUSE_TESTS=OFF -DKEYHOUSE_BENCHMARKS=OFF
game="$here/build-release/apps/keyhouse/keyhouse"
if [ $# -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${KEYHOUSE_HEADLESS:-0}" != 1 ]; then
  exec "$game"
fi
exec "$game" --headless "$@"
