#!/usr/bin/env bash
# The demo host as the build assembled it compiles completely, in a copy of its own.
set -euo pipefail
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$host"/. "$work"/
rm -rf "$work/COMPILED"
"$work/sysbuild" --headless >"$work/status.txt" 2>"$work/errors.txt"
[ ! -s "$work/errors.txt" ] || { cat "$work/errors.txt"; exit 1; }
[ "$(tail -n 1 "$work/status.txt")" = Complete ] || { cat "$work/status.txt"; exit 1; }
# Every folder of the tree is reached, the one that lists the root included (and the cycle ends).
expected=$'ROOT\r\nNEWS\r\nCLUBS\r\nFILES\r\nNEWS\r\nCLUBS\r\nABOUT\r\nSYSOP\r'
[ "$(cat "$work/TREE.DAT")" = "$expected" ] || { echo "unexpected TREE.DAT:"; cat -A "$work/TREE.DAT"; exit 1; }
for f in MENUIDX.RES RESLIST.DAT LOGO.BMP A0000001.ICO; do
  [ -s "$work/COMPILED/$f" ] || { echo "missing COMPILED/$f"; exit 1; }
done
grep -q 'Private Mail Box' "$work/DATA/MSGLIST.DAT"
grep -q 'New Files' "$work/DATA/FILELIST.DAT"
echo "demo host compiled: $(ls "$work/COMPILED" | wc -l) files"
