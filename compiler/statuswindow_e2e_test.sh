#!/usr/bin/env bash
# The System Compiler's window on a real X server (Xvfb): its title and size, a screenshot that
# shows the frames and "Compiling:" with the status text exactly as the offscreen rendering of the
# same window, and the program ending by itself after "Complete".
#   statuswindow_e2e_test.sh PROBE [PROGRAM [ARGS...]]
# PROBE (statuswindow_probe) renders the reference offscreen. PROGRAM (default: PROBE with
# --quit-delay=3000, so that the window stays long enough for the screenshot) is the program under
# test, run in a fixture host's program directory with ARGS and CFG=HOST; sysbuild itself shows
# "Complete" for one second, which the screenshot must then catch.
set -euo pipefail

probe=$1
shift
if [ $# -gt 0 ]; then
  prog=$1
  shift
  args=("$@")
else
  prog=$probe
  args=(--quit-delay=3000)
fi

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/xsession.sh"
xs_begin statuswin_e2e
frozen=""

# A fixture host with an empty folder tree: the run is short and ends with "Complete".
host=$work/host
mkdir -p "$host"/{prog,launch,compiled,designs,folders,bitmaps,mail,newfiles,index}
write_host_config "$host" "QVLAUNCHDIR=$host/launch/" "CompiledDir=$host/compiled/" \
  "DesignsDir=$host/designs/" "FoldersDir=$host/folders/" "BitMapsDir=$host/bitmaps/" \
  "MailBoxDir=$host/mail/" "NewFilesDir=$host/newfiles/" "IndexDir=$host/index/"
write_palette "$host/prog/Pal.dat"
cp "$prog" "$host/prog/"
[ "$probe" -ef "$prog" ] || cp "$probe" "$host/prog/"
exe=$host/prog/$(basename "$prog")
probe_exe=$host/prog/$(basename "$probe")
# A lock directory of its own: another test's sysbuild running at the same time is no second copy.
export QV_LOCK_DIR=$work/locks
mkdir -p "$QV_LOCK_DIR"

# The reference: the same run in the offscreen presenter, snapshot after "Complete".
env -u DISPLAY -u WAYLAND_DISPLAY QV_PRESENTER=offscreen "$probe_exe" --quit-delay=0 \
  --snapshot="$work/reference.png" "CFG=$host/" >/dev/null 2>"$work/stderr.txt" \
  || fail "offscreen run failed"
[ -s "$work/reference.png" ] || fail "no offscreen reference"
rm -f "$host"/compiled/* "$host/prog/TREE.DAT"

# A private X server on a free display.
xs_start_xvfb 1024x768

# The program runs in short steps and is stopped between them, and everything is looked at while
# it is stopped: whatever it shows in a step is seen before it can go on, however slow the machine
# (sysbuild shows "Complete" for only one second).
freeze() { kill -STOP "$pid" 2>/dev/null && frozen=1 || true; }
thaw() { if [ -n "$frozen" ]; then kill -CONT "$pid" 2>/dev/null || true; fi; frozen=""; }
step() { thaw; sleep 0.05; freeze; }
deadline() { echo $(($(date +%s) + $1)); }  # together under the test's 120 s

# The program is stopped and continued below; should its process group become orphaned while it
# is stopped, the kernel sends it a hangup, which is no failure of the program's.
( trap '' HUP
  run_without_leak_checks "$exe" "${args[@]}" "CFG=$host/" >"$work/stdout.txt" 2>"$work/stderr.txt" ) &
pid=$!
freeze

title="Quorval Compiler v1.00b"
wid=""
until=$(deadline 30)
while [ "$(date +%s)" -lt "$until" ]; do
  wid=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
  [ -n "$wid" ] && break
  alive || fail "the program ended before its window appeared"
  step
done
[ -n "$wid" ] || fail "no window titled '$title' within 30 s"
[ "$(xdotool getwindowname "$wid")" = "$title" ] || fail "title is '$(xdotool getwindowname "$wid")'"

# 350 wide and caption height + 45 high, less the layer's fixed caption (20, over the top border)
# and its border (1) left, right and below.
geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: *//p')
[ "$geometry" = "348x44" ] || fail "client area is $geometry, expected 348x44"

# Until the window shows what the offscreen run showed after "Complete".
matched=""
diff=""
until=$(deadline 30)
while [ "$(date +%s)" -lt "$until" ]; do
  rm -f "$work/shot.png"
  import -window "$wid" "$work/shot.png" 2>/dev/null || true
  if [ -s "$work/shot.png" ]; then
    diff=$(compare -metric AE "$work/shot.png" "$work/reference.png" null: 2>&1 || true)
    if [ "$diff" = "0" ]; then matched=1; break; fi
  fi
  alive || break
  step
done
[ -n "$matched" ] || fail "the screenshot never matched the offscreen rendering (last difference: ${diff:-none} pixels)"

# A few pixels named, so that a failure of the reference itself shows too.
pixel() { convert "$work/shot.png" -crop "1x1+$1+$2" -depth 8 txt:- | sed -n 's/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p' | head -n 1; }
check() { local got; got=$(pixel "$1" "$2"); [ "$got" = "$3" ] || fail "pixel $1,$2 ($4) is $got, expected $3"; }
check 0 0 "#FFFFFF" "outer frame, light"
check 347 43 "#679833" "outer frame, dark: palette 103"
check 1 1 "#D52A6A" "inner frame, light: palette 213"
check 346 42 "#10EF08" "inner frame, dark: palette 16"
check 9 9 "#FFFFFF" "inset box, light"
check 338 34 "#808080" "inset box, dark"
check 5 20 "#C0C0C0" "background"
count() {  # pixels of colour $5 in the box x $1..$2, y $3..$4
  convert "$work/shot.png" -crop "$(($2 - $1 + 1))x$(($4 - $3 + 1))+$1+$3" -depth 8 txt:- | grep -ci "$5" || true
}
[ "$(count 10 96 11 27 '#000000')" -gt 20 ] || fail "no \"Compiling:\" in black left of x 97"
[ "$(count 97 337 11 27 '#000000')" -eq 0 ] || fail "black pixels right of x 96"
[ "$(count 105 337 11 27 '#000080')" -gt 10 ] || fail "no status text in colour 1 from x 105"

# The program ends by itself after "Complete".
thaw
wait_end 20 || fail "the program did not end by itself"
[ "$code" -eq 0 ] || fail "exit code $code"
[ -f "$host/compiled/MENUIDX.RES" ] || fail "the run wrote no MENUIDX.RES"
# The compiler reads its icons from ICONBASE alone and makes no icon library of its own.
made=$(find "$host" -iname 'ICONSYS.*' -o -iname 'ICONBASE.*' | head -n 3)
[ -z "$made" ] || fail "the run made icon libraries: $made"
echo "PASS: window $wid '$title' ${geometry}, screenshot matches, ended by itself"
