#!/usr/bin/env bash
# The message boxes and the input dialog on a real X server (Xvfb), answered with real key presses
# and a click: each is a top-level window titled with its caption and held for its owner, the
# owner carries its 32 x 32 icon, and the answers are the ones the keys mean.
#   msgbox_e2e_test.sh PROBE
# SHOTS=DIR keeps the screenshots there (the first box and the input dialog).
set -euo pipefail

probe=$1
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/xsession.sh"
xs_begin msgbox_e2e
fail_logs=("answers=stdout.txt" "program=stderr.txt" "xvfb=xvfb.log")

xs_start_xvfb 1024x768
export QV_PRESENTER=sdl

run_without_leak_checks "$probe" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!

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
wait_new_window "Message Box Probe" || fail "no main window"
main=$window
icon=$(xprop -id "$main" _NET_WM_ICON 2>/dev/null | head -n 2 || true)
echo "$icon" | grep -q "Icon (32 x 32)" || fail "main window has no 32 x 32 _NET_WM_ICON: '$icon'"

# 1: the Delete question; N answers No.
wait_new_window "User Manager" || fail "no box 'User Manager'"
box=$window
held_for "$box" "$main" || fail "box is not held for its owner"
geometry=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: *//p')
# The grey box background. The window is there before its first paint, which on a busy machine
# comes a little later: taken again until it shows, for up to 5 s.
for _ in $(seq 1 50); do
  shot "$box" box_question
  bg=$(convert "$work/box_question.png" -crop 1x1+2+2 -depth 8 txt:- | sed -n 's/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p')
  [ "$bg" = "#C0C0C0" ] && break
  sleep 0.1
done
[ "$bg" = "#C0C0C0" ] || fail "box background is $bg"
press "$box" n
[ "$(wait_answer 'box 1')" = "box 1 7" ] || fail "N did not answer No"

# 2: the Create question; Y answers Yes.
wait_new_window "User Manager" || fail "no second box 'User Manager'"
box=$window
press "$box" y
[ "$(wait_answer 'box 2')" = "box 2 6" ] || fail "Y did not answer Yes"

# 3: an OK box, answered by a click on its one button (centred, 24 above the bottom edge).
wait_new_window "User Search" || fail "no box 'User Search'"
box=$window
read -r w h < <(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: *\([0-9]*\)x\([0-9]*\)/\1 \2/p')
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool mousemove --sync --window "$box" $((w / 2)) $((h - 24))
sleep 0.3
xdotool click 1
[ "$(wait_answer 'box 3')" = "box 3 1" ] || fail "the click on OK did not answer OK"

# 4: OK and Cancel; Tab moves to Cancel and Enter presses it.
wait_new_window "Record Editor" || fail "no box 'Record Editor'"
box=$window
press "$box" Tab Return
[ "$(wait_answer 'box 4')" = "box 4 2" ] || fail "Tab, Enter did not press Cancel"

# The input dialog: its initial text is selected, so typing replaces it; Enter is OK.
wait_new_window "User Finder" || fail "no input dialog 'User Finder'"
dlg=$window
held_for "$dlg" "$main" || fail "dialog is not held for its owner"
shot "$dlg" input_dialog
press "$dlg" s m i t h Return
[ "$(wait_answer 'input')" = "input 1 smith" ] || fail "typing and Enter did not give 'smith'"
# The keyboard went back to the owner, even with no window manager to hand it back: Q, typed
# wherever the focus now is, ends the probe.
sleep 0.3
xdotool key q

wait_end 20 || fail "the probe did not end"
[ "$code" -eq 0 ] || fail "exit code $code"
echo "PASS: boxes answered No, Yes, OK (click), Cancel (Tab, Enter); input 'smith'; icon set; box $geometry"
