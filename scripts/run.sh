#!/usr/bin/env bash
# The main job: the pan-os provider under a test host, connected to a PAN-OS
# device; prints the completed asset, panos.systemInfo and asset.purl, then
# shuts the provider down.
#
# Without settings it starts the simulated device (panos-sim) on 127.0.0.1.
# A real device instead, through the environment or the same-named flags:
#   PANOS_HOST      host or host:port of the firewall or Panorama (--host)
#   PANOS_USER      user name, default admin (--user)
#   PANOS_PASSWORD  the password; asked for on the terminal when unset
#   PANOS_INSECURE  "true" skips certificate verification (--insecure)
# A device whose certificate comes from a private authority: point
# SSL_CERT_FILE at that authority's certificate instead of turning
# verification off.
#
# Installs what is missing first (Debian 12, as root) and builds the
# provider without sanitizers, on the static gRPC and protobuf archives
# (VX_STATIC_GRPC), in build/release.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
. scripts/lib.sh

# lld 16 places the functions the start runs side by side (see
# scripts/start-order.sh).
./scripts/install-deps.sh lld-16

build="${VX_RELEASE_BUILD_DIR:-$here/build/release}"
wipe_foreign_build "$build" g++
# The tests' part of the tree holds the simulated device and the test
# host's descriptors; only those targets are built.
CC=gcc CXX=g++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVX_SANITIZE=OFF -DVX_BUILD_TESTS=ON -DVX_STATIC_GRPC=ON >/dev/null
cmake --build "$build" -j "${VX_JOBS:-$(nproc)}" --target pan-os panos-sim host_descriptors

exec /usr/bin/python3 "$here/scripts/demo.py" \
  --provider "$build/src/providers/pan-os/pan-os" \
  --sim "$build/tests/providers/pan-os/sim/panos-sim" \
  --descriptors "$build/tests/host/host_protos.pb" \
  "$@"
