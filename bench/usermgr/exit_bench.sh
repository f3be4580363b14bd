#!/usr/bin/env bash
# How long qv_user takes to end after Exit, on a private X server: from the click on Exit to the
# main window going away (the baseline: what the operator sees) and to the end of the process.
# Goal: the process ends within 200 ms of the click (median of the runs).
#   exit_bench.sh QV_USER QVUSER [RUNS]
set -euo pipefail

prog=$1
qvuser=$2
runs=${3:-10}
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/xsession.sh"
xs_begin usermgr_exit_bench

host=$work/host
mkdir -p "$host"/{index,launch}
write_host_config "$host" "INDEXDIR=$host/index/" "QVLAUNCHDIR=$host/launch/"
write_palette "$host/Pal.dat"
cp "$prog" "$host/qv_user"
for _ in 1 2 3; do "$qvuser" "CFG=$host/" create 1 >/dev/null; done
export QV_LOCK_DIR=$work/locks
mkdir -p "$QV_LOCK_DIR"
xs_start_xvfb 800x600

now_ms() { date +%s%3N; }
gone_ms=()
end_ms=()
for run in $(seq 1 "$runs"); do
  "$host/qv_user" "CFG=$host/" >/dev/null 2>"$work/stderr.txt" &
  pid=$!
  main=$(wait_window "Quorval User Manager v1.00a") || fail "no main window"
  sleep 1.2  # the start-up's busy pointer
  xdotool mousemove --sync --window "$main" 550 433
  t0=$(now_ms)
  xdotool click 1
  t_gone=""
  while alive; do
    [ -z "$t_gone" ] && ! xdotool search --onlyvisible --name "^Quorval User Manager v1.00a\$" >/dev/null 2>&1 && t_gone=$(now_ms)
    sleep 0.005
  done
  t_end=$(now_ms)
  [ -z "$t_gone" ] && t_gone=$t_end
  wait "$pid" || fail "exit code $? in run $run"
  pid=""
  gone_ms+=($((t_gone - t0)))
  end_ms+=($((t_end - t0)))
done

stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "median %d ms (min %d, max %d)", v[int((NR+1)/2)], v[1], v[NR]}'; }
echo "Exit click to main window gone (baseline): $(stats "${gone_ms[@]}")"
echo "Exit click to process end:                 $(stats "${end_ms[@]}")"
median=$(printf '%s\n' "${end_ms[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
if [ "$median" -le 200 ]; then echo "goal met: within 200 ms"; else echo "goal missed: $median ms > 200 ms"; exit 1; fi
