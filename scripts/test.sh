#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised build with
# warnings as errors, and an AddressSanitizer + UndefinedBehaviorSanitizer build. With clang
# present, each fuzz target also runs under libFuzzer for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup.sh

run_suite() {
  local dir=$1; shift
  echo "== configure $dir"
  cmake -S . -B "$dir" -G Ninja -DQV_WERROR=ON "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON

if command -v clang++ >/dev/null 2>&1 && [ "${QV_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzz build"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_SANITIZE=ON >/dev/null
  cmake --build build/fuzz -j "$jobs"
  secs=${QV_FUZZ_SECONDS:-10}
  # Absolute paths: some targets change the current directory, as the programs do at start-up.
  mapfile -t fuzzers < <(find "$root/build/fuzz" -type f -name '*_fuzz' -perm -u+x | sort)
  for f in "${fuzzers[@]}"; do
    name=$(basename "$f")
    corpus_src=$(find "$root" -path "$root/build" -prune -o -type d -path "*/testdata/fuzz/$name" -print | head -n 1)
    work=$root/build/fuzz/corpus/$name
    mkdir -p "$work"
    [ -n "$corpus_src" ] && cp -n "$corpus_src"/* "$work"/ 2>/dev/null || true
    echo "== fuzz $name for ${secs}s"
    "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$work" >"$root/build/fuzz/$name.log" 2>&1 || {
      tail -n 40 "$root/build/fuzz/$name.log"; echo "fuzz target $name failed"; exit 1; }
    grep -a -E '^(#[0-9]+ +DONE|Done)' "$root/build/fuzz/$name.log" | tail -n 1 || true
  done
fi
echo "== all tests passed"
