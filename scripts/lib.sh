# Shell helpers of the scripts here; sourced, never run.

# wipe_foreign_build DIR COMPILER: a build directory configured with another
# C++ compiler (COMPILER: g++ or clang++) cannot be reused, so it goes.
wipe_foreign_build() {
  local build="$1" compiler="$2" configured
  [ -f "$build/CMakeCache.txt" ] || return 0
  configured="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  if [ "$(basename "$configured")" != "$compiler" ]; then
    rm -rf "$build"
  fi
}
