#!/usr/bin/env bash
# Runs the relay's libFuzzer target for a bounded time over a copy of its corpus; the corpus in
# the repository is never written. Usage: scripts/fuzz.sh <build-dir with KEYHOUSE_FUZZ=ON> [seconds]
# A crash leaves its input in the printed folder and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: scripts/fuzz.sh <build-dir> [seconds]}
seconds=${2:-60}
target="$build/fuzz/relay_fuzz_decode"
if [ ! -x "$target" ]; then
  echo "fuzz: $target is missing; configure with clang and -DKEYHOUSE_FUZZ=ON" >&2
  exit 1
fi
work=$(mktemp -d)
cp -r "$here/tests/relay/corpus" "$work/corpus"
if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1; then
  tail -n 12 "$work/log"
  rm -rf "$work"
else
  tail -n 60 "$work/log"
  echo "fuzz: relay_fuzz_decode failed; its log and crashing input are in $work" >&2
  exit 1
fi
