#!/usr/bin/env bash
# Headless matches with bots on every map and seed, in parallel, and one line per match: whether
# somebody escaped, whether every peer in the room saw the same world, the match time it took
# and the wall time. Extra arguments go to every match (for example --peers 4 --join-at 0,0,0,240
# or --drop Player2@200+20). Exits non-zero when a match had no escape or the peers disagreed.
#   scripts/bot-matches.sh [-k KEYHOUSE] [-j JOBS] [-s "1 2 3"] [-m "Map3 Scene Veldmoor Map4"] -- ARGS
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
keyhouse="$here/build-release/apps/keyhouse/keyhouse"
jobs=$(nproc)
seeds="1 2 3"
maps="Map3 Scene Veldmoor Map4"
while getopts "k:j:s:m:" flag; do
  case $flag in
    k) keyhouse=$OPTARG ;;
    j) jobs=$OPTARG ;;
    s) seeds=$OPTARG ;;
    m) maps=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ ${1:-} == -- ]] && shift
if [[ ! -x $keyhouse ]]; then
  echo "bot-matches: no keyhouse at $keyhouse (build it, or give one with -k)" >&2
  exit 2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {
  local map=$1 seed=$2
  shift 2
  local start
  start=$(date +%s.%N)
  "$keyhouse" --headless --bots --duration 1800 --map "$map" --seed "$seed" "$@" \
    > "$out/$map-$seed.jsonl" 2> "$out/$map-$seed.err" || true
  echo "$(date +%s.%N) $start" > "$out/$map-$seed.wall"
}
for map in $maps; do
  for seed in $seeds; do
    while (( $(jobs -rp | wc -l) >= jobs )); do wait -n; done
    run "$map" "$seed" "$@" &
  done
done
wait

failed=0
printf "%-9s %4s %8s %10s %7s %9s %8s\n" map seed escaped same_world passed match_s wall_s
for map in $maps; do
  for seed in $seeds; do
    summary=$(grep '"event":"summary"' "$out/$map-$seed.jsonl" || true)
    escaped=$(grep -o '"escaped":[0-9]*' <<<"$summary" | head -1 | cut -d: -f2)
    same=$(grep -o '"same_world":[a-z]*' <<<"$summary" | cut -d: -f2)
    passed=$(grep -o '"passed":[a-z]*' <<<"$summary" | head -1 | cut -d: -f2)
    t=$(grep -o '"t":[0-9.]*' <<<"$summary" | tail -1 | cut -d: -f2)
    read -r end start < "$out/$map-$seed.wall"
    wall=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.1f", a - b }')
    printf "%-9s %4s %8s %10s %7s %9s %8s\n" "$map" "$seed" "${escaped:--}" "${same:--}" \
      "${passed:--}" "${t:--}" "$wall"
    if [[ ${escaped:-0} -lt 1 || ${same:-} != true ]]; then
      failed=1
      sed 's/^/    /' "$out/$map-$seed.err" | head -5
    fi
  done
done
exit $failed
