#!/usr/bin/env bash
# The record editor and its boxes under a window manager (openbox) on a private X server: a click
# on the main window raises it, and what it owns (the editor, the editor's question) stays above
# it, so the operator's next click on them reaches them.
#   stacking_wm_e2e_test.sh HOSTDIR
# HOSTDIR is the demo host as the build assembled it (with qv_user and qvuser in it); the test
# works on a copy.
set -euo pipefail

src=$1
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/xsession.sh"
xs_begin stacking_wm_e2e
fail_logs+=("wm=wm.log")
fail_hook() { import -window root "$work/fail.png" 2>/dev/null && echo "  screen: $work/fail.png" >&2 && KEEP_WORK=1; }

host=$work/host
cp -r "$src"/. "$host"/
data=$host/DATA
export QV_LOCK_DIR=$work/locks
mkdir -p "$QV_LOCK_DIR"
field() { "$host/qvuser" --dir "$data" show "$1" | sed -n "s/^$2=//p"; }

xs_start_xvfb 800x600
openbox >"$work/wm.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; xs_cleanup' EXIT
# The window manager is up once it has taken the root window's substructure.
for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done

run_without_leak_checks "$host/qv_user" "CFG=$host/" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!
wid=$(wait_window "Quorval User Manager v1.00a" 30) || fail "no main window"
sleep 1.5

# Client coordinates: the list's first row in the main window; Ok in the editor.
LIST="600 40"
OK="53 325"

press "$wid" Return
ed=$(wait_window "User Record #1" 10) || fail "Enter opened no editor"
sleep 1.5
owner=$(xprop -id "$ed" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
[ "$owner" = "$(printf '0x%x' "$wid")" ] || fail "the editor's transient-for is '$owner', not the main window"
click "$wid" $LIST
sleep 0.5
xdotool mousemove --sync --window "$ed" $OK click 1
gone "User Record #1" 5 || fail "after a click on the main window the editor's Ok was not reached: buried?"

# The editor's question stays above the main window too.
sleep 1.2
press "$wid" Return
ed=$(wait_window "User Record #1" 10) || fail "Enter opened no editor (question)"
sleep 1.5
"$host/qvuser" --dir "$data" set 1 U_NOTE=meanwhile >/dev/null || fail "qvuser set failed"
xdotool mousemove --sync --window "$ed" $OK click 1
box=$(wait_window "Record changed" 10) || fail "no question for the changed record"
sleep 0.5
click "$wid" $LIST
sleep 0.5
geo=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: *//p')
xdotool mousemove --sync --window "$box" $((${geo%x*} / 2 - 42)) $((${geo#*x} - 20)) click 1
gone "User Record #1" 5 || fail "after a click on the main window the question's Yes was not reached: buried?"
[ "$(field 1 U_NOTE)" = "" ] || fail "Yes did not write the editor's values"

alive || fail "qv_user ended"
echo "PASS: under a window manager the editor and its question stay above the main window"
