#!/usr/bin/env bash
# Builds everything and compiles the bundled demo host (build/release/host/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
echo "== compiling the demo host in build/release/host"
# With a display the compiler shows its status window; without one it prints each stage.
build/release/host/sysbuild
# The User Manager on the demo host's database: in its window when a display is there.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== opening the User Manager on build/release/host"
  build/release/host/qv_user && exit 0
  echo "== the User Manager did not open (see above); open it on a desktop with"
else
  echo "== no display: open the User Manager on a desktop with"
fi
echo "     build/release/host/qv_user"
echo "== the demo host's accounts (build/release/host/qvuser CFG=build/release/host list):"
build/release/host/qvuser CFG=build/release/host list
