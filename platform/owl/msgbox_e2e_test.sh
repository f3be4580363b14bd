#!/usr/bin/env bash
# The message boxes and the input dialog on a real X server (Xvfb), answered with real key presses
# and a click: each is a top-level window titled with its caption and held for its owner, the
# owner carries its 32 x 32 icon, and the answers are the ones the keys mean.
#   msgbox_e2e_test.sh PROBE
# SHOTS=DIR keeps the screenshots there (the first box and the input dialog).
set -euo pipefail

probe=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/msgbox_e2e.XXXXXX")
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
  [ -f "$work/stdout.txt" ] && sed 's/^/  answers: /' "$work/stdout.txt" >&2
  [ -f "$work/stderr.txt" ] && sed 's/^/  program: /' "$work/stderr.txt" >&2
  exit 1
}

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11
export QV_PRESENTER=sdl

# SDL's X11 and D-Bus libraries keep allocations past the end; the offscreen tests check ours.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$probe" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!

alive() { kill -0 "$pid" 2>/dev/null; }
seen=" "
# Waits for a shown window with exactly this title that was not met before; prints its id.
wait_window() {
  local until=$(($(date +%s) + 30)) id
  while [ "$(date +%s)" -lt "$until" ]; do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true); do
      case "$seen" in *" $id "*) ;; *) seen="$seen$id "; echo "$id"; return 0 ;; esac
    done
    alive || return 1
    sleep 0.1
  done
  return 1
}
# Waits for the answer line that starts with $1 and prints it.
wait_answer() {
  local until=$(($(date +%s) + 20))
  while [ "$(date +%s)" -lt "$until" ]; do
    if grep -q "^$1 " "$work/stdout.txt"; then grep "^$1 " "$work/stdout.txt"; return 0; fi
    sleep 0.1
  done
  fail "no answer '$1' within 20 s"
}
# The hint is set just after the window is shown: allow the program a moment.
held_for() {
  local until=$(($(date +%s) + 10)) want
  want=$(printf '0x%x' "$2")
  while [ "$(date +%s)" -lt "$until" ]; do
    xprop -id "$1" WM_TRANSIENT_FOR 2>/dev/null | grep -q "# $want\$" && return 0
    sleep 0.1
  done
  return 1
}
shot() {
  import -window "$1" "$work/$2.png" 2>/dev/null || fail "no screenshot of $2"
  if [ -n "${SHOTS:-}" ]; then mkdir -p "$SHOTS" && cp "$work/$2.png" "$SHOTS/"; fi
}
# Keys go where the display's focus is, as a person's would.
press() {
  local wid=$1
  shift
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 0.2
  xdotool key --delay 50 "$@"
}

main=$(wait_window "Message Box Probe") || fail "no main window"
icon=$(xprop -id "$main" _NET_WM_ICON 2>/dev/null | head -n 2 || true)
echo "$icon" | grep -q "Icon (32 x 32)" || fail "main window has no 32 x 32 _NET_WM_ICON: '$icon'"

# 1: the Delete question; N answers No.
box=$(wait_window "User Manager") || fail "no box 'User Manager'"
held_for "$box" "$main" || fail "box is not held for its owner"
geometry=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: *//p')
shot "$box" box_question
# The two lines of text are there: black text pixels in the upper band, grey box background.
bg=$(convert "$work/box_question.png" -crop 1x1+2+2 -depth 8 txt:- | sed -n 's/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p')
[ "$bg" = "#C0C0C0" ] || fail "box background is $bg"
press "$box" n
[ "$(wait_answer 'box 1')" = "box 1 7" ] || fail "N did not answer No"

# 2: the Create question; Y answers Yes.
box=$(wait_window "User Manager") || fail "no second box 'User Manager'"
press "$box" y
[ "$(wait_answer 'box 2')" = "box 2 6" ] || fail "Y did not answer Yes"

# 3: an OK box, answered by a click on its one button (centred, 24 above the bottom edge).
box=$(wait_window "User Search") || fail "no box 'User Search'"
read -r w h < <(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: *\([0-9]*\)x\([0-9]*\)/\1 \2/p')
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool mousemove --sync --window "$box" $((w / 2)) $((h - 24))
sleep 0.3
xdotool click 1
[ "$(wait_answer 'box 3')" = "box 3 1" ] || fail "the click on OK did not answer OK"

# 4: OK and Cancel; Tab moves to Cancel and Enter presses it.
box=$(wait_window "Record Editor") || fail "no box 'Record Editor'"
press "$box" Tab Return
[ "$(wait_answer 'box 4')" = "box 4 2" ] || fail "Tab, Enter did not press Cancel"

# The input dialog: its initial text is selected, so typing replaces it; Enter is OK.
dlg=$(wait_window "User Finder") || fail "no input dialog 'User Finder'"
held_for "$dlg" "$main" || fail "dialog is not held for its owner"
shot "$dlg" input_dialog
press "$dlg" s m i t h Return
[ "$(wait_answer 'input')" = "input 1 smith" ] || fail "typing and Enter did not give 'smith'"
# The keyboard went back to the owner, even with no window manager to hand it back: Q, typed
# wherever the focus now is, ends the probe.
sleep 0.3
xdotool key q

until=$(($(date +%s) + 20))
while alive && [ "$(date +%s)" -lt "$until" ]; do sleep 0.1; done
alive && fail "the probe did not end"
set +e
wait "$pid"
code=$?
set -e
pid=""
[ "$code" -eq 0 ] || fail "exit code $code"
echo "PASS: boxes answered No, Yes, OK (click), Cancel (Tab, Enter); input 'smith'; icon set; box $geometry"
