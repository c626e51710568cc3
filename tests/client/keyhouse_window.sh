#!/usr/bin/env bash
# The keyhouse program's window road, end to end: --screenshot under xvfb-run writes a PNG of the
# asked size from an offline Ghost match; an OpenGL below 3.3 and a missing display each give one
# clear message and exit 2; without a display plain keyhouse says so and plays the headless match.
# Exits 77 (skipped) only when xvfb-run is not installed.
set -uo pipefail
keyhouse=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is not installed (apt-get install xvfb): skipped"
  exit 77
fi
# The software rasteriser draws on the calling thread: its worker threads, still ending while the
# sanitizer's leak check stops the program at exit, once made that check crash.
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy LP_NUM_THREADS=0
# Each run looks for a free display from a number of its own: runs started at the same moment on
# one machine would otherwise race for the same first free one.
xvfb() { xvfb-run -a -n $((200 + RANDOM % 600)) "$@"; }
fail() {
  echo "FAIL: $*"
  exit 1
}

xvfb "$keyhouse" --screenshot "$work/shot.png" --after 1 --map Veldmoor --offline \
  --mode Ghost --size 640x360 --data-dir "$work/data" || fail "--screenshot exited $?"
# Width and height of the PNG header, big-endian after the signature and IHDR tag.
read -r w h < <(od -An -tu1 -j16 -N8 "$work/shot.png" |
  awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
[ "$w" = 640 ] && [ "$h" = 360 ] || fail "the screenshot is ${w}x${h}, not 640x360"

MESA_GL_VERSION_OVERRIDE=3.0 xvfb "$keyhouse" --screenshot "$work/old.png" \
  --data-dir "$work/data" 2>"$work/old.err"
status=$?
[ $status = 2 ] || fail "an OpenGL 3.0 driver exited $status, not 2"
grep -q "OpenGL 3.3 is not available" "$work/old.err" || fail "no OpenGL message: $(cat "$work/old.err")"
[ "$(grep -c '^keyhouse:' "$work/old.err")" = 1 ] || fail "not one message: $(cat "$work/old.err")"

env -u DISPLAY -u WAYLAND_DISPLAY "$keyhouse" --screenshot "$work/none.png" \
  --data-dir "$work/data" 2>"$work/none.err"
status=$?
[ $status = 2 ] || fail "no display: --screenshot exited $status, not 2"
grep -q "no display" "$work/none.err" || fail "no display message: $(cat "$work/none.err")"

# The headless peer starts through the start menu's controls, so it needs a few seconds in.
env -u DISPLAY -u WAYLAND_DISPLAY "$keyhouse" --offline --duration 6 >"$work/match.out" \
  2>"$work/match.err" || fail "the headless match instead of the window exited $?"
grep -q "running the headless match instead" "$work/match.err" || fail "no fallback message"
grep -q '"event"' "$work/match.out" || fail "the headless match printed nothing"
echo "keyhouse window road: ok"
