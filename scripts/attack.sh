#!/usr/bin/env bash
# Hostile runs against a Release relay, its HTTP endpoints, the save store and the map loader,
# all on 127.0.0.1, each bounded in count and time. Prints one JSON line per attack; a relay
# attack's line also carries the relay's last stats line after it (relay_stats).
# Usage: scripts/attack.sh [attack...]   (default: all; names as in the list below)
# KH_ATTACK_BUILD: build folder (default build-attack-rel); KH_ATTACK_SECONDS: time per attack.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KH_ATTACK_BUILD:-$here/build-attack-rel}
seconds=${KH_ATTACK_SECONDS:-20}
port=${KH_ATTACK_PORT:-5791}
http_port=$((port + 1))
attacks=("$@")
[ ${#attacks[@]} -eq 0 ] && attacks=(raw mutate amplify memory poison slots master userid http linklost store maps)

if [ -z "${KH_ATTACK_NO_BUILD:-}" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYHOUSE_BENCHMARKS=ON \
    -DKEYHOUSE_TESTS=OFF >/dev/null
  cmake --build "$build" --target keyhouse-relay keyhouse keyhouse-attack -j8 >/dev/null
fi
# KH_ATTACK_RELAY: another relay binary (a sanitizer build) to attack.
relay_bin=${KH_ATTACK_RELAY:-$build/apps/keyhouse-relay/keyhouse-relay}
game_bin="$build/apps/keyhouse/keyhouse"
tool="$build/bench/attack/keyhouse-attack"
work=$(mktemp -d)
relay=""
relay_exit=""
# KH_ATTACK_LOGS: a folder that keeps each relay's log.
stop_relay() {
  if [ -n "$relay" ]; then
    kill -TERM "$relay" 2>/dev/null || true
    relay_exit=0
    wait "$relay" 2>/dev/null || relay_exit=$?
    relay=""
    if [ -n "${KH_ATTACK_LOGS:-}" ]; then
      mkdir -p "$KH_ATTACK_LOGS"
      cp "$work/relay.log" "$KH_ATTACK_LOGS/relay-$(date +%s%N).log"
    fi
  fi
}
trap 'stop_relay; rm -rf "$work"' EXIT

start_relay() {
  "$relay_bin" --listen 127.0.0.1 --port "$port" --http-listen 127.0.0.1 --http-port "$http_port" \
    --stats-interval 1 "$@" >"$work/relay.log" 2>&1 &
  relay=$!
  sleep 0.5
}

# The attack's JSON line with the relay's last stats line, whether it was still running at the
# end, how it stopped, and what a sanitizer reported in its log.
with_stats() {
  local line=$1 running=$2
  python3 - "$line" "$work/relay.log" "$running" "$relay_exit" <<'EOF'
import json, sys
line = json.loads(sys.argv[1] or '{"attack": "unknown", "tool_failed": true}')
stats, findings = {}, 0
for text in open(sys.argv[2], errors="replace"):
    if "msg=stats" in text:
        stats = dict(kv.split("=", 1) for kv in text.split() if "=" in kv)
    if "Sanitizer" in text or "runtime error" in text:
        findings += 1
line["relay_stats"] = stats
line["relay_running_at_end"] = sys.argv[3] == "1"
line["relay_exit_after_sigterm"] = int(sys.argv[4] or -1)
line["sanitizer_lines"] = findings
print(json.dumps(line))
EOF
}

relay_attack() {
  local mode=$1 bound=$2
  shift 2
  start_relay
  local line
  line=$(timeout $((bound * 4 + 60)) "$tool" "$mode" --port "$port" --http-port "$http_port" \
    --relay-pid "$relay" --seconds "$bound" "$@" | tail -1) || true
  sleep 1.2
  local running=0
  kill -0 "$relay" 2>/dev/null && running=1
  stop_relay
  with_stats "$line" "$running"
}

# The relay dies mid-match: when does each headless peer know?
link_lost() {
  local signal=$1
  start_relay
  local out="$work/peers-$signal.jsonl"
  (set +e; timeout 40 stdbuf -oL "$game_bin" --headless --relay "127.0.0.1:$port" --peers 2 --duration 30 2>"$work/peers-$signal.err" |
    while IFS= read -r l; do printf '%s %s\n' "$(date +%s.%N)" "$l"; done >"$out"; echo "${PIPESTATUS[0]}" >"$work/peers-$signal.rc") &
  local peers=$!
  sleep 8
  local killed_at
  killed_at=$(date +%s.%N)
  kill "-$signal" "$relay"
  wait "$relay" 2>/dev/null || true
  relay=""
  wait "$peers" 2>/dev/null || true
  local ended_at
  ended_at=$(date +%s.%N)
  python3 - "$signal" "$killed_at" "$ended_at" "$out" "$work/peers-$signal.err" "$work/peers-$signal.rc" <<'EOF'
import json, sys
signal, killed, ended, out, err, rc = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), *sys.argv[4:]
lost, notices, last_t = {}, 0, 0.0
for text in open(out, errors="replace"):
    stamp, _, body = text.partition(" ")
    try:
        event = json.loads(body)
    except ValueError:
        continue
    if float(stamp) < killed and "t" in event:
        last_t = max(last_t, float(event["t"]))
    if event.get("event") == "link_lost":
        lost.setdefault(event.get("peer", "?"), {"after_kill_s": round(float(stamp) - killed, 3),
                                                "t": event.get("t"),
                                                "cause": event.get("cause")})
    if event.get("event") == "notice":
        notices += 1
stderr = open(err, errors="replace").read()
print(json.dumps({"attack": "relay_killed", "signal": signal, "link_lost": lost,
                  "peers_with_link_lost": len(lost), "notice_events": notices,
                  "last_match_time_before_kill": last_t,
                  "peers_exit": open(rc).read().strip(),
                  "peers_done_after_kill_s": round(ended - killed, 3),
                  "stderr_lines": len(stderr.splitlines()),
                  "stderr_first": stderr.splitlines()[0][:200] if stderr else ""}))
EOF
}

# Mutated map files: check-maps judges each, then the game is asked to play it.
maps_attack() {
  local count=${KH_ATTACK_MAPS:-300}
  python3 - "$here/maps" "$work/maps" "$count" "$game_bin" <<'EOF'
import json, os, random, shutil, subprocess, sys
src, root, count, game = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
scenes = {"map3.map": "Map3", "map4.map": "Map4", "scene.map": "Scene", "veldmoor.map": "Veldmoor"}
rng = random.Random(1)
def mutate(text):
    lines = text.split("\n")
    kind = rng.randrange(7)
    i = rng.randrange(len(lines))
    if kind == 0:
        b = bytearray(text.encode()); p = rng.randrange(len(b)); b[p] ^= 1 << rng.randrange(8)
        return bytes(b), "bit_flip"
    if kind == 1:
        del lines[i]; return "\n".join(lines).encode(), "line_deleted"
    if kind == 2:
        lines.insert(i, lines[rng.randrange(len(lines))]); return "\n".join(lines).encode(), "line_duplicated"
    if kind == 3:
        words = lines[i].split()
        if words:
            words[rng.randrange(len(words))] = rng.choice(["-1", "0", "99999", "2147483648", "nan", "x", ""])
        lines[i] = " ".join(words); return "\n".join(lines).encode(), "field_changed"
    if kind == 4:
        return text.encode()[: rng.randrange(len(text))], "truncated"
    if kind == 5:
        lines = [l for l in lines if not l.startswith("point wayPointsGroundFloorTransforms")]
        return "\n".join(lines).encode(), "ground_waypoints_removed"
    b = bytearray(text.encode()); p = rng.randrange(len(b)); b[p] = rng.randrange(256)
    return bytes(b), "byte_set"
results = {"crash": 0, "hang": 0, "played_though_check_failed": 0, "refused_naming_file": 0,
           "refused_without_file_name": 0, "played": 0, "check_failed": 0}
kinds, holes = {}, []
for n in range(count):
    d = os.path.join(root, str(n)); shutil.copytree(src, d)
    name = rng.choice(sorted(scenes))
    data, kind = mutate(open(os.path.join(src, name)).read())
    kinds[kind] = kinds.get(kind, 0) + 1
    open(os.path.join(d, name), "wb").write(data)
    try:
        check = subprocess.run([game, "check-maps", "--maps-dir", d], capture_output=True, timeout=20)
        play = subprocess.run([game, "--headless", "--maps-dir", d, "--map", scenes[name],
                               "--peers", "1", "--duration", "2"], capture_output=True, timeout=30)
    except subprocess.TimeoutExpired:
        results["hang"] += 1; holes.append({"n": n, "file": name, "kind": kind, "what": "hang"})
        shutil.rmtree(d); continue
    checked_ok = check.returncode == 0
    if not checked_ok: results["check_failed"] += 1
    if check.returncode < 0 or play.returncode < 0 or play.returncode >= 128:
        results["crash"] += 1
        holes.append({"n": n, "file": name, "kind": kind, "what": "crash", "rc": [check.returncode, play.returncode]})
    elif play.returncode == 0:
        results["played"] += 1
        if not checked_ok:
            results["played_though_check_failed"] += 1
            failed = [l.split() for l in check.stdout.decode(errors="replace").splitlines() if "FAILED" in l and len(l.split()) > 2]
            holes.append({"n": n, "file": name, "kind": kind, "what": "played_though_check_failed",
                          "check_failed": [" ".join(f) for f in failed][:2]})
    elif name.encode() in play.stderr:
        results["refused_naming_file"] += 1
    else:
        results["refused_without_file_name"] += 1
        holes.append({"n": n, "file": name, "kind": kind, "what": "refused_without_file_name",
                      "stderr": play.stderr.decode(errors="replace")[:200]})
    shutil.rmtree(d)
print(json.dumps({"attack": "map_loader", "mutated_files": count, "mutations": kinds, **results,
                  "holes": holes[:20]}))
EOF
}

for attack in "${attacks[@]}"; do
  case $attack in
    raw) relay_attack raw "$seconds" --count 2400000 ;;
    mutate) relay_attack mutate "${KH_ATTACK_MUTATE_SECONDS:-120}" --count 20000000 --clients 16 ;;
    amplify) relay_attack amplify "$seconds" ;;
    memory) relay_attack memory "$seconds" --count 8000 ;;
    poison) relay_attack poison "$seconds" ;;
    slots) relay_attack slots "$seconds" --count 4200 ;;
    master) relay_attack master "$seconds" ;;
    userid) relay_attack userid "$seconds" --count 1000000 ;;
    http) relay_attack http "$seconds" ;;
    linklost) link_lost KILL; link_lost TERM ;;
    # The store logs each problem it reports; only the tool's JSON line is printed.
    store) timeout 600 "$tool" store --count 2000 --dir "$work/store" 2>&1 | grep '^{' ;;
    maps) maps_attack ;;
    *) echo "attack.sh: unknown attack $attack" >&2; exit 2 ;;
  esac
done
