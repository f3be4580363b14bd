#!/usr/bin/env bash
# The record editor on a real X server (Xvfb), driven by xdotool as an operator would: a
# double-click opens an account, a text field changes on each tab by keyboard, another profile
# is picked with the mouse, OK writes exactly those changes; Cancel and Escape write nothing; a
# change made by qvuser while the editor is open is not overwritten without asking; the keyboard
# is in the shown tab and follows Ctrl+Tab; owned windows stay on top; uncovered rows are read
# again; the first click on a new editor reaches it.
#   recordeditor_e2e_test.sh HOSTDIR
# HOSTDIR is the demo host as the build assembled it (with qv_user and qvuser in it); the test
# works on a copy.
set -euo pipefail

src=$1
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/xsession.sh"
xs_begin recordeditor_e2e
# The screen as it was, once the main window is up.
fail_hook() {
  [ -n "${wid:-}" ] && import -window root "$work/fail.png" 2>/dev/null && echo "  screen: $work/fail.png" >&2 && KEEP_WORK=1
}

host=$work/host
cp -r "$src"/. "$host"/
[ -x "$host/qv_user" ] && [ -x "$host/qvuser" ] || fail "no qv_user or qvuser in $src"
data=$host/DATA
export QV_LOCK_DIR=$work/locks
mkdir -p "$QV_LOCK_DIR"
show() { "$host/qvuser" --dir "$data" show "$1" --show-password; }
field() { show "$1" | sed -n "s/^$2=//p"; }

# A private X server of 800 x 600, so that the list's rows are 17 pixels high.
xs_start_xvfb 800x600

run_without_leak_checks "$host/qv_user" "CFG=$host/" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!

# A text button's click holds the pointer for a second (the busy pointer), which is waited out.
button() { click "$@"; sleep 1; }
# Replaces the text of the box at client coordinates ($2, $3) by typing.
retype() {
  click "$1" "$2" "$3"
  xdotool key --window "$1" End shift+Home BackSpace
  xdotool type --window "$1" --delay 20 "$4"
  sleep 0.2
}
answer() { press "$1" "$2"; sleep 0.5; }  # a message box, by key $2
# The list's row of record $1 (rows of 17 pixels from y 24 of the main window's client area).
open_record() {
  xdotool mousemove --window "$wid" 100 $((24 + ($1 - 1) * 17 + 8)) click --repeat 2 --delay 80 1
}

# The editor of record $1, once it is up and has had a first click (on the strip beside its tabs,
# where a click does nothing), so that the next one is not taken for bringing it forward. Loading
# the forms' picture holds the pointer for up to a second (the busy pointer): that is waited out.
editor() {
  local w
  w=$(wait_window "User Record #$1") || return 1
  sleep 1.2
  click "$w" 400 12
  echo "$w"
}

wid=$(wait_window "Quorval User Manager v1.00a" 30) || fail "no main window"
sleep 0.5

# Client coordinates in the editor: tabs at 40, 120, 200 (y 12); forms from (8, 31); OK and
# Cancel at (53, 325) and (148, 325).
TAB1="40 12"; TAB2="120 12"; TAB3="200 12"
OK="53 325"; CANCEL="148 325"

# --- OK writes exactly the changes made ---
show 2 >"$work/before2.txt"
cp "$data/QV_USER.DAT" "$work/before.dat"
open_record 2
ed=$(editor 2) || fail "no editor after a double-click on record 2"
open_record 2  # a second double-click opens nothing more
sleep 0.5
[ "$(xdotool search --onlyvisible --name '^User Record #' | wc -l)" -eq 1 ] || fail "a second editor opened"
click "$ed" $TAB1
retype "$ed" $((8 + 200)) $((31 + 92 + 10)) "12 Mill Lane"        # Account: Street
click "$ed" $TAB2
retype "$ed" $((8 + 200)) $((31 + 56 + 10)) "ABZ"                 # Access: Tags
click "$ed" $((8 + 319 + 9)) $((31 + 90 + 9))                     # Access: profile STAFF
click "$ed" $TAB3
retype "$ed" $((8 + 160)) $((31 + 32 + 10)) "42"                  # Stats: Calls
button "$ed" $OK
gone "User Record #2" || fail "the editor stayed open after OK"
show 2 >"$work/after2.txt"
sed -e 's/^U_STREET=.*/U_STREET=12 Mill Lane/' -e 's/^U_TAGS=.*/U_TAGS=ABZ/' -e 's/^U_PROFILE=.*/U_PROFILE=STAFF/' \
  -e 's/^U_CALLS=.*/U_CALLS=42/' "$work/before2.txt" >"$work/want2.txt"
diff "$work/want2.txt" "$work/after2.txt" >&2 || fail "record 2 did not change exactly as edited"
# Every other record is byte-identical.
cmp <(head -c 1096 "$work/before.dat") <(head -c 1096 "$data/QV_USER.DAT") || fail "records 0 and 1 changed"
cmp <(tail -c +1645 "$work/before.dat") <(tail -c +1645 "$data/QV_USER.DAT") || fail "records after 2 changed"
"$host/qvuser" --dir "$data" check >/dev/null || fail "the index does not match after OK"

# --- Cancel and Escape write nothing ---
cp "$data/QV_USER.DAT" "$work/before.dat"
open_record 3
ed=$(editor 3) || fail "no editor on record 3"
click "$ed" $TAB1
retype "$ed" $((8 + 200)) $((31 + 120 + 10)) "Elsewhere"          # City
press "$ed" Escape                                                 # Escape is Cancel
gone "User Record #3" || fail "Escape did not close the editor"
cmp -s "$work/before.dat" "$data/QV_USER.DAT" || fail "Escape wrote the record"
open_record 3
ed=$(editor 3) || fail "no editor on record 3 after Escape"
click "$ed" $TAB1
retype "$ed" $((8 + 200)) $((31 + 120 + 10)) "Elsewhere"          # City
button "$ed" $CANCEL
gone "User Record #3" || fail "the editor stayed open after Cancel"
cmp -s "$work/before.dat" "$data/QV_USER.DAT" || fail "Cancel wrote the record"
# Opened again, the form shows the stored city, not the cancelled one.
open_record 3
ed=$(editor 3) || fail "no editor on record 3 the second time"
button "$ed" $OK
gone "User Record #3" || fail "the editor stayed open after OK"
[ "$(field 3 U_CITY)" = "Fernwood" ] || fail "the cancelled city came back"

# --- A change made by qvuser meanwhile is not overwritten without asking ---
open_record 4
ed=$(editor 4) || fail "no editor on record 4"
"$host/qvuser" --dir "$data" set 4 U_NOTE="changed by qvuser" >/dev/null || fail "qvuser set failed"
click "$ed" $TAB1
retype "$ed" $((8 + 200)) $((31 + 92 + 10)) "1 Quay Road"         # Street
button "$ed" $OK
if box=$(wait_window "Record changed" 10); then
  answer "$box" n
else
  # No box window on this display (the presenter could not show one): it says so on stderr and
  # takes the safe answer, No.
  grep -q '^Record changed: Another program has changed record #4' "$work/stderr.txt" \
    || fail "no question before overwriting"
  box=""
fi
wait_window "User Record #4" 2 >/dev/null || fail "answering No closed the editor"
[ "$(field 4 U_NOTE)" = "changed by qvuser" ] || fail "the other program's change was overwritten after No"
[ "$(field 4 U_STREET)" = "" ] || fail "the editor's street was written after No"
if [ -n "$box" ]; then
  button "$ed" $OK
  box=$(wait_window "Record changed" 10) || fail "no question on the second OK"
  answer "$box" y
  gone "User Record #4" || fail "the editor stayed open after Yes"
  [ "$(field 4 U_STREET)|$(field 4 U_NOTE)" = "1 Quay Road|" ] || fail "Yes did not write the editor's values"
  answered="No, then Yes"
else
  button "$ed" $CANCEL
  gone "User Record #4" || fail "the editor stayed open after Cancel"
  answered="No (no box window on this display, so Yes was not tried)"
fi

# --- Ok without a change leaves the record as it was, byte for byte ---
# The form shows the note with {C} expanded (to nothing) and the name capitalised.
"$host/qvuser" --dir "$data" set 5 "U_NOTE=a, b, {c}" "U_NAME=esme tarrant" >/dev/null || fail "qvuser set failed"
cp "$data/QV_USER.DAT" "$work/before.dat"
open_record 5
ed=$(editor 5) || fail "no editor on record 5"
button "$ed" $OK
gone "User Record #5" || fail "the editor stayed open after OK"
cmp -s "$work/before.dat" "$data/QV_USER.DAT" || fail "open and Ok changed the record: $(show 5 | grep -E '^U_(NOTE|NAME)=' | paste -sd ' ')"

# --- Uncovering the list paints it again from the file ---
# Record 3's row is under the editor while qvuser changes its city in place; once the editor is
# gone the row shows the new city, not the picture from before.
row3() { import -window "$wid" -crop "600x17+9+$((24 + 2 * 17))" +repage "rgb:$1"; }
click "$wid" 100 $((24 + 0 * 17 + 8))                               # select record 1
sleep 0.3
row3 "$work/row3.before"
open_record 2
ed=$(editor 2) || fail "no editor on record 2 (uncovering)"
"$host/qvuser" --dir "$data" set 3 U_CITY=Newtown >/dev/null || fail "qvuser set failed"
button "$ed" $CANCEL
gone "User Record #2" || fail "the editor stayed open after Cancel (uncovering)"
sleep 0.5
row3 "$work/row3.after"
! cmp -s "$work/row3.before" "$work/row3.after" || fail "the uncovered row still shows the old city"

# --- The editor and its boxes stay above the main window ---
# The editor is the main window's (transient-for); a click on the list beside it leaves it on
# top, so that its Ok is still where the operator sees it.
open_record 2
ed=$(editor 2) || fail "no editor on record 2 (stacking)"
owner=$(xprop -id "$ed" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
[ "$owner" = "$(printf '0x%x' "$wid")" ] || fail "the editor's transient-for is '$owner', not the main window"
click "$wid" 600 $((24 + 0 * 17 + 8))                               # the list, right of the editor
sleep 0.3
click "$ed" $TAB1
retype "$ed" $((8 + 200)) $((31 + 92 + 10)) "3 Top Street"        # Street
"$host/qvuser" --dir "$data" set 2 U_NOTE=meanwhile >/dev/null || fail "qvuser set failed"
button "$ed" $OK
box=$(wait_window "Record changed" 10) || fail "no question for the changed record (stacking)"
click "$wid" 600 $((24 + 0 * 17 + 8))                               # the list again
sleep 0.3
[ -n "${SHOTS:-}" ] && import -window root "$SHOTS/stacked.png"
# Yes by the mouse: the box's first button, where it is drawn.
geo=$(xdotool getwindowgeometry "$box" | sed -n 's/.*Geometry: *//p')
click "$box" $((${geo%x*} / 2 - 42)) $((${geo#*x} - 20))
gone "User Record #2" || fail "a click on the box's Yes and the editor did not close: buried?"
[ "$(field 2 U_STREET)" = "3 Top Street" ] || fail "Yes did not write the editor's street"

# --- The keyboard is in the shown tab's first control ---
# Enter opens the editor; what is typed goes into the Account form's name, then, after Tab, its
# handle; the hidden tabs take nothing.
show 5 >"$work/before5.txt"
click "$wid" 100 $((24 + 4 * 17 + 8))
press "$wid" Return
ed=$(wait_window "User Record #5") || fail "Enter opened no editor"
sleep 1.2
press "$ed" Q Tab Q
if [ -n "${SHOTS:-}" ]; then import -window root "$SHOTS/typed.png"; fi
# A click on a tab puts the keyboard into that tab's first control (Stats: calls); so do
# Ctrl+Shift+Tab (back to Access: access level) and Ctrl+Page Up (back to Account: name), and
# Ctrl+Enter is Ok.
click "$ed" $TAB3
xdotool key --window "$ed" 7
sleep 0.2
xdotool key --window "$ed" --delay 50 ctrl+shift+Tab 5 5 ctrl+Prior R
sleep 0.2
press "$ed" ctrl+Return
gone "User Record #5" || fail "the editor stayed open after OK (keyboard)"
show 5 >"$work/after5.txt"
sed -e 's/^U_NAME=.*/U_NAME=R/' -e 's/^U_HANDLE=.*/U_HANDLE=Q/' -e 's/^U_CALLS=.*/U_CALLS=7/' \
  -e 's/^U_ACCESS=.*/U_ACCESS=55/' "$work/before5.txt" >"$work/want5.txt"
diff "$work/want5.txt" "$work/after5.txt" >&2 || fail "typing did not go into the shown form's first fields"

# --- The clipboard in the text boxes; the password box copies nothing ---
# Name to Note by Ctrl+A, Ctrl+C, Ctrl+V; then Ctrl+A, Ctrl+C in the password box, and Shift+Insert
# into Street still pastes the name.
open_record 4
ed=$(editor 4) || fail "no editor on record 4 (clipboard)"
name4=$(field 4 U_NAME)
click "$ed" $((8 + 200)) $((31 + 8 + 10))                           # Name
xdotool key --delay 50 ctrl+a ctrl+c
click "$ed" $((8 + 200)) $((31 + 232 + 10))                         # Note
xdotool key --delay 50 ctrl+a ctrl+v
click "$ed" $((8 + 150)) $((31 + 64 + 10))                          # Password
xdotool key --delay 50 ctrl+a ctrl+c
click "$ed" $((8 + 200)) $((31 + 92 + 10))                          # Street
xdotool key --delay 50 ctrl+a shift+Insert
sleep 0.2
button "$ed" $OK
gone "User Record #4" || fail "the editor stayed open after OK (clipboard)"
[ "$(field 4 U_NOTE)|$(field 4 U_STREET)" = "$name4|$name4" ] || fail "clipboard: note '$(field 4 U_NOTE)', street '$(field 4 U_STREET)', expected '$name4' for both"

# --- A replacement while the editor asks: nothing is written, into either file ---
# The "Record changed" question is open when another program replaces the file and the main
# window is activated (which reopens the database); Yes then writes nothing and says why.
open_record 3
ed=$(editor 3) || fail "no editor on record 3 (replacement)"
click "$ed" $TAB1
retype "$ed" $((8 + 200)) $((31 + 92 + 10)) "9 Lost Street"       # Street
"$host/qvuser" --dir "$data" set 3 U_NOTE=x >/dev/null || fail "qvuser set failed"
button "$ed" $OK
box=$(wait_window "Record changed" 10) || fail "no question for the changed record"
ln "$data/QV_USER.DAT" "$work/replaced.dat"
cp "$data/QV_USER.DAT" "$work/replaced.copy"
"$host/qvuser" --dir "$data" create 1 >/dev/null || fail "qvuser create failed"
click "$wid" 100 $((24 + 8 * 17 + 8))                               # the main list, below the editor
sleep 0.5
answer "$box" y
box=$(wait_window "Record not written" 10) || fail "no word that nothing was written"
answer "$box" Return
alive || fail "qv_user ended after Yes on a replaced file"
cmp -s "$work/replaced.dat" "$work/replaced.copy" || fail "the editor wrote into the replaced file"
[ "$(field 4 U_NOTE)|$(field 4 U_STREET)" = "x|" ] || fail "the editor wrote into the new file"
wait_window "User Record #3" 2 >/dev/null || fail "the editor closed although nothing was written"
button "$ed" $CANCEL
gone "User Record #3" || fail "the editor stayed open after Cancel"

alive || fail "qv_user ended"

# --- The first click on the first editor after start-up goes to it ---
# Loading the form's picture asks for the busy pointer, which holds the mouse for the main
# window; a click on the editor's Ok right away must still reach the editor.
for round in 1 2 3; do
  sleep 1.2
  click "$wid" 550 433                                               # Exit
  wait_end 20 || fail "Exit did not end the program (round $round)"
  run_without_leak_checks "$host/qv_user" "CFG=$host/" >"$work/stdout.txt" 2>"$work/stderr.txt" &
  pid=$!
  wid=$(wait_window "Quorval User Manager v1.00a" 30) || fail "no main window (round $round)"
  press "$wid" Return
  ed=$(wait_window "User Record #1" 10) || fail "Enter opened no editor (round $round)"
  xdotool mousemove --sync --window "$ed" $OK click 1
  gone "User Record #1" 5 || fail "the first click on Ok was lost (round $round)"
done

echo "PASS: OK wrote exactly the edits; Cancel and Escape wrote nothing; an outside change was asked about: $answered; a replacement while asked wrote nothing"
