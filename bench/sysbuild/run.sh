#!/usr/bin/env bash
# Times SYSBUILD on generated hosts (2,000 folders, 4,000 designs and 1,000 icons, then twice as
# many) against `cp -r` of the same input tree, measured in the same run. Each figure is the
# median of RUNS runs (default 5). Goals: the compile takes at most 10x the copy; the doubled
# host at most twice the time (within 10%).
#
#   bash bench/sysbuild/run.sh            (BUILD=dir to use another build directory)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/release}
runs=${RUNS:-5}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sysbuild sysbuild_bench_gen >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QV_LOCK_DIR=$work/locks

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A copy_s build_s
for scale in 1 2; do
  in=$work/in$scale
  "$build/bench/sysbuild/sysbuild_bench_gen" "$in" "$scale"
  host=$work/host$scale
  cp -r "$in" "$host"
  cp "$build/compiler/sysbuild" "$host/sysbuild"
  sync
  copies=() builds=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/copy"
    t0=$(now); cp -r "$in" "$work/copy"; t1=$(now)
    copies+=("$(calc "$t1 - $t0")")
    t0=$(now); "$host/sysbuild" --headless >"$work/status.txt"; t1=$(now)
    builds+=("$(calc "$t1 - $t0")")
    tail -n 1 "$work/status.txt" | grep -qx Complete
  done
  copy_s[$scale]=$(printf '%s\n' "${copies[@]}" | median)
  build_s[$scale]=$(printf '%s\n' "${builds[@]}" | median)
  files=$(find "$in" -type f | wc -l)
  out=$(ls "$host/COMPILED" | wc -l)
  printf 'scale %d: %d input files, %d compiled files; cp -r %.3f s, sysbuild %.3f s, ratio %.2f\n' \
    "$scale" "$files" "$out" "${copy_s[$scale]}" "${build_s[$scale]}" \
    "$(calc "${build_s[$scale]} / ${copy_s[$scale]}")"
done
ratio=$(calc "${build_s[1]} / ${copy_s[1]}")
growth=$(calc "${build_s[2]} / ${build_s[1]}")
printf 'compile / copy at scale 1: %.2f (goal <= 10)\n' "$ratio"
printf 'time at scale 2 / scale 1: %.2f (goal <= 2.2)\n' "$growth"
if [ "$(calc "$ratio <= 10 && $growth <= 2.2")" = 1 ]; then
  echo "goals met"
else
  echo "goals missed"
  exit 1
fi
