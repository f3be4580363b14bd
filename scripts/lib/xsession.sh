# shellcheck shell=bash
# Shared by the window tests that drive a program on a private X server (Xvfb) with xdotool.
# Sourced, after `set -euo pipefail`:
#   source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/xsession.sh"
#   xs_begin NAME          # $work, the cleanup trap, fail()
#   xs_start_xvfb 800x600  # DISPLAY of a free display
#   run_without_leak_checks PROGRAM ARGS... >"$work/stdout.txt" 2>"$work/stderr.txt" &
#   pid=$!
# The program under test is $pid; the cleanup ends it and the X server, and removes $work unless
# KEEP_WORK is set.

pid=""
xvfb_pid=""
work=""
# Shown by fail(), as "label=file in $work", in this order.
fail_logs=("program=stderr.txt" "xvfb=xvfb.log")

# A scratch directory $work for the run and the trap that cleans up after it.
xs_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap xs_cleanup EXIT
}

xs_cleanup() {
  if [ -n "$pid" ]; then
    # A program stopped by its test would not see the TERM.
    kill -CONT "$pid" 2>/dev/null
    kill "$pid" 2>/dev/null && for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}

# Ends the test as failed, with the program's logs; a script may define fail_hook for more.
fail() {
  echo "FAIL: $*" >&2
  local entry
  for entry in "${fail_logs[@]}"; do
    [ -f "$work/${entry#*=}" ] && sed "s/^/  ${entry%%=*}: /" "$work/${entry#*=}" >&2
  done
  if declare -F fail_hook >/dev/null; then fail_hook || true; fi
  exit 1
}

# A private X server of the given screen size on a display it picks itself (no clash with other
# tests), made the display of everything started after this.
xs_start_xvfb() {
  exec 3>"$work/display"
  # -noreset: each xdotool call is a client, and when the last client leaves the server resets,
  # closing a connection that came in meanwhile: the program starting then would find no display.
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 300); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  DISPLAY=:$(head -n 1 "$work/display")
  export DISPLAY
  unset WAYLAND_DISPLAY
  export SDL_VIDEODRIVER=x11
  # The number comes once the server listens, which on a busy machine can be before it lets a
  # client in.
  for _ in $(seq 1 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "Xvfb on $DISPLAY takes no clients"
}

# Becomes the program (so that started with & its $! is the program itself). Under the leak
# checker SDL's X11 and D-Bus libraries keep allocations past the end; the offscreen tests check
# our own code for leaks.
run_without_leak_checks() {
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" exec "$@"
}

alive() { kill -0 "$pid" 2>/dev/null; }

# Prints the id of a visible window titled exactly $1, waiting up to $2 seconds (30); fails
# early once the program under test has ended.
wait_window() {
  local until=$(($(date +%s) + ${2:-30})) id
  while [ "$(date +%s)" -lt "$until" ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    [ -z "$pid" ] || alive || return 1
    sleep 0.1
  done
  return 1
}

# As wait_window, but only a window not printed by it before: the next of several of one title.
# Call it in the main shell (not in $(...)), the id is left in $window.
seen_windows=" "
window=""
wait_new_window() {
  local until=$(($(date +%s) + ${2:-30})) id
  window=""
  while [ "$(date +%s)" -lt "$until" ]; do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true); do
      case "$seen_windows" in *" $id "*) ;; *) seen_windows="$seen_windows$id "; window=$id; return 0 ;; esac
    done
    [ -z "$pid" ] || alive || return 1
    sleep 0.1
  done
  return 1
}

# True once no visible window is titled $1, within $2 seconds (20).
gone() {
  local until=$(($(date +%s) + ${2:-20}))
  while [ "$(date +%s)" -lt "$until" ]; do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Keys go where the display's focus is, as a person's would: window $1 is focused first.
press() {
  local wid=$1
  shift
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 0.2
  xdotool key --delay 50 "$@"
}

# A left click at client coordinates ($2, $3) of window $1.
click() {
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
  sleep 0.3
}

# Waits up to $1 seconds for the program under test to end; false if it is still running,
# otherwise its exit status is left in $code.
code=""
wait_end() {
  local until=$(($(date +%s) + $1))
  while alive && [ "$(date +%s)" -lt "$until" ]; do sleep 0.1; done
  if alive; then return 1; fi
  set +e
  wait "$pid"
  code=$?
  set -e
  pid=""
}

# The host's configuration in directory $1: QV_DIRS.INI of a [DIRS] section with the lines
# given (each NAME=VALUE), an empty QV_CFG.INI. Lines end in CR LF, as the host's files do.
write_host_config() {
  local dir=$1
  shift
  printf '%s\r\n' "[DIRS]" "$@" >"$dir/QV_DIRS.INI"
  : >"$dir/QV_CFG.INI"
}

# A palette file at $1 whose entry i is (i, 255 - i, i / 2), spaced as hand-written files are.
write_palette() {
  local i
  for i in $(seq 0 255); do printf '%d, %d ,%d\r\n' "$i" $((255 - i)) $((i / 2)); done >"$1"
}
