#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: quick when all is there.
# apt's own output goes to a log; a step that fails shows the log's tail.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libx11-dev libfreetype-dev libfontconfig-dev fonts-liberation libpng-dev
  libmagick++-dev
  libncurses-dev tmux
  xvfb xdotool x11-utils imagemagick openbox
  help2man man-db
  gzip coreutils python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

# The log stays beside the build when the tree is writable, in a temporary directory otherwise.
root=$(cd "$(dirname "$0")/.." && pwd)
if mkdir -p "$root/build" 2>/dev/null && [ -w "$root/build" ]; then
  log=$root/build/setup.log
else
  log=$(mktemp -t qv-setup.XXXXXX.log)
fi
: >"$log"

# sudo resets the environment: the frontend must be named on its command line, or debconf
# complains that it cannot open a terminal one.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo DEBIAN_FRONTEND=noninteractive)
fi

step() {
  local what=$1; shift
  echo "setup: $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: failed: $what; the last lines of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

step "updating the package lists" "${as_root[@]}" apt-get update -q
step "installing ${#missing[@]} of ${#packages[@]} packages: ${missing[*]}" \
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "setup: done, ${#packages[@]} packages present (apt's output in $log)"
