#!/usr/bin/env bash
# Set-up, build and the whole test suite: a normal build, then one under ASan and UBSan.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build"
(cd "$here/build" && ctest --output-on-failure -j"$(nproc)")
if [ "${KEYHOUSE_SKIP_SANITIZERS:-0}" != 1 ]; then
  KEYHOUSE_BUILD_TYPE=Debug "$here/scripts/setup.sh" "$here/build-asan" -DKEYHOUSE_SANITIZE=ON -DKEYHOUSE_BENCHMARKS=OFF
  (cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j"$(nproc)")
fi
