#!/usr/bin/env bash
# Times SYSBUILD on generated hosts (2,000 folders, 4,000 designs and 1,000 icons, then twice as
# many) against `cp -r` of the same input tree, measured in the same run, each round timing the
# copy and then the compiles: on every core, on one thread (QV_THREADS=1) and pinned to two cores.
# Each figure is the median of RUNS rounds (default 5), with the fastest and slowest round. Goals:
# on every core the compile takes at most 1.5x the copy, pinned to two cores at most 3x; the
# doubled host at most 2.2x the time. Every compile's outputs and status lines are compared with
# the single-threaded compile's.
#
# BASE=path/to/an/older/sysbuild also times that one on every core in the same rounds, the two
# taking turns at going first. SYNC=1 writes everything to the disk before each timed command:
# the compiled files then replaced are on the disk, as on a host compiled a while ago (on a disk
# that discards freed blocks, freeing them waits for it), and the copy starts from a clean cache.
# The copy writes into an empty directory where the compile replaces its old outputs: each round
# also times `rm -rf` of the last copy and `cp -r` again, as a second baseline that replaces too
# (shown beside the first; the goals are the first's).
#
#   bash bench/sysbuild/run.sh            (BUILD=dir to use another build directory)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/release}
runs=${RUNS:-5}
base=${BASE:-}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sysbuild sysbuild_bench_gen >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QV_LOCK_DIR=$work/locks

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { sort -g | awk '{a[NR]=$1} END {printf "%.3f-%.3f", a[1], a[NR]}'; }
settle() { if [ "${SYNC:-0}" = 1 ]; then sync; fi; }
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
# The compiled host as one listing: every output file's checksum, and the status lines.
result() { (cd "$1" && md5sum COMPILED/* DATA/*.DAT TREE.DAT) >"$2"; cat "$1/status.txt" >>"$2"; }

declare -A copy_s all_s one_s two_s base_s replace_s
for scale in 1 2; do
  in=$work/in$scale
  "$build/bench/sysbuild/sysbuild_bench_gen" "$in" "$scale"
  host=$work/host$scale
  cp -r "$in" "$host"
  cp "$build/compiler/sysbuild" "$host/sysbuild"
  if [ -n "$base" ]; then cp "$base" "$host/sysbuild_base"; fi
  sync
  QV_THREADS=1 "$host/sysbuild" --headless >"$host/status.txt"
  result "$host" "$work/expected$scale"
  copies=() alls=() ones=() twos=() bases=() replaces=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/copy"
    settle
    t0=$(now); cp -r "$in" "$work/copy"; t1=$(now)
    copies+=("$(calc "$t1 - $t0")")
    settle
    t0=$(now); rm -rf "$work/copy" && cp -r "$in" "$work/copy"; t1=$(now)
    replaces+=("$(calc "$t1 - $t0")")
    modes="all one two"
    if [ -n "$base" ]; then modes=$( ((i % 2)) && echo "base all one two" || echo "all base one two"); fi
    for mode in $modes; do
      settle
      case $mode in
        all) t0=$(now); "$host/sysbuild" --headless >"$host/status.txt"; t1=$(now) ;;
        base) t0=$(now); "$host/sysbuild_base" --headless >"$host/status.txt"; t1=$(now) ;;
        one) t0=$(now); QV_THREADS=1 "$host/sysbuild" --headless >"$host/status.txt"; t1=$(now) ;;
        two) t0=$(now); taskset -c 0,1 "$host/sysbuild" --headless >"$host/status.txt"; t1=$(now) ;;
      esac
      result "$host" "$work/got"
      cmp -s "$work/got" "$work/expected$scale" || { echo "run.sh: the $mode compile differs from one thread's" >&2; exit 1; }
      eval "${mode}s+=(\"$(calc "$t1 - $t0")\")"
    done
  done
  copy_s[$scale]=$(printf '%s\n' "${copies[@]}" | median)
  all_s[$scale]=$(printf '%s\n' "${alls[@]}" | median)
  one_s[$scale]=$(printf '%s\n' "${ones[@]}" | median)
  two_s[$scale]=$(printf '%s\n' "${twos[@]}" | median)
  files=$(find "$in" -type f | wc -l)
  out=$(ls "$host/COMPILED" | wc -l)
  printf 'scale %d: %d input files, %d compiled files; cp -r %.3f s (%s); sysbuild %.3f s on every core (%.2fx; %s), %.3f s on two cores (%.2fx; %s), %.3f s on one thread (%.2fx; %s)\n' \
    "$scale" "$files" "$out" "${copy_s[$scale]}" "$(printf '%s\n' "${copies[@]}" | spread)" \
    "${all_s[$scale]}" "$(calc "${all_s[$scale]} / ${copy_s[$scale]}")" "$(printf '%s\n' "${alls[@]}" | spread)" \
    "${two_s[$scale]}" "$(calc "${two_s[$scale]} / ${copy_s[$scale]}")" "$(printf '%s\n' "${twos[@]}" | spread)" \
    "${one_s[$scale]}" "$(calc "${one_s[$scale]} / ${copy_s[$scale]}")" "$(printf '%s\n' "${ones[@]}" | spread)"
  replace_s[$scale]=$(printf '%s\n' "${replaces[@]}" | median)
  printf 'scale %d: rm -rf of the old copy and cp -r %.3f s (%s); sysbuild on every core %.2fx that\n' "$scale" \
    "${replace_s[$scale]}" "$(printf '%s\n' "${replaces[@]}" | spread)" "$(calc "${all_s[$scale]} / ${replace_s[$scale]}")"
  if [ -n "$base" ]; then
    base_s[$scale]=$(printf '%s\n' "${bases[@]}" | median)
    printf 'scale %d: the older sysbuild %.3f s on every core (%.2fx; %s)\n' "$scale" "${base_s[$scale]}" \
      "$(calc "${base_s[$scale]} / ${copy_s[$scale]}")" "$(printf '%s\n' "${bases[@]}" | spread)"
  fi
done
ratio=$(calc "${all_s[1]} / ${copy_s[1]}")
ratio2=$(calc "${two_s[1]} / ${copy_s[1]}")
growth=$(calc "${all_s[2]} / ${all_s[1]}")
printf 'compile / copy at scale 1, every core: %.2f (goal <= 1.5)\n' "$ratio"
printf 'compile / copy at scale 1, two cores: %.2f (goal <= 3)\n' "$ratio2"
printf 'time at scale 2 / scale 1, every core: %.2f (goal <= 2.2)\n' "$growth"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$(calc "$ratio <= 1.5 && $ratio2 <= 3 && $growth <= 2.2")" = 1 ]; then
  echo "goals met"
else
  echo "goals missed"
  exit 1
fi
