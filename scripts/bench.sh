#!/usr/bin/env bash
# Runs every benchmark and prints one table: each figure, its floor measured
# in the same run, their ratio, the target and whether it was met.
#
#   scripts/bench.sh            (pin it from outside: taskset -c 4-7 scripts/bench.sh)
#
# Installs what is missing first (Debian 12, as root) and builds with gcc,
# optimised and without sanitizers, pan-os on the static gRPC and protobuf
# archives as run.sh builds it (VX_STATIC_GRPC), in build/bench (VX_BENCH_BUILD_DIR):
# only the benchmark programs and what they start (pan-os, the echo floor).
# A warning stops the build (VX_WERROR); VX_JOBS=N limits its parallel jobs.
# The JSON output of each program and the table land in the build folder's
# bench-results/. Exit code 0 when every benchmark ran (whether its target
# was met or not), non-zero when one could not run or the build failed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
. scripts/lib.sh

# The Go plugin the start-up rows compare against is built from Debian's Go
# packages; lld 16 links pan-os as run.sh does.
./scripts/install-deps.sh golang-go golang-github-hashicorp-go-plugin-dev golang-google-grpc-dev lld-16

build="${VX_BENCH_BUILD_DIR:-$here/build/bench}"
wipe_foreign_build "$build" g++
# The tests' part of the tree holds the simulated device the benchmarks log
# in to; only the benchmark targets are built.
CC=gcc CXX=g++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVX_SANITIZE=OFF -DVX_TSAN=OFF -DVX_BUILD_TESTS=ON -DVX_BUILD_BENCH=ON -DVX_STATIC_GRPC=ON \
  -DVX_WERROR=ON >/dev/null
targets=(
  llx_convert_bench
  llx_code_bench
  llx_builtins_bench
  llx_scalar_ops_bench
  llx_collections_bench
  llx_methods_bench
  llx_dict_members_bench
  llx_dict_bench
  plugin_codec_bench
  inventory_json_bench
  panos_process_bench pan-os panos_bench_echo
  llx_executor_bench
  llx_budget_bench
  llx_meter_bench
)
cmake --build "$build" -j "${VX_JOBS:-$(nproc)}" --target "${targets[@]}"

out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"

run() {
  local name="$1" bin="$2"
  shift 2
  echo "== $name" >&2
  if ! "$bin" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >"$out/$name.txt" 2>&1; then
    echo "bench: $name failed; its output:" >&2
    cat "$out/$name.txt" >&2
  fi
}

# The in-process benchmarks run nine times, each figure's runs shuffled
# among its floor's, so both sample the same spells of a shared machine's
# load; the table takes each one's median.
micro=(--benchmark_repetitions=9 --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true
  --benchmark_enable_random_interleaving=true)
run convert "$build/bench/llx/llx_convert_bench" "${micro[@]}"
run code "$build/bench/llx/llx_code_bench" "${micro[@]}"
run builtins "$build/bench/llx/llx_builtins_bench" "${micro[@]}"
run scalar_ops "$build/bench/llx/llx_scalar_ops_bench" "${micro[@]}"
run collections "$build/bench/llx/llx_collections_bench" "${micro[@]}"
run methods "$build/bench/llx/llx_methods_bench" "${micro[@]}"
run dict_members "$build/bench/llx/llx_dict_members_bench" "${micro[@]}"
run dict "$build/bench/llx/llx_dict_bench" "${micro[@]}"
run codec "$build/bench/plugin/plugin_codec_bench" "${micro[@]}"
run inventory "$build/bench/providers-sdk/v1/inventory/inventory_json_bench" "${micro[@]}"
run panos "$build/bench/providers/pan-os/panos_process_bench"
run executor "$build/bench/llx/llx_executor_bench" "${micro[@]}"
# The budget's rows take seconds each and run once (the field reads, tens of
# milliseconds, as often as the library needs for a steady figure).
run budget "$build/bench/llx/llx_budget_bench"
# Each kind of metered work against what the budget charges for it, a few
# rounds each.
run meter "$build/bench/llx/llx_meter_bench"

# How much of the start order the program still holds.
order="$here/src/providers/pan-os/start-order.txt"
listed=$(sort -u "$order" | wc -l)
found=$(nm --defined-only "$build/src/providers/pan-os/pan-os" | awk 'NF == 3 {print $3}' | sort -u |
  comm -12 - <(sort -u "$order") | wc -l)
printf '{"found": %d, "listed": %d}\n' "$found" "$listed" >"$out/start-order.json"

exec /usr/bin/python3 "$here/scripts/bench_table.py" "$out"
