#!/usr/bin/env bash
# Set-up, the format check, build and the whole test suite: a normal build (the default
# compiler), then one with clang under ASan and UBSan, which also runs the relay's fuzz target
# for a bounded time (KEYHOUSE_FUZZ_SECONDS, 60 by default).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/check-format.sh"
# Line tables only: both trees together stay under a gigabyte instead of nine, and stack traces
# and sanitizer reports still name file and line.
"$here/scripts/setup.sh" "$here/build" -DKEYHOUSE_DEBUG_INFO=lines
(cd "$here/build" && ctest --output-on-failure -j"$(nproc)")
if [ "${KEYHOUSE_SKIP_SANITIZERS:-0}" != 1 ]; then
  asan="$here/build-clang-asan"
  KEYHOUSE_BUILD_TYPE=Debug "$here/scripts/setup.sh" "$asan" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKEYHOUSE_SANITIZE=ON -DKEYHOUSE_BENCHMARKS=OFF -DKEYHOUSE_FUZZ=ON -DKEYHOUSE_DEBUG_INFO=lines
  (cd "$asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j"$(nproc)")
  "$here/scripts/fuzz.sh" "$asan" "${KEYHOUSE_FUZZ_SECONDS:-60}"
fi
