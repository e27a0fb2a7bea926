#!/usr/bin/env bash
# Writes src/providers/pan-os/start-order.txt: the functions the pan-os
# program runs, in the order the linker is to place them.
#
#   scripts/start-order.sh
#
# A provider's resident size is mostly the pages of its own code that the
# start touches, and the kernel maps code in blocks of 64 KiB around each
# page first used: the few thousand functions a start runs, scattered over
# 12 MiB of code, make most of those blocks resident. Placed side by side
# they fill a fraction of them. The release link (VX_STATIC_GRPC with
# lld) reads this list; a name it no longer finds is skipped, so a stale
# list costs memory, never correctness. Run this again after a change of
# the start path or of Debian's gRPC and protobuf.
#
# The program runs under callgrind, driven by the benchmark host: first
# start, handshake and the host's first calls (they come first in the
# list), then a whole session with a Connect to the simulated device and
# field reads (what that adds comes next).
#
# It shares build/bench with bench.sh and configures it the same way;
# VX_JOBS=N limits the build's parallel jobs (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
. scripts/lib.sh

./scripts/install-deps.sh valgrind lld-16

build="${VX_BENCH_BUILD_DIR:-$here/build/bench}"
wipe_foreign_build "$build" g++
CC=gcc CXX=g++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVX_SANITIZE=OFF -DVX_TSAN=OFF -DVX_BUILD_TESTS=ON -DVX_BUILD_BENCH=ON -DVX_STATIC_GRPC=ON \
  -DVX_WERROR=ON >/dev/null
cmake --build "$build" -j "${VX_JOBS:-$(nproc)}" --target pan-os panos_process_bench panos_bench_echo

work="$build/start-order"
rm -rf "$work"
mkdir -p "$work/start" "$work/connect"
panos="$build/src/providers/pan-os/pan-os"

# A stand-in for the program that runs it under callgrind, writing one
# profile per process into the folder named first.
cat >"$work/panos-callgrind" <<EOF
#!/bin/sh
out="\$1"; shift
exec valgrind --tool=callgrind --demangle=no --dump-instr=no --compress-strings=no \
  --callgrind-out-file="\$out/%p.out" "$panos" "\$@"
EOF
chmod +x "$work/panos-callgrind"

profile() {
  local phase="$1" filter="$2"
  # The host passes no arguments of its own; the wrapper's folder goes in
  # through a second wrapper per phase.
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$work/panos-callgrind" "$work/$phase" >"$work/panos-$phase"
  chmod +x "$work/panos-$phase"
  "$build/bench/providers/pan-os/panos_process_bench" --panos="$work/panos-$phase" \
    --benchmark_filter="$filter" >"$work/$phase.txt" 2>&1 || {
    echo "start-order: the $phase run failed; its output:" >&2
    cat "$work/$phase.txt" >&2
    exit 1
  }
}
profile start '^memory/handshake/'
profile connect '^memory/connect/'

exec /usr/bin/python3 - "$panos" "$work" "$here/src/providers/pan-os/start-order.txt" <<'EOF'
import glob, os, subprocess, sys

binary, work, out = sys.argv[1:]
binary = os.path.realpath(binary)

def executed(folder):
    names = set()
    for path in glob.glob(os.path.join(folder, "*.out*")):
        obj = None
        with open(path, errors="replace") as f:
            for line in f:
                if line.startswith("ob="):
                    obj = os.path.realpath(line[3:].strip())
                elif line.startswith("fn=") and obj == binary:
                    names.add(line[3:].strip())
    return names

defined = set()
nm = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True, check=True).stdout
for line in nm.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tTwW":
        defined.add(parts[2])

start = executed(os.path.join(work, "start")) & defined
connect = (executed(os.path.join(work, "connect")) & defined) - start
if not start:
    sys.exit("start-order: callgrind saw no function of " + binary)
with open(out, "w") as f:
    for name in sorted(start) + sorted(connect):
        f.write(name + "\n")
print(f"start-order: {len(start)} functions of the start, {len(connect)} more of a Connect, in {out}")
EOF
