#!/usr/bin/env bash
# Installs the Debian packages the build needs (when root), then configures and builds.
# Usage: scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
shift || true

# clang and its runtimes: the sanitizer build and the fuzz targets; clang-format: the format check.
packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-dev clang-format
  libbullet-dev librecast-dev libenet-dev nlohmann-json3-dev libcli11-dev libspdlog-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  # The relay's room directory shared by several relays, and the server its tests start.
  libhiredis-dev redis-server
  # The window: SDL2, OpenGL, Dear ImGui, PNG screenshots, its font; Xvfb and Mesa's software
  # renderer for the screenshot tests.
  libsdl2-dev libgl-dev libimgui-dev libpng-dev fonts-dejavu-core xvfb xauth libgl1-mesa-dri
  # Headless Chromium for the relay's status page test.
  chromium)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "setup: missing packages; run this, then try again:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${KEYHOUSE_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
