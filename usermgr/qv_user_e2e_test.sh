#!/usr/bin/env bash
# The User Manager on a real X server (Xvfb), driven with xdotool as an operator drives it: a click
# selects a row, Delete and Create answered No leave QV_USER.DAT byte-identical and answered Yes
# change it as `qvuser list` then shows, Find through the "User Finder" dialog by keyboard moves
# the selection, a second start shows the single-instance box, and Exit ends the program with 0.
#   qv_user_e2e_test.sh QV_USER QVUSER
set -euo pipefail

prog=$1
qvuser=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qv_user_e2e.XXXXXX")
pid=""
xvfb_pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; fi || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/stderr.txt" ] && sed 's/^/  program: /' "$work/stderr.txt" >&2
  exit 1
}

# A fixture host: the program, its palette and configuration, five accounts.
host=$work/host
mkdir -p "$host"/{index,launch}
printf '%s\r\n' "[DIRS]" "INDEXDIR=$host/index/" "QVLAUNCHDIR=$host/launch/" >"$host/QV_DIRS.INI"
: >"$host/QV_CFG.INI"
for i in $(seq 0 255); do printf '%d, %d ,%d\r\n' "$i" $((255 - i)) $((i / 2)); done >"$host/Pal.dat"
cp "$prog" "$host/qv_user"
q() { "$qvuser" "CFG=$host/" "$@"; }
for _ in 1 2 3 4; do q create 1; done
names=("Ann Archer" "Bob Baker" "Carl Smith" "Dora Dale" "Eve Smithers")
for i in 1 2 3 4 5; do q set "$i" "U_NAME=${names[$((i - 1))]}" >/dev/null; done
dat=$host/index/QV_USER.DAT
listed() { q list | cut -f 1,2 | tr '\t' ':' | paste -sd ' '; }
expect_list() { local got; got=$(listed); [ "$got" = "$1" ] || fail "$2: qvuser list shows '$got', expected '$1'"; }
expect_list "1:Ann Archer 2:Bob Baker 3:Carl Smith 4:Dora Dale 5:Eve Smithers" "fixture"

export QV_LOCK_DIR=$work/locks
mkdir -p "$QV_LOCK_DIR"
# 800 pixels wide: list rows 17 pixels apart.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11

ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$host/qv_user" "CFG=$host/" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!
alive() { kill -0 "$pid" 2>/dev/null; }
wait_window() {  # a visible window titled $1
  local until=$(($(date +%s) + 30)) id
  while [ "$(date +%s)" -lt "$until" ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}
gone() {  # until no visible window is titled $1
  local until=$(($(date +%s) + 20))
  while [ "$(date +%s)" -lt "$until" ]; do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "window '$1' stayed"
}
press() {
  local wid=$1
  shift
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 0.2
  xdotool key --delay 50 "$@"
}
click() {  # client x, y of the main window
  xdotool mousemove --sync --window "$main" "$1" "$2" click 1
  sleep 0.3
}
answer() {  # the next "User Manager" box, answered with key $1
  local box
  box=$(wait_window "User Manager") || fail "no 'User Manager' box (windows: $(for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do printf "%s;" "$(xdotool getwindowname "$w")"; done))"
  press "$box" "$1"
  gone "User Manager"
  sleep 0.3
}

main=$(wait_window "Quorval User Manager v1.00a") || fail "no main window"
geometry=$(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: *//p')
[ "$geometry" = "633x454" ] || fail "client area is $geometry, expected 633x454"

# List rows start inside the list's border at (9, 24); row 2 is record 2.
sleep 0.5
click 100 $((24 + 17 + 8))
before=$(md5sum <"$dat")
press "$main" Delete
answer n
[ "$(md5sum <"$dat")" = "$before" ] || fail "Delete answered No changed QV_USER.DAT"
press "$main" Delete
answer y
expect_list "1:Ann Archer 2:Carl Smith 3:Dora Dale 4:Eve Smithers" "Delete of the clicked row 2"

# Find by keyboard: from the selection (record 2, Carl Smith) on, the next "smith" is record 4.
press "$main" ctrl+f
dlg=$(wait_window "User Finder") || fail "no 'User Finder' dialog"
press "$dlg" s m i t h Return
gone "User Finder"
sleep 0.3
press "$main" Delete
answer y
expect_list "1:Ann Archer 2:Carl Smith 3:Dora Dale" "Delete after Find"

# The Create button: No leaves the file alone; Yes puts a blank account at the selection (record 3).
before=$(md5sum <"$dat")
click 265 433
answer n
[ "$(md5sum <"$dat")" = "$before" ] || fail "Create answered No changed QV_USER.DAT"
sleep 1.2  # the button's busy pointer holds the mouse for a second
click 265 433
answer y
expect_list "1:Ann Archer 2:Carl Smith 3: 4:Dora Dale" "Create at record 3"

# A second copy shows the single-instance box and ends.
# The display libraries' own allocations are not the program's leaks.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$host/qv_user" "CFG=$host/" >"$work/second.out" 2>"$work/second.err" &
second=$!
box=$(wait_window "Quorval User Manager") || fail "no single-instance box"
press "$box" Return
set +e
wait "$second"
code=$?
set -e
[ "$code" -eq 1 ] || fail "the second copy ended with $code"
grep -q "Only one copy of this program can be loaded at a time." "$work/second.err" || fail "no single-instance line"

# Exit.
sleep 1.2
click 550 433
until=$(($(date +%s) + 20))
while alive && [ "$(date +%s)" -lt "$until" ]; do sleep 0.1; done
alive && fail "Exit did not end the program"
set +e
wait "$pid"
code=$?
set -e
pid=""
[ "$code" -eq 0 ] || fail "exit code $code"
echo "PASS: click, Delete No/Yes, Find by keyboard, Create No/Yes, single-instance box, Exit 0"
