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
