#!/usr/bin/env bash
# Checks the includes against the order of layers, has gcc read every
# source, then builds everything with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; both stop on a warning
# (VX_WERROR). Installs what is missing first (Debian 12,
# as root). VX_JOBS=N limits the parallel jobs (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
. scripts/lib.sh

./scripts/install-deps.sh

# The order of layers first: it takes a second, and an include against it
# is wrong whatever the compilers say.
/usr/bin/python3 scripts/layers.py

build="${VX_TEST_BUILD_DIR:-$here/build/test}"
jobs="${VX_JOBS:-$(nproc)}"

# gcc, the system's compiler and so a plain build's, reads every source of
# src/, tests/, bench/ and fuzz/ as a plain build compiles it, without
# generating code: the two compilers disagree on some warnings (gtest's
# assertions under an unbraced `if`), and the sanitized build below is
# clang's.
gcc_build="${VX_GCC_CHECK_DIR:-$build-gcc}"
wipe_foreign_build "$gcc_build" g++
CC=gcc CXX=g++ cmake -S . -B "$gcc_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVX_BUILD_TESTS=ON -DVX_WERROR=ON >/dev/null
/usr/bin/python3 scripts/gcc_check.py "$gcc_build" -j "$jobs"

wipe_foreign_build "$build" clang++

# clang builds sanitized code in less than half the time gcc takes, which
# keeps a clean build plus tests within CI's budget on two cores.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DVX_SANITIZE=ON -DVX_BUILD_TESTS=ON -DVX_WERROR=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp:print_suppressions=0}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
