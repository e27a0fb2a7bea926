#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build/fuzz and
# runs each for the given number of seconds (default 60) over its corpus.
#
#   scripts/fuzz.sh [seconds-per-target] [target ...]
#
# FUZZ_JOBS=N runs N targets at once; VX_JOBS=N limits the build's parallel
# jobs (default: all cores). A warning stops the build (VX_WERROR). The
# seconds, the target names (those of fuzz/CMakeLists.txt; default: all)
# and both numbers are checked before anything is installed or built.
#
# New inputs found while fuzzing go to build/fuzz/corpus/<target>; the seed
# corpus (fuzz/corpus/<target>) and the regressions (fuzz/regressions/
# <target>) are read, never written. Crash, hang and leak inputs land in
# build/fuzz/artifacts/<target>/; keep each as a regression case once its
# bug is fixed. Ends with a table of the executions per target, and exits
# non-zero when a target found a problem.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
. scripts/lib.sh

# The arguments are checked before anything is installed or built.
usage="usage: $0 [seconds-per-target] [target ...]"
seconds="${1:-60}"
shift || true
# libFuzzer takes a time of 0 as no limit.
case "$seconds" in
  ''|*[!0-9]*) echo "$usage" >&2; exit 2 ;;
esac
[ "$((10#$seconds))" -gt 0 ] || { echo "$usage (seconds above 0)" >&2; exit 2; }
# The targets are the harnesses fuzz/CMakeLists.txt names.
mapfile -t known < <(sed -n 's/^vx_fuzz(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)
if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=("${known[@]}")
fi
for t in "${targets[@]}"; do
  if [[ " ${known[*]} " != *" $t "* ]]; then
    printf 'no fuzz target %s; the targets: %s\n' "$t" "${known[*]}" >&2
    exit 2
  fi
done
parallel="${FUZZ_JOBS:-1}"
case "$parallel" in
  ''|*[!0-9]*|0) echo "FUZZ_JOBS is a number of targets run at once" >&2; exit 2 ;;
esac
jobs="${VX_JOBS:-$(nproc)}"
case "$jobs" in
  ''|*[!0-9]*|0) echo "VX_JOBS is a number of parallel jobs" >&2; exit 2 ;;
esac

./scripts/install-deps.sh

build="$here/build/fuzz"

wipe_foreign_build "$build" clang++

# Every library carries the coverage instrumentation (fuzzer-no-link); the
# harnesses add libFuzzer itself.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DVX_SANITIZE=ON -DVX_BUILD_FUZZ=ON -DVX_BUILD_TESTS=OFF -DVX_WERROR=ON
cmake --build "$build" -j "$jobs" --target fuzz_targets

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Runs one target; its exit status lands next to its log.
run_one() {
  local t="$1"
  local bin="$build/fuzz/fuzz_$t"
  local work="$build/corpus/$t" art="$build/artifacts/$t" log="$build/logs/$t.log"
  mkdir -p "$work" "$art" "$(dirname "$log")"
  local dirs=("$work" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  local extra=()
  [ -f "fuzz/dict/$t.dict" ] && extra+=("-dict=fuzz/dict/$t.dict")
  # The executor's inputs may nest block calls a hundred levels deep, with
  # every delivery travelling up all of them: a few take seconds alone under
  # the sanitizers, more on a loaded machine.
  local limit=10
  [ "$t" = executor ] && limit=25
  local rc=0
  "$bin" -max_total_time="$seconds" -timeout="$limit" -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$art/" "${extra[@]}" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$log.rc"
}

# FUZZ_JOBS targets at a time (default one).
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  echo "== $t: ${seconds}s"
  run_one "$t" &
done
wait

declare -A execs result
failed=0
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  rc="$(cat "$log.rc" 2>/dev/null || echo '?')"
  n="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n1)"
  execs[$t]="${n:-?}"
  if [ "$rc" = 0 ]; then
    result[$t]="ok"
  else
    result[$t]="FAILED (rc $rc, see $log)"
    failed=1
    grep -m1 -E 'ERROR: |invariant broken|panic: |SUMMARY' "$log" || true
  fi
done

printf '\n%-16s %14s  %s\n' target executions result
for t in "${targets[@]}"; do
  printf '%-16s %14s  %s\n' "$t" "${execs[$t]}" "${result[$t]}"
done
exit "$failed"
