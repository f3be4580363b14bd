#!/usr/bin/env bash
# Times `qvdes render` of a design of 2,000 texts in fonts of 400 to 1,200 points, each drawn
# where it shows across the plate, against a baseline build in the same run:
#   bash bench/render/huge_texts.sh BUILD [BASELINE_BUILD]
# BUILD is an optimised build with qvdes built. Runs alternate between the two so that the
# machine's load weighs on both alike. Settings: QV_RENDER_RUNS (7). Prints the median and the
# spread of the wall time, and says whether both pictures are the same.
set -euo pipefail
new=${1:?usage: huge_texts.sh BUILD [BASELINE_BUILD]}/tools/qvdes
base=${2:+$2/tools/qvdes}
runs=${QV_RENDER_RUNS:-7}
for q in "$new" ${base:+"$base"}; do
  [[ -x $q ]] || { echo "huge_texts.sh: $q is not built" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_render.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The same design every time: a fixed generator, not $RANDOM.
awk 'BEGIN {
  s = 12345
  letters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz&%@#"
  print "W (0,0) (799,599)"
  for (i = 0; i < 2000; ++i) {
    s = (s * 1103515245 + 12345) % 2147483648; x = int(s / 65536) % 501
    s = (s * 1103515245 + 12345) % 2147483648; y = int(s / 65536) % 301
    s = (s * 1103515245 + 12345) % 2147483648; p = 400 + 200 * (int(s / 65536) % 5)
    s = (s * 1103515245 + 12345) % 2147483648; n = 1 + int(s / 65536) % 12
    t = ""
    for (k = 0; k < n; ++k) {
      s = (s * 1103515245 + 12345) % 2147483648
      t = t substr(letters, 1 + int(s / 65536) % length(letters), 1)
    }
    s = (s * 1103515245 + 12345) % 2147483648
    printf "C %d 7\nTF (%d,%d) (%d,%d) %d 400 0 \"Arial\" \"%s\"\n", int(s / 65536) % 16, x, y, x + 300, y + 60, p, t
  }
}' >"$work/huge.txt"
"$new" asm "$work/huge.txt" "$work/HUGE.DES"

now() { date +%s.%N; }
one() {  # seconds for one render by $1 into $2
  local t0 t1
  t0=$(now)
  "$1" render "$work/HUGE.DES" "$2" 2>/dev/null
  t1=$(now)
  awk -v a="$t0" -v z="$t1" 'BEGIN { printf "%.3f\n", z - a }'
}
stats() { sort -n | awk '{v[NR]=$1} END {printf "%.3f s [%.3f-%.3f]", v[int((NR+1)/2)], v[1], v[NR]}'; }

: >"$work/new.t"
: >"$work/base.t"
for ((k = 0; k < runs; ++k)); do
  one "$new" "$work/new.png" >>"$work/new.t"
  [[ -z $base ]] || one "$base" "$work/base.png" >>"$work/base.t"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %s\n' "build" "$(stats <"$work/new.t")"
if [[ -n $base ]]; then
  printf '%-10s %s\n' "baseline" "$(stats <"$work/base.t")"
  if cmp -s "$work/new.png" "$work/base.png"; then echo "pictures: the same"; else echo "pictures: DIFFERENT"; exit 1; fi
fi
echo "(median [min-max] of $runs renders of 2,000 texts in 400-1,200 point fonts)"
