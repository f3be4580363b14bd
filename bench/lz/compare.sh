#!/usr/bin/env bash
# Times `qvlz compress` against `gzip -6` on the same 16 MiB corpus, in one run, best of several
# rounds each, and checks that qvlz's output expands back and is the plain algorithm's stream.
#   bench/lz/compare.sh BUILD_DIR [ROUNDS]
# BUILD_DIR is an optimised build in which qvlz, lzcorpus and lzcheck are built (the bench_lz
# target builds them and runs this).
set -euo pipefail

build=${1:?usage: compare.sh BUILD_DIR [ROUNDS]}
rounds=${2:-5}
qvlz=$build/tools/qvlz
lzcorpus=$build/bench/lz/lzcorpus
lzcheck=$build/bench/lz/lzcheck
for tool in "$qvlz" "$lzcorpus" "$lzcheck"; do
  [[ -x $tool ]] || { echo "compare.sh: $tool is not built" >&2; exit 2; }
done
command -v gzip >/dev/null || { echo "compare.sh: gzip not found" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_lz.XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus.bin
"$lzcorpus" "$corpus"

now() { date +%s.%N; }
best() {  # best wall time in seconds of "$@" over the rounds
  local t0 t1 b=
  for ((k = 0; k < rounds; ++k)); do
    t0=$(now)
    "$@"
    t1=$(now)
    b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN { d = z - a; if (b == "" || d < b) b = d; print b }')
  done
  echo "$b"
}
run_qvlz() { "$qvlz" compress "$corpus" "$work/corpus.lz"; }
run_gzip() { gzip -6 -c <"$corpus" >"$work/corpus.gz"; }

# Warm the page cache for both before timing.
cat "$corpus" >/dev/null
t_qvlz=$(best run_qvlz)
t_gzip=$(best run_gzip)

"$qvlz" expand "$work/corpus.lz" "$work/back.bin"
cmp -s "$corpus" "$work/back.bin" || { echo "compare.sh: qvlz expand does not give the corpus back" >&2; exit 1; }
"$lzcheck" "$corpus" "$work/corpus.lz" || { echo "compare.sh: qvlz output is not the plain algorithm's" >&2; exit 1; }

size_in=$(stat -c %s "$corpus")
size_lz=$(stat -c %s "$work/corpus.lz")
size_gz=$(stat -c %s "$work/corpus.gz")
sum=$(md5sum "$corpus" | cut -d' ' -f1)
awk -v sum="$sum" -v n="$size_in" -v l="$size_lz" -v g="$size_gz" -v tl="$t_qvlz" -v tg="$t_gzip" -v r="$rounds" 'BEGIN {
  printf "corpus          %d bytes, md5 %s\n", n, sum
  printf "qvlz compress   %d bytes (%.1f%%), %.3f s (best of %d)\n", l, 100 * l / n, tl, r
  printf "gzip -6         %d bytes (%.1f%%), %.3f s (best of %d)\n", g, 100 * g / n, tg, r
  printf "time ratio      %.2f (qvlz / gzip; below 1 is faster)\n", tl / tg
  printf "size ratio      %.2f (qvlz / gzip)\n", l / g
}'
