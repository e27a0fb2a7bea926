#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# any further packages named as arguments.
# Safe to run again: it only calls apt when something is missing, and once
# every package of a list was found it does not look again until dpkg's
# status changes (a stamp per list in build/.deps).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  cmake ninja-build g++ clang lld-14 libclang-rt-14-dev clang-tidy-14 clang-format-14 pkg-config
  libprotobuf-dev protobuf-compiler
  libgrpc++-dev protobuf-compiler-grpc
  libssl-dev libcurl4-openssl-dev libre2-dev
  nlohmann-json3-dev libyaml-cpp-dev libpugixml-dev libfmt-dev
  libsecret-1-dev libkeyutils-dev uuid-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  python3 python3-grpcio python3-protobuf python3-cryptography python3-yaml
  dbus dbus-x11 gnome-keyring libsecret-tools pass gnupg keyutils libkf5wallet-bin
  openssl ca-certificates
)
# Callers add packages only they need (the benchmarks' Go plugin).
PACKAGES+=("$@")

stamps="${VX_DEPS_STAMP_DIR:-$here/build/.deps}"
stamp="$stamps/$(printf '%s\n' "${PACKAGES[@]}" | sort -u | sha256sum | cut -c1-16)"
if [ -f "$stamp" ] && [ "$stamp" -nt /var/lib/dpkg/status ]; then
  exit 0
fi
# Written once everything is there; a failed or partial install leaves
# none. A folder it cannot write only costs the look next time.
found() {
  { mkdir -p "$stamps" && touch "$stamp"; } 2>/dev/null || true
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  found
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Another apt may hold dpkg's lock, as the unattended upgrades of a freshly
# booted machine do for minutes: apt waits for it this long (its own
# DPkg::Lock::Timeout), and one line says so in place of apt's own line
# once a second. apt does not wait for the lock of the package lists, which
# "apt-get update" takes: that is tried again every 5 s, within the same
# few minutes from the start.
lock_wait=300
lock_until=$((SECONDS + lock_wait))
waiting="install-deps.sh: another apt is running; waiting for its lock (up to $((lock_wait / 60)) min)"

apt_install() {
  local line said=
  $SUDO apt-get -o DPkg::Lock::Timeout=$lock_wait install -y --no-install-recommends "$@" |
    while IFS= read -r line; do
      case "$line" in
        "Waiting for cache lock"*)
          [ -n "$said" ] || echo "$waiting" >&2
          said=1 ;;
        *) printf '%s\n' "$line" ;;
      esac
    done
  return "${PIPESTATUS[0]}"
}

apt_update() {
  local out said=
  until out="$($SUDO apt-get update 2>&1)"; do
    if [[ $out != *"Could not get lock"* ]] || ((SECONDS >= lock_until)); then
      printf '%s\n' "$out" >&2
      return 1
    fi
    [ -n "$said" ] || echo "$waiting" >&2
    said=1
    sleep 5
  done
  printf '%s\n' "$out"
}

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! apt_install "${missing[@]}"; then
  apt_update
  apt_install "${missing[@]}"
fi
found
