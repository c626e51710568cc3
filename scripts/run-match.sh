#!/usr/bin/env bash
# Set-up, build, and a headless match on the embedded defaults. Extra arguments go to keyhouse.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
KEYHOUSE_BUILD_TYPE=${KEYHOUSE_BUILD_TYPE:-Release} "$here/scripts/setup.sh" "$here/build-release" -DKEYHOUSE_TESTS=OFF -DKEYHOUSE_BENCHMARKS=OFF
exec "$here/build-release/apps/keyhouse/keyhouse" --headless "$@"
