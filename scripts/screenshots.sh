#!/usr/bin/env bash
# Remakes the README's pictures (docs/*.png) with the programs' own offscreen rendering: the User
# Manager on the demo host, and its record editor on the first account, one picture per form, on
# a screen of 800 x 600, and the Account form (big fonts) on one wider than 800 pixels.
#   scripts/screenshots.sh [BUILD_DIR]     (default: build/release, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
cmake --build "$build" -j "$jobs" --target demo_host recordeditor_demo_test
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The test that drives the windows writes them out when QV_SCREENSHOT_DIR names a directory.
QV_LOCK_DIR=$out QV_SCREENSHOT_DIR=$out "$build/usermgr/recordeditor_demo_test" >/dev/null
mkdir -p docs
names="usermgr editor-account editor-access editor-stats editor-account-big"
for f in $names; do
  [ -s "$out/$f.png" ] || { echo "screenshots: $f.png was not made" >&2; exit 1; }
  cp "$out/$f.png" "docs/$f.png"
done
echo "docs: $(printf '%s.png ' $names)"
