#!/usr/bin/env bash
# The User Manager on a real X server (Xvfb), driven with xdotool as an operator drives it: a click
# selects a row, Delete and Create answered No leave QV_USER.DAT byte-identical and answered Yes
# change it as `qvuser list` then shows, Find through the "User Finder" dialog by keyboard moves
# the selection, a second start shows the single-instance box, and Exit ends the program with 0.
#   qv_user_e2e_test.sh QV_USER QVUSER
set -euo pipefail

prog=$1
qvuser=$2
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/xsession.sh"
xs_begin qv_user_e2e

# A fixture host: the program, its palette and configuration, five accounts.
host=$work/host
mkdir -p "$host"/{index,launch}
write_host_config "$host" "INDEXDIR=$host/index/" "QVLAUNCHDIR=$host/launch/"
write_palette "$host/Pal.dat"
cp "$prog" "$host/qv_user"
q() { "$qvuser" "CFG=$host/" "$@"; }
for _ in 1 2 3 4; do q create 1; done
names=("Ann Archer" "Bob Baker" "Carl Smith" "Dora Dale" "Eve Smithers")
for i in 1 2 3 4 5; do q set "$i" "U_NAME=${names[$((i - 1))]}" >/dev/null; done
dat=$host/index/QV_USER.DAT
listed() { q list | cut -f 1,2 | tr '\t' ':' | paste -sd ' '; }
expect_list() {  # waits for the program to have written it
  local got
  for _ in $(seq 1 50); do got=$(listed); [ "$got" = "$1" ] && return 0; sleep 0.2; done
  fail "$2: qvuser list shows '$got', expected '$1'"
}
expect_list "1:Ann Archer 2:Bob Baker 3:Carl Smith 4:Dora Dale 5:Eve Smithers" "fixture"

export QV_LOCK_DIR=$work/locks
mkdir -p "$QV_LOCK_DIR"
# A display named but not there: said, and the program ends rather than running unseen.
set +e
# (SDL's D-Bus library keeps an allocation then, as under run_without_leak_checks.)
DISPLAY=:64999 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" timeout 20 \
  env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$host/qv_user" "CFG=$host/" >/dev/null 2>"$work/stderr.txt"
code=$?
set -e
[ "$code" -eq 1 ] || fail "with a display that cannot be opened: exit code $code, expected 1"
grep -q "^qv_user: no display: DISPLAY=:64999 cannot be opened" "$work/stderr.txt" || fail "no word of the display"

# 800 pixels wide: list rows 17 pixels apart.
xs_start_xvfb 800x600

# A held lock is waited for four seconds, not ten.
QV_DB_LOCK_WAIT_MS=4000 run_without_leak_checks "$host/qv_user" "CFG=$host/" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!
# Clicks at client coordinates of the main window.
click_main() { click "$main" "$1" "$2"; }
answer() {  # the next "User Manager" box, answered with key $1
  local box
  box=$(wait_window "User Manager") || fail "no 'User Manager' box (windows: $(for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do printf "%s;" "$(xdotool getwindowname "$w")"; done))"
  press "$box" "$1"
  gone "User Manager" || fail "window 'User Manager' stayed"
  sleep 0.3
}

main=$(wait_window "Quorval User Manager v1.00a") || fail "no main window"
geometry=$(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: *//p')
[ "$geometry" = "633x454" ] || fail "client area is $geometry, expected 633x454"

# List rows start inside the list's border at (9, 24); row 2 is record 2.
sleep 0.5
# Another program's change shows on screen within a second, without any input to the window.
row_sum() { import -window "$main" -crop "600x17+9+$((24 + 17 * ($1 - 1)))" +repage rgb:- 2>/dev/null | md5sum; }
changes_on_screen() {  # row $1 differs from $2 within 1.5 s
  for _ in $(seq 1 15); do [ "$(row_sum "$1")" != "$2" ] && return 0; sleep 0.1; done
  return 1
}
shown=$(row_sum 2)
q set 2 U_CITY=Elsewhere >/dev/null || fail "qvuser set failed"
changes_on_screen 2 "$shown" || fail "row 2 did not show the city set by another program"
click_main 100 $((24 + 17 + 8))
before=$(md5sum <"$dat")
press "$main" Delete
answer n
[ "$(md5sum <"$dat")" = "$before" ] || fail "Delete answered No changed QV_USER.DAT"
press "$main" Delete
answer y
expect_list "1:Ann Archer 2:Carl Smith 3:Dora Dale 4:Eve Smithers" "Delete of the clicked row 2"

# In the Find dialog the default button's frame follows the focus: on OK while the text has it,
# on Cancel once Tab has moved there (the black inner line at the button's left edge).
pixel() { import -window "$1" -crop "1x1+$2+$3" +repage txt:- 2>/dev/null | tail -n 1 | grep -o '#[0-9A-F]\{6\}' | head -n 1; }
press "$main" ctrl+f
dlg=$(wait_window "User Finder") || fail "no 'User Finder' dialog"
sleep 0.3
[ "$(pixel "$dlg" 129 79)|$(pixel "$dlg" 219 79)" = "#000000|#FFFFFF" ] || fail "frame with the text focused: OK|Cancel $(pixel "$dlg" 129 79)|$(pixel "$dlg" 219 79)"
press "$dlg" Tab Tab
sleep 0.3
[ "$(pixel "$dlg" 129 79)|$(pixel "$dlg" 219 79)" = "#FFFFFF|#000000" ] || fail "frame with Cancel focused: OK|Cancel $(pixel "$dlg" 129 79)|$(pixel "$dlg" 219 79)"
press "$dlg" Escape
gone "User Finder" || fail "Escape did not close the Find dialog"

# Find by keyboard: from the selection (record 2, Carl Smith) on, the next "smith" is record 4.
press "$main" ctrl+f
dlg=$(wait_window "User Finder") || fail "no 'User Finder' dialog"
press "$dlg" s m i t h Return
gone "User Finder" || fail "window 'User Finder' stayed"
sleep 0.3
press "$main" Delete
answer y
expect_list "1:Ann Archer 2:Carl Smith 3:Dora Dale" "Delete after Find"

# The Create button: No leaves the file alone; Yes puts a blank account at the selection (record 3).
before=$(md5sum <"$dat")
click_main 265 433
answer n
[ "$(md5sum <"$dat")" = "$before" ] || fail "Create answered No changed QV_USER.DAT"
sleep 1.2  # the button's busy pointer holds the mouse for a second
click_main 265 433
answer y
expect_list "1:Ann Archer 2:Carl Smith 3: 4:Dora Dale" "Create at record 3"

# Asked about one account while another program removes a different one: Yes removes nothing,
# a box says so, and the list shows the file as it now is.
sleep 1.2
click_main 100 $((24 + 17 + 8))  # row 2, Carl Smith
press "$main" Delete
box=$(wait_window "User Manager") || fail "no question for Delete"
q remove 1 >/dev/null || fail "qvuser remove 1 failed"
expect_list "1:Carl Smith 2: 3:Dora Dale" "qvuser remove 1 while asked"
seen_windows=" $box "
press "$box" y
wait_new_window "User Manager" || fail "no box after Yes"
if [ -n "${SHOTS:-}" ]; then sleep 0.5; import -window root "$SHOTS/changed-meanwhile.png"; fi
answer Return  # the accounts changed meanwhile
expect_list "1:Carl Smith 2: 3:Dora Dale" "Yes after the accounts changed"

# A removal by another program (a replaced file) changes the list by itself too.
shown=$(row_sum 1)
q remove 1 >/dev/null || fail "qvuser remove 1 failed"
changes_on_screen 1 "$shown" || fail "the list did not follow qvuser remove 1"

# Another program holds the database: Yes changes nothing, and says so.
flock -o "$host/index/QV_USER.LCK" sleep 30 &
holder=$!
sleep 0.3
before=$(md5sum <"$dat")
window_sum() { import -window "$main" rgb:- 2>/dev/null | md5sum; }
settled() {  # the window's picture, once two looks 0.3 s apart agree
  local a b
  a=$(window_sum)
  for _ in $(seq 1 20); do sleep 0.3; b=$(window_sum); [ "$a" = "$b" ] && break; a=$b; done
  echo "$b"
}
shown_before=$(settled)
press "$main" Delete
box=$(wait_window "User Manager") || fail "no question for Delete"
seen_windows=" $box "
press "$box" y
gone "User Manager" || fail "the question stayed"
# While the lock is waited for (4 s), the window shows the list again where the question was.
repainted=""
for _ in $(seq 1 25); do
  sleep 0.1
  [ -z "$(xdotool search --onlyvisible --name "^User Manager$" 2>/dev/null)" ] || break  # the wait is over
  [ "$(window_sum)" = "$shown_before" ] && { repainted=1; break; }
done
if [ -n "${SHOTS:-}" ]; then import -window root "$SHOTS/waiting.png"; fi
[ -n "$repainted" ] || fail "the window was not repainted while the lock was waited for"
wait_new_window "User Manager" || fail "no box after Yes with the lock held"
if [ -n "${SHOTS:-}" ]; then sleep 0.5; import -window root "$SHOTS/busy.png"; fi
answer Return  # the user database is busy
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true
[ "$(md5sum <"$dat")" = "$before" ] || fail "Delete changed QV_USER.DAT while another program held the lock"

# A second copy shows the single-instance box and ends.
run_without_leak_checks "$host/qv_user" "CFG=$host/" >"$work/second.out" 2>"$work/second.err" &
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
click_main 550 433
wait_end 20 || fail "Exit did not end the program"
[ "$code" -eq 0 ] || fail "exit code $code"
echo "PASS: click, Delete No/Yes, Find by keyboard, Create No/Yes, Yes after a change meanwhile and with the lock held changes nothing, single-instance box, Exit 0"
