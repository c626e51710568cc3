#!/usr/bin/env python3
"""Runs Keyhouse over a bad network between network namespaces it makes itself.

One namespace holds the relay, one each player process, and a switch namespace joins them.
Every player's link goes through its own wirefilter (delay and jitter, both directions); loss
and cuts are nftables rules in the player's namespace. Traffic stays between the namespaces
made here (10.77.0.0/24 inside them). Everything is torn down at the end, also on Ctrl-C.

  netfault.py match --runs 20 --delay 100 --jitter 30 --loss 5
  netfault.py match --cut master --cut-at 5 --cut-seconds 10
  netfault.py match --cut 2 --cut-at 5 --cut-seconds 60 --duration 90
  netfault.py loadgen --rooms 50 --seconds 10 --delay 100 --jitter 30

Prints one JSON line per run on stdout; progress on stderr. Needs root, iproute2, nftables and
vde2 (vde_switch, wirefilter).

A match line holds, per player: exit status, characters seen, lost links, seconds from its start
to its first room (join_s; it presses play at once) and the tries its play needed beyond the
first (play_retries), and when its summary says the whole match first stood in one room with
every character and one master (met_at); for the match: start_after_last_press_s, met (every
player saw it met, and it started within 10 s of the last press), and as the players ended:
rooms, masters, one_room and held (one room, one master). After a cut:
master_agreed_after_cut_s (every other player names one new master and the old one has stood
down) and old_master_stood_down_after_cut_s, or rejoined_after_heal_s, reconnect_tries,
cut_target_scene and cut_target_notice. ok says whether the run proved what its kind asks: the
players met, and then the master agreed within 5 s, the cut player was back within 10 s of the
heal, or (a cut past the player time-to-live) the cut player is in the start menu with a notice.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Namespaces carry the harness's process id, so that runs side by side keep apart and a
# run cleans up only what it made, or what a harness that is gone left behind.
FAMILY = "khnf"
PREFIX = f"{FAMILY}{os.getpid()}"
SUBNET = "10.77.0"
RELAY_IP = f"{SUBNET}.2"
RELAY_PORT = 5055
# The game's rooms keep a dropped player this long.
PLAYER_TTL_S = 120


def sh(*args, check=True, quiet=True):
    result = subprocess.run(list(args), stdout=subprocess.PIPE if quiet else None,
                            stderr=subprocess.PIPE if quiet else None, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {result.stderr.strip()}")
    return result


def in_ns(ns, *args, check=True):
    return sh("ip", "netns", "exec", ns, *args, check=check)


def log(text):
    print(f"netfault: {text}", file=sys.stderr, flush=True)


class Network:
    """The namespaces, bridges, taps and filters of one run."""

    def __init__(self, hosts, delay_ms, jitter_ms, loss_pct):
        self.hosts = hosts
        self.delay_ms = delay_ms
        self.jitter_ms = jitter_ms
        self.loss_pct = loss_pct
        self.switch = f"{PREFIX}-sw"
        self.relay = f"{PREFIX}-relay"
        self.dir = tempfile.mkdtemp(prefix=f"{PREFIX}-")
        self.daemons = []
        self.pidfiles = []

    def player(self, i):
        return f"{PREFIX}-p{i}"

    def player_ip(self, i):
        return f"{SUBNET}.{10 + i}"

    def namespaces(self):
        return [self.switch, self.relay] + [self.player(i) for i in range(1, self.hosts + 1)]

    def up(self):
        self.down_namespaces()
        for ns in self.namespaces():
            sh("ip", "netns", "add", ns)
            in_ns(ns, "ip", "link", "set", "lo", "up")
        in_ns(self.switch, "ip", "link", "add", "br0", "type", "bridge")
        in_ns(self.switch, "ip", "link", "set", "br0", "up")
        self.attach(self.relay, "r0", RELAY_IP, filtered=False)
        for i in range(1, self.hosts + 1):
            self.attach(self.player(i), f"p{i}", self.player_ip(i), filtered=True, index=i)
            self.apply_loss(i)

    def attach(self, ns, name, ip, filtered, index=0):
        # A veth pair: one end in the host, the other in the switch namespace.
        in_ns(self.switch, "ip", "link", "add", f"{name}s", "type", "veth", "peer", "name", name)
        in_ns(self.switch, "ip", "link", "set", name, "netns", ns)
        in_ns(ns, "ip", "addr", "add", f"{ip}/24", "dev", name)
        in_ns(ns, "ip", "link", "set", name, "up")
        in_ns(self.switch, "ip", "link", "set", f"{name}s", "up")
        if not filtered or (self.delay_ms == 0 and self.jitter_ms == 0):
            in_ns(self.switch, "ip", "link", "set", f"{name}s", "master", "br0")
            return
        # host veth -> own bridge -> tap A -> vde hub -> wirefilter -> tap B -> br0
        bridge, tap_a, tap_b = f"b{index}", f"ta{index}", f"tb{index}"
        in_ns(self.switch, "ip", "link", "add", bridge, "type", "bridge")
        in_ns(self.switch, "ip", "link", "set", bridge, "up")
        in_ns(self.switch, "ip", "link", "set", f"{name}s", "master", bridge)
        for tap in (tap_a, tap_b):
            in_ns(self.switch, "ip", "tuntap", "add", "dev", tap, "mode", "tap")
            in_ns(self.switch, "ip", "link", "set", tap, "up")
        in_ns(self.switch, "ip", "link", "set", tap_a, "master", bridge)
        in_ns(self.switch, "ip", "link", "set", tap_b, "master", "br0")
        sock = os.path.join(self.dir, f"hub{index}")
        logfile = open(os.path.join(self.dir, f"vde{index}.log"), "w")
        pidfile = os.path.join(self.dir, f"hub{index}.pid")
        subprocess.run(["ip", "netns", "exec", self.switch, "vde_switch", "--daemon", "--hub",
                        "--tap", tap_a, "--sock", sock, "--pidfile", pidfile],
                       stdin=subprocess.DEVNULL, stdout=logfile, stderr=logfile, check=True)
        self.pidfiles.append(pidfile)
        for _ in range(50):
            if os.path.exists(os.path.join(sock, "ctl")):
                break
            time.sleep(0.05)
        delay = f"{self.delay_ms}+{self.jitter_ms}" if self.jitter_ms else f"{self.delay_ms}"
        wire_log = open(os.path.join(self.dir, f"wire{index}.log"), "w")
        # wirefilter wants a terminal-less stdin that never ends.
        wire = subprocess.Popen(["ip", "netns", "exec", self.switch, "sh", "-c",
                                 f"sleep infinity | wirefilter -v {sock}:tap://{tap_b} -d {delay}"],
                                stdin=subprocess.DEVNULL, stdout=wire_log, stderr=wire_log,
                                start_new_session=True)
        self.daemons.append(wire)

    def nft(self, ns, name, script):
        path = os.path.join(self.dir, f"{name}.conf")
        with open(path, "w") as f:
            f.write(script)
        in_ns(ns, "nft", "-f", path)

    # Drops happen on the receiving side of each direction (the player's input, the relay's
    # input from that player): a drop in an output hook would fail the sender's call instead
    # of losing the datagram silently.
    def drop_rules(self, i, table, condition):
        self.nft(self.player(i), f"{table}_in", f"""table inet {table} {{
  chain in {{ type filter hook input priority -1; ip saddr {RELAY_IP} {condition} drop; }}
}}
""")
        self.nft(self.relay, f"{table}_relay", f"""table inet {table}_p{i} {{
  chain in {{ type filter hook input priority -1; ip saddr {self.player_ip(i)} {condition} drop; }}
}}
""")

    def apply_loss(self, i):
        if self.loss_pct <= 0:
            return
        per_mille = int(round(self.loss_pct * 10))
        self.drop_rules(i, f"{PREFIX}_loss", f"numgen random mod 1000 < {per_mille}")

    def cut(self, i):
        self.drop_rules(i, f"{PREFIX}_cut", "")

    def heal(self, i):
        in_ns(self.player(i), "nft", "delete", "table", "inet", f"{PREFIX}_cut", check=False)
        in_ns(self.relay, "nft", "delete", "table", "inet", f"{PREFIX}_cut_p{i}", check=False)

    @staticmethod
    def abandoned(name):
        """Made by this harness, or by one that is no longer running."""
        if name.startswith(f"{PREFIX}-"):
            return True
        owner = name[len(FAMILY):].split("-", 1)[0]
        if not name.startswith(FAMILY) or not owner.isdigit():
            return False
        try:
            os.kill(int(owner), 0)
        except ProcessLookupError:
            return True
        except PermissionError:
            pass
        return False

    def down_namespaces(self):
        existing = sh("ip", "netns", "list", check=False).stdout or ""
        for line in existing.splitlines():
            name = line.split()[0] if line.split() else ""
            if self.abandoned(name):
                pids = (sh("ip", "netns", "pids", name, check=False).stdout or "").split()
                for pid in pids:
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except (ProcessLookupError, ValueError):
                        pass
                sh("ip", "netns", "del", name, check=False)

    def down(self):
        for daemon in self.daemons:
            try:
                os.killpg(daemon.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for daemon in self.daemons:
            daemon.wait()
        self.daemons.clear()
        for pidfile in self.pidfiles:
            try:
                with open(pidfile) as f:
                    os.kill(int(f.read().strip()), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        self.pidfiles.clear()
        self.down_namespaces()
        shutil.rmtree(self.dir, ignore_errors=True)


class Player:
    """One keyhouse --headless process in its namespace; its lines, stamped on arrival."""

    def __init__(self, network, i, args, t0):
        self.i = i
        self.lines = []
        self.t0 = t0
        # Line-buffered, so that every line is stamped when it is printed.
        command = ["ip", "netns", "exec", network.player(i), "stdbuf", "-oL", args.keyhouse,
                   "--headless",
                   "--peers", "1", "--relay", f"{RELAY_IP}:{RELAY_PORT}",
                   "--seed", str(args.seed + i),
                   # Save folders of this run only, so that runs side by side keep apart.
                   "--data-dir", os.path.join(network.dir, "data"),
                   "--duration", str(args.duration + 0.5 * (args.peers - i))]
        if args.named:
            command += ["--name", f"Player{i}", "--players", str(args.peers)]
        if args.countdown:
            command.append("--countdown")
        command += ["--map", args.map]
        self.keep = os.path.join(args.keep, f"run{args.run}-player{i}.jsonl") if args.keep else None
        self.err = open(os.path.join(network.dir, f"player{i}.err"), "w")
        self.pressed = time.monotonic() - t0
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.err, text=True, start_new_session=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.process.stdout:
            try:
                line = json.loads(raw)
            except json.JSONDecodeError:
                continue
            line["wall"] = round(time.monotonic() - self.t0, 3)
            self.lines.append(line)

    def events(self, name):
        return [line for line in list(self.lines) if line.get("event") == name]

    def is_master(self):
        master = None
        for line in list(self.lines):
            if line.get("event") == "joined_room" or line.get("event") == "rejoined":
                master = bool(line.get("master", master))
                self.actor = line.get("actor")
            if line.get("event") == "master_switched":
                master = line.get("actor") == getattr(self, "actor", None)
        return bool(master)

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.reader.join(timeout=2)
        self.err.close()
        if self.keep:
            with open(self.keep, "w") as f:
                for line in self.lines:
                    f.write(json.dumps(line) + "\n")
            shutil.copy(self.err.name, self.keep.replace(".jsonl", ".err"))


def master_timeline(player):
    """(wall, master actor) as the player saw it: its room's master when it joined or rejoined,
    then each master_switched."""
    seen = []
    for line in list(player.lines):
        if line.get("event") in ("joined_room", "rejoined"):
            if "master_actor" in line:
                seen.append((line["wall"], line["master_actor"]))
            elif line.get("master"):
                seen.append((line["wall"], line.get("actor")))
        elif line.get("event") == "master_switched":
            seen.append((line["wall"], line.get("actor")))
    return seen


def master_agreement(players, old, cut_start):
    """Seconds from the cut's start until every peer agrees on a new master: each of the others
    names the same actor, not the old master's, and the old master has stood down (it noticed its
    lost link, or heard of another master). None if that never happened."""
    old_actor = getattr(old, "actor", None)
    stood_down = [e["wall"] for e in old.events("link_lost") if e["wall"] >= cut_start]
    stood_down += [w for w, actor in master_timeline(old) if w >= cut_start and actor != old_actor]
    if not stood_down:
        return None, None
    down_at = min(stood_down)
    others = [p for p in players if p is not old]
    timelines = {p.i: master_timeline(p) for p in others}
    moments = sorted({w for t in timelines.values() for w, _ in t if w >= cut_start} | {down_at})
    for moment in moments:
        if moment < down_at:
            continue
        named = set()
        for p in others:
            before = [actor for w, actor in timelines[p.i] if w <= moment]
            named.add(before[-1] if before else None)
        if len(named) == 1 and None not in named and old_actor not in named:
            return round(moment - cut_start, 2), round(down_at - cut_start, 2)
    return None, round(down_at - cut_start, 2)


def run_match(args, run):
    network = Network(args.peers, args.delay, args.jitter, args.loss)
    players, relay = [], None
    result = {"run": run, "delay_ms": args.delay, "jitter_ms": args.jitter, "loss_pct": args.loss,
              "peers": args.peers, "cut": args.cut}
    try:
        network.up()
        t0 = time.monotonic()
        relay_log = open(os.path.join(network.dir, "relay.log"), "w")

        def start_relay():
            return subprocess.Popen(["ip", "netns", "exec", network.relay, args.relay, "--listen",
                                     RELAY_IP, "--port", str(RELAY_PORT)],
                                    stdin=subprocess.DEVNULL, stdout=relay_log, stderr=relay_log,
                                    start_new_session=True)

        relay = start_relay()
        time.sleep(0.5)
        restarted_at = None
        for i in range(1, args.peers + 1):
            players.append(Player(network, i, args, t0))
            if i < args.peers:
                time.sleep(0.5)
        last_press = players[-1].pressed
        cut_target, cut_start, cut_end = None, None, None
        deadline = t0 + last_press + args.duration + 15
        while time.monotonic() < deadline and any(p.process.poll() is None for p in players):
            now = time.monotonic() - t0
            if args.cut and cut_start is None and now >= last_press + args.cut_at:
                if args.cut == "master":
                    masters = [p for p in players if p.is_master()]
                    cut_target = masters[0] if masters else players[0]
                else:
                    cut_target = players[int(args.cut) - 1]
                network.cut(cut_target.i)
                cut_start = now
                log(f"run {run}: cut Player{cut_target.i} at {now:.1f} s")
            if (args.restart_relay_at is not None and restarted_at is None
                    and now >= last_press + args.restart_relay_at):
                # Gone at once, as a crash would leave it, and back on the same address.
                os.killpg(relay.pid, signal.SIGKILL)
                relay.wait()
                relay = start_relay()
                restarted_at = now
                log(f"run {run}: relay killed and started again at {now:.1f} s")
            if cut_start is not None and cut_end is None and now >= cut_start + args.cut_seconds:
                network.heal(cut_target.i)
                cut_end = now
                log(f"run {run}: healed Player{cut_target.i} at {now:.1f} s")
            time.sleep(0.05)
        for p in players:
            p.stop()

        rooms = set()
        masters = 0
        starts = []
        for p in players:
            summary = (p.events("summary") or [{}])[-1]
            peers = summary.get("peers") or [{}]
            me = peers[0] if peers else {}
            joined = p.events("rejoined")[-1:] or p.events("joined_room")[-1:]
            if joined:
                rooms.add(joined[0].get("room"))
            masters += 1 if me.get("master") else 0
            started = p.events("start_game")
            if started:
                starts.append(started[0]["wall"])
            result.setdefault("exit", []).append(p.process.returncode)
            result.setdefault("characters", []).append(me.get("characters"))
            result.setdefault("met_at", []).append(summary.get("met_at"))
            result.setdefault("link_lost", []).append(len(p.events("link_lost")))
            # From the player's start (it presses play at once) to its first room.
            first = p.events("joined_room")[:1]
            result.setdefault("join_s", []).append(first[0]["t"] if first else None)
            result.setdefault("play_retries", []).append(len(p.events("play_retry")))
            result.setdefault("digests", []).append(me.get("world_digest"))
            result.setdefault("scenes", []).append(me.get("scene"))
            notices = p.events("connection_notice")
            result.setdefault("notices", []).append(notices[-1].get("text") if notices else None)
        # Every player's own copy of the shared world, as its process saw it at the end.
        result["same_world"] = (None not in result["digests"]
                                and len(set(result["digests"])) == 1)
        result["rooms"] = len(rooms)
        result["masters"] = masters
        result["one_room"] = len(rooms) == 1 and all(c == args.peers for c in result["characters"])
        result["start_after_last_press_s"] = (round(max(starts) - last_press, 2)
                                              if len(starts) == args.peers else None)
        if cut_start is not None:
            result["cut_target"] = f"Player{cut_target.i}"
            result["cut_at_s"] = round(cut_start, 2)
            if args.cut == "master":
                agreed, stood_down = master_agreement(players, cut_target, cut_start)
                result["master_agreed_after_cut_s"] = agreed
                result["old_master_stood_down_after_cut_s"] = stood_down
            back = [e for e in cut_target.events("rejoined") if e["wall"] >= cut_start]
            result["rejoined_after_heal_s"] = (round(back[0]["wall"] - cut_end, 2)
                                               if back and cut_end is not None else None)
            result["reconnect_tries"] = len(cut_target.events("reconnecting"))
            result["cut_target_scene"] = ((cut_target.events("summary") or [{}])[-1]
                                          .get("peers", [{}])[0].get("scene"))
            notices = cut_target.events("connection_notice")
            result["cut_target_notice"] = notices[-1].get("text") if notices else None
        # Met: every player's summary says when the whole match first stood in one room with
        # every character and one master, and it started within 10 s of the last press. Held:
        # so it was at the end too (a link lost late in a run can break that).
        met = (all(t is not None for t in result["met_at"])
               and result["start_after_last_press_s"] is not None
               and result["start_after_last_press_s"] <= 10)
        result["met"] = met
        result["held"] = result["one_room"] and result["masters"] == 1
        # What the run proves: the players met; and after a cut, what the cut asks for.
        if restarted_at is not None:
            result["relay_restarted_at_s"] = round(restarted_at, 2)
            result["ok"] = (met and all(scene == "StartMenu" for scene in result["scenes"])
                            and all(result["notices"]))
        elif cut_start is None:
            result["ok"] = met
        elif args.cut == "master":
            agreed = result.get("master_agreed_after_cut_s")
            result["ok"] = met and agreed is not None and agreed <= 5
        elif args.cut_seconds < PLAYER_TTL_S:
            back = result["rejoined_after_heal_s"]
            result["ok"] = met and back is not None and back <= 10
        else:
            result["ok"] = (met and result["cut_target_scene"] == "StartMenu"
                            and bool(result["cut_target_notice"]))
    finally:
        for p in players:
            p.stop()
        if relay is not None and relay.poll() is None:
            os.killpg(relay.pid, signal.SIGTERM)
            try:
                relay.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(relay.pid, signal.SIGKILL)
        network.down()
    return result


def run_loadgen(args, run):
    network = Network(1, args.delay, args.jitter, args.loss)
    relay = None
    try:
        network.up()
        relay_log = open(os.path.join(network.dir, "relay.log"), "w")
        relay = subprocess.Popen(["ip", "netns", "exec", network.relay, args.relay, "--listen",
                                  RELAY_IP, "--port", str(RELAY_PORT)], stdin=subprocess.DEVNULL,
                                 stdout=relay_log, stderr=relay_log, start_new_session=True)
        time.sleep(0.5)
        out = in_ns(network.player(1), args.loadgen, "--relay", f"{RELAY_IP}:{RELAY_PORT}",
                    "--rooms", str(args.rooms), "--clients-per-room", "4", "--seconds",
                    str(args.seconds), check=False)
        line = (out.stdout or "").strip().splitlines()[-1:] or ["{}"]
        result = json.loads(line[0]) if line[0].startswith("{") else {"error": out.stderr}
        result.update({"run": run, "delay_ms": args.delay, "jitter_ms": args.jitter,
                       "loss_pct": args.loss})
        return result
    finally:
        if relay is not None and relay.poll() is None:
            os.killpg(relay.pid, signal.SIGTERM)
            relay.wait()
        network.down()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "..", "build-release", "apps")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("mode", choices=["match", "loadgen", "down"])
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--delay", type=int, default=0, help="one-way delay in ms")
    parser.add_argument("--jitter", type=int, default=0, help="jitter in ms")
    parser.add_argument("--loss", type=float, default=0, help="loss in %% per direction")
    parser.add_argument("--peers", type=int, default=4)
    parser.add_argument("--map", default="Veldmoor")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--duration", type=float, default=30, help="seconds of each player")
    parser.add_argument("--no-countdown", dest="countdown", action="store_false")
    parser.add_argument("--cut", help="'master' or a player number to cut off")
    parser.add_argument("--cut-at", type=float, default=5, help="seconds after the last press")
    parser.add_argument("--cut-seconds", type=float, default=10)
    parser.add_argument("--restart-relay-at", type=float,
                        help="seconds after the last press when the relay is killed and started again")
    parser.add_argument("--keep", help="folder that keeps every player's lines and errors")
    parser.add_argument("--rooms", type=int, default=50)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--keyhouse", default=os.path.join(build, "keyhouse", "keyhouse"))
    parser.add_argument("--relay", default=os.path.join(build, "keyhouse-relay", "keyhouse-relay"))
    parser.add_argument("--loadgen",
                        default=os.path.join(build, "keyhouse-loadgen", "keyhouse-loadgen"))
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("netfault: needs root (network namespaces)")
    for tool in ("ip", "nft", "vde_switch", "wirefilter"):
        if shutil.which(tool) is None:
            sys.exit(f"netfault: {tool} is missing (apt-get install iproute2 nftables vde2)")

    usage = sh(args.keyhouse, "--help", check=False).stdout or ""
    args.named = "--name" in usage

    def interrupted(signum, _frame):
        raise KeyboardInterrupt(signum)

    signal.signal(signal.SIGTERM, interrupted)
    if args.mode == "down":
        Network(0, 0, 0, 0).down()
        return
    failures = 0
    try:
        for run in range(1, args.runs + 1):
            args.run = run
            if args.mode == "match":
                args.seed = args.seed + 10 * (run - 1)
                result = run_match(args, run)
                failures += 0 if result.get("ok") else 1
            else:
                result = run_loadgen(args, run)
            print(json.dumps(result), flush=True)
    except KeyboardInterrupt:
        log("interrupted; network torn down")
        sys.exit(130)
    if args.mode == "match":
        what = ("met, then ended in the start menu with a notice after the relay's restart"
                if args.restart_relay_at is not None else "met in one room with one master")
        log(f"{args.runs - failures} of {args.runs} runs {what}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
