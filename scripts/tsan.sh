#!/usr/bin/env bash
# Builds the executor and builtin tests with clang and ThreadSanitizer in
# build/tsan and runs them with ThreadSanitizer's default checks (data
# races, lock-order inversions). Extra arguments go to every test binary
# (--gtest_filter=...). Exits non-zero when a test fails or ThreadSanitizer
# reports anything.
#
#   scripts/tsan.sh [gtest arguments]
#
# A warning stops the build (VX_WERROR). VX_JOBS=N limits the build's
# parallel jobs (default: all cores);
# VX_TSAN_TIMEOUT=S limits each test program's run (default 900 s).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
. scripts/lib.sh

./scripts/install-deps.sh

build="$here/build/tsan"
jobs="${VX_JOBS:-$(nproc)}"

wipe_foreign_build "$build" clang++

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DVX_SANITIZE=OFF -DVX_TSAN=ON -DVX_BUILD_TESTS=ON -DVX_WERROR=ON >/dev/null

tests=(tests/llx/exec/llx_exec_test tests/llx/builtins/llx_builtins_test)
targets=()
for t in "${tests[@]}"; do targets+=("$(basename "$t")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# The defaults report races and lock-order inversions; a second stack makes
# an inversion's report show where both locks were taken.
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}"

# ThreadSanitizer needs the fixed address layout of its shadow memory;
# kernels with many bits of mmap randomisation break it unless the
# randomisation is off for the process.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi

# A failed internal check of ThreadSanitizer's own (its deadlock detector
# follows at most 64 locks held at once) can leave the program hanging
# instead of ending it: each program gets a time limit.
limit="${VX_TSAN_TIMEOUT:-900}"

failed=0
for t in "${tests[@]}"; do
  echo "== $t"
  if ! (cd "$build/$(dirname "$t")" && timeout --kill-after=10 "$limit" "${run[@]}" "./$(basename "$t")" "$@"); then
    failed=1
    echo "FAILED: $t" >&2
  fi
done
if [ "$failed" = 0 ]; then
  echo "tsan: all passed"
else
  echo "tsan: FAILED" >&2
fi
exit "$failed"
