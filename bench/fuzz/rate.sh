#!/usr/bin/env bash
# Runs per second of the fuzz targets under libFuzzer, each on one core, from a fresh copy of its
# seed corpus every run, as the test script runs them:
#   bash bench/fuzz/rate.sh BUILD [BASELINE_BUILD]
# BUILD is a fuzz build (clang, -DQV_FUZZ=ON -DQV_SANITIZE=ON); a baseline build (e.g. of main)
# runs beside it, the two copies of a target at the same time so that the machine's load weighs
# on both alike. Settings: QV_FUZZ_TARGETS (names, default every target of BUILD), QV_RATE_SECONDS
# (60), QV_RATE_RUNS (5), QV_RATE_PARALLEL (targets measured at once, default 1; each takes two
# cores with a baseline). Prints the median and the spread of exec/s; exit 1 when a target of BUILD is
# under 4,000 runs/s.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
new=$1
base=${2:-}
secs=${QV_RATE_SECONDS:-60}
runs=${QV_RATE_RUNS:-5}
find_target() { find "$(cd "$1" && pwd)" -type f -name "$2" -perm -u+x | head -n 1; }
if [ -n "${QV_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$QV_FUZZ_TARGETS"
else
  mapfile -t targets < <(find "$(cd "$new" && pwd)" -type f -name '*_fuzz' -perm -u+x -printf '%f\n' | sort)
fi
parallel=${QV_RATE_PARALLEL:-1}
origin=$PWD  # where a target leaves the input that made it fail, as libFuzzer does by default
work=$(mktemp -d "${TMPDIR:-/tmp}/qv_fuzz_rate.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One run: exec/s of the run's last report.
rate() {
  local exe=$1 name=$2 tag=$3 seed=$4
  local corpus=$work/$tag.$name.$seed
  mkdir -p "$corpus"
  local src
  src=$(find "$root" -path "$root/build" -prune -o -type d -path "*/testdata/fuzz/$name" -print | head -n 1)
  [ -z "$src" ] || cp -r "$src"/. "$corpus"/
  (cd "$work" && "$exe" -seed="$seed" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$origin/" "$corpus" \
    >"$corpus.log" 2>&1) || { echo "$name ($tag) failed:" >&2; tail -n 20 "$corpus.log" >&2; return 1; }
  # The log holds the input bytes of its dictionary: read as text whatever they are.
  local r
  r=$(grep -a -E '^#[0-9]+' "$corpus.log" | tail -n 1 | sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p')
  [ -n "$r" ] || { echo "$name ($tag): no rate in its log" >&2; return 1; }
  echo "$r"
}

stats() {  # median [min-max] of the numbers on stdin
  sort -n | awk '{v[NR]=$1} END {printf "%6d/s [%d-%d]", v[int((NR+1)/2)], v[1], v[NR]}'
}

# One target's runs, its line into $work/$name.line and its median into $work/$name.median.
measure() {
  local name=$1 exe bexe seed p1 p2 line bline
  exe=$(find_target "$new" "$name")
  [ -n "$exe" ] || { echo "no $name in $new" >&2; return 2; }
  bexe=""
  [ -z "$base" ] || bexe=$(find_target "$base" "$name")
  : >"$work/$name.new"
  : >"$work/$name.base"
  for seed in $(seq 1 "$runs"); do
    rate "$exe" "$name" new "$seed" >>"$work/$name.new" &
    p1=$!
    p2=""
    if [ -n "$bexe" ]; then rate "$bexe" "$name" base "$seed" >>"$work/$name.base" & p2=$!; fi
    wait "$p1" || return 1
    [ -z "$p2" ] || wait "$p2" || return 1
  done
  line=$(stats <"$work/$name.new")
  bline=""
  [ -z "$bexe" ] || bline=$(stats <"$work/$name.base")
  printf '%-20s %-24s %s\n' "$name" "$line" "$bline" >"$work/$name.line"
  sort -n "$work/$name.new" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}' >"$work/$name.median"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
pids=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  measure "$name" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=$?; done
[ "$status" -eq 0 ] || exit "$status"

failed=0
printf '%-20s %-24s %s\n' target "$(basename "$new")" "${base:+baseline $(basename "$base")}"
for name in "${targets[@]}"; do
  cat "$work/$name.line"
  [ "$(cat "$work/$name.median")" -ge 4000 ] || failed=1
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(median [min-max] of $runs runs of ${secs}s each; goal: 4000/s)"
exit "$failed"
