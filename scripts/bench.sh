#!/usr/bin/env bash
# Set-up, an optimised build, and every benchmark's figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
KEYHOUSE_BUILD_TYPE=Release "$here/scripts/setup.sh" "$here/build-bench" -DKEYHOUSE_TESTS=OFF
find "$here/build-bench/bench" -type f -executable -name 'bench_*' | sort | while read -r b; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
