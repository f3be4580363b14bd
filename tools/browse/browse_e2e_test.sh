#!/usr/bin/env bash
# qvuser browse as an operator drives it: in a private tmux server at 80x24, keys sent, the screen
# read back, and every change checked with qvuser's own commands.
set -euo pipefail
QVUSER=$(realpath "$1")
work=$(mktemp -d)
sock="qvb$$-0"
T() { tmux -L "$sock" "$@"; }
# A server of its own for every session: one that is still going away refuses a new session.
fresh() {
  T kill-server 2>/dev/null || true
  sock="qvb$$-$((${sock##*-} + 1))"
}
cleanup() {
  T kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export QV_DB_LOCK_WAIT_MS=2000
fails=0
fail() {
  echo "FAIL: $*"
  echo "--- screen:"
  T capture-pane -p -t b 2>/dev/null || true
  fails=$((fails + 1))
}
screen() { T capture-pane -p -t b; }
# Waits until the screen shows TEXT (a fixed string), at most 5 s.
wait_for() {
  for _ in $(seq 100); do
    if screen | grep -qF -- "$1"; then return 0; fi
    sleep 0.05
  done
  return 1
}
expect() { wait_for "$1" || fail "${2:-screen does not show: $1}"; }
keys() { T send-keys -t b "$@"; }
list() { "$QVUSER" --dir "$db" list; }

db=$work/db
mkdir "$db"
# Ten named accounts; Init leaves one blank account at the end.
for i in $(seq 1 10); do
  "$QVUSER" --dir "$db" create "$i" >/dev/null
  "$QVUSER" --dir "$db" set "$i" "U_NAME=member $i" "U_CITY=town $i" "U_ACCESS=$((i * 10))" "U_HANDLE=nick$i" \
    "U_PASS=pw$i" >/dev/null
done
"$QVUSER" --dir "$db" set 7 "U_NAME=ada lovelace" "U_HANDLE=countess" >/dev/null

start() {
  fresh
  T new-session -d -s b -x 80 -y 24 "env $* $QVUSER --dir $db browse; echo EXITED \$?; sleep 60"
  T set-option -t b remain-on-exit on >/dev/null
}

# --- the list, as list shows it
start
expect "11 accounts"
expect "q:quit"
first=$(list | head -1 | cut -f2)
screen | grep -qE "^ +1 +$first +Town 1 +10 +Default" || fail "first line is not record 1 as list shows it"
screen | grep -qE "^ +7 +Ada Lovelace +Town 7 +70 +Default" || fail "record 7 not shown as list shows it"

# --- ? shows every key; any key returns
keys "?"
expect "Any key returns."
screen | grep -q "F2 or Ctrl+S" || fail "help does not name the save keys"
keys x
expect "q:quit"

# --- Find: any case, from the line after the selection, no wrap; n finds the next
keys / "MEMBER 1" Enter
expect "Found record 10" "find from the line after record 1 should skip it and find record 10"
keys n
expect "Search String not Found" "find must not wrap"
keys Home C-f
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace "countess" Enter
expect "Found record 7" "find by handle"

# --- Delete answered n, then y (record 7, the selection)
before=$(list)
keys d
expect "Are you sure you want to Delete this User?"
keys n
expect "Nothing was deleted."
[ "$(list)" = "$before" ] || fail "Delete answered n changed the database"
keys Delete
expect "Record 7: Ada Lovelace"
keys y
expect "deleted; a copy is in the archive"
list | grep -q "Ada Lovelace" && fail "Delete answered y left the account"
[ "$(list | wc -l)" = 10 ] || fail "Delete answered y: $(list | wc -l) accounts, not 10"

# --- Create answered n, then y (at the selection, record 7 now member 8)
before=$(list)
keys c
expect "Are you sure you want to Create a User?"
keys n
expect "Nothing was created."
[ "$(list)" = "$before" ] || fail "Create answered n changed the database"
keys Insert
expect "The new account becomes record 7"
keys y
expect "Record 7 created"
[ "$(list | sed -n 7p | cut -f2)" = "" ] || fail "Create: record 7 is not blank"
[ "$(list | sed -n 8p | cut -f2)" = "Member 8" ] || fail "Create: member 8 did not move to record 8"

# --- the archive: the deleted account comes back as the last record
keys u
expect "Ada Lovelace"
keys Enter
expect "Put archived account 1 back?"
keys y
expect "is back as record 12"
[ "$(list | sed -n 12p | cut -f2)" = "Ada Lovelace" ] || fail "undelete: record 12 is not the restored account"
"$QVUSER" --dir "$db" show 12 --show-password | grep -qx "U_PASS=pw7" || fail "undelete lost the password"

# --- the journal, newest first
keys l
expect "undelete 12 ada lovelace"
screen | sed -n 2p | grep -q undelete || fail "journal: newest line is not first"
keys Escape
expect "q:quit"

# --- an edit saved: only the changed field is written and journaled
keys Home Down Down Enter
expect "User Record #3"
screen | grep -q "U_PASS      \*\*\*\*\*\*\*\*" || fail "password not masked"
keys Down Down Down Down
keys BSpace BSpace BSpace BSpace BSpace BSpace "Lisbon" F2
expect "Record 3 saved (1 field)"
"$QVUSER" --dir "$db" show 3 | grep -qx "U_CITY=Lisbon" || fail "saved city not stored"
[ "$("$QVUSER" --dir "$db" log --record 3 | grep -c $'\tedit\t')" = 1 ] || fail "save journaled other than one field"

# --- a refused value says why on its line, and nothing is saved
keys Down Down Down Down Down
keys BSpace BSpace BSpace "99/99/2000" C-s
expect "<- not a date"
expect "Nothing was saved: U_BIRTH: not a date"
"$QVUSER" --dir "$db" show 3 | grep -qx "U_BIRTH=n/a" || fail "refused date was stored"

# --- an edit left: Escape asks, y leaves, nothing stored
keys Escape
expect "Leave record 3 without saving?"
keys y
expect "Left record 3 unsaved."
"$QVUSER" --dir "$db" show 3 | grep -qx "U_BIRTH=n/a" || fail "a left edit was stored"

# --- changes by another program show within the poll
"$QVUSER" --dir "$db" set 2 "U_NAME=grace hopper" >/dev/null
expect "Grace Hopper" "an outside change did not show"

# --- the lost-update guard: a record changed meanwhile is shown and the operator asked
keys Home Enter
expect "User Record #1"
keys Down Down Down Down BSpace BSpace BSpace BSpace BSpace BSpace "Porto"
"$QVUSER" --dir "$db" set 1 "U_NOTE=changed elsewhere" >/dev/null
keys F2
expect "was changed by another program meanwhile"
expect "U_NOTE now changed elsewhere"
keys y
expect "Record 1 saved (1 field)"
"$QVUSER" --dir "$db" show 1 | grep -qx "U_CITY=Porto" || fail "guarded save lost the operator's field"
"$QVUSER" --dir "$db" show 1 | grep -qx "U_NOTE=changed elsewhere" || fail "guarded save lost the other program's field"
keys Escape
expect "q:quit"

# --- where: only matching accounts; empty clears
keys w "U_ACCESS>=90" Enter
expect "where U_ACCESS>=90"
screen | grep -qE "^ +10 +Member 10" || fail "where: member 10 not listed"
screen | grep -qE "^ +1 +" && fail "where: record 1 listed although its access is 10"
keys w
for _ in $(seq 12); do keys BSpace; done
keys Enter
expect "All accounts listed"

# --- a resize redraws at the new size
T resize-window -t b -x 100 -y 30
expect "q:quit"
for _ in $(seq 50); do [ "$(screen | wc -l)" -ge 30 ] && break; sleep 0.05; done
[ "$(screen | sed -n 30p | grep -c "q:quit")" = 1 ] || fail "after the resize the keys are not on row 30"
[ "$(screen | head -1 | wc -c)" -gt 90 ] || fail "after the resize the title does not reach across 100 columns"

# --- another program holds the lock: the operator is told of the wait, and nothing changes
before=$(list)
# -o: flock itself holds the lock, so that ending it ends the hold.
flock -o "$db/QV_USER.LCK" sleep 30 &
holder=$!
sleep 0.2
keys Home d y
expect "Waiting for the database"
expect "Nothing was deleted: the user database is busy"
[ "$(list)" = "$before" ] || fail "a delete went through another program's lock"
for child in $(pgrep -P "$holder"); do kill "$child" 2>/dev/null || true; done
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true

# --- q quits with status 0 and the screen given back
keys q
expect "EXITED 0"

# --- NO_COLOR: attributes only, no colour
start NO_COLOR=1
expect "q:quit"
T capture-pane -p -e -t b | grep -qE $'\e\\[[0-9;]*(3[0-7]|4[0-7])m' && fail "NO_COLOR: colours were drawn"
start TERM=xterm-256color
expect "q:quit"
T capture-pane -p -e -t b | grep -qE $'\e\\[[0-9;]*(3[0-7]|4[0-7])m' || fail "colour terminal drew no colour"

# --- killed: the terminal is given back and the lock released (SIGTERM, then SIGHUP)
for sig in TERM HUP; do
  fresh
  T new-session -d -s b -x 80 -y 24 "bash --norc"
  T set-option -t b remain-on-exit on >/dev/null
  keys "stty -g > $work/stty.before; $QVUSER --dir $db browse; echo EXITED \$?; stty -g > $work/stty.after" Enter
  expect "q:quit"
  [ "$(T display -p -t b '#{alternate_on}')" = 1 ] || fail "browse is not on the alternate screen"
  keys Enter
  expect "User Record #"
  pid=$(pgrep -P "$(T display -p -t b '#{pane_pid}')" -x qvuser) || fail "no browse to kill"
  kill -"$sig" "$pid"
  expect "EXITED $((128 + $(kill -l "$sig")))" "SIG$sig: not the exit status of the signal"
  for _ in $(seq 50); do [ -s "$work/stty.after" ] && break; sleep 0.05; done
  cmp -s "$work/stty.before" "$work/stty.after" || fail "SIG$sig: terminal modes not restored"
  [ "$(T display -p -t b '#{alternate_on}')" = 0 ] || fail "SIG$sig: still on the alternate screen"
  flock -n "$db/QV_USER.LCK" true || fail "SIG$sig: the lock is still held"
  rm -f "$work/stty.before" "$work/stty.after"
done

# --- --help names it
"$QVUSER" --help | grep -q "^  browse " || fail "--help does not name browse"

# --- not a terminal: a plain refusal
if "$QVUSER" --dir "$db" browse </dev/null >"$work/out" 2>"$work/err"; then fail "browse without a terminal succeeded"; fi
grep -q "browse needs a terminal" "$work/err" || fail "browse without a terminal: $(cat "$work/err")"

if [ "$fails" -ne 0 ]; then
  echo "$fails failure(s)"
  exit 1
fi
echo "browse e2e: all passed"
