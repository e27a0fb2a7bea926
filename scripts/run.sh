#!/usr/bin/env bash
# The main job: the pan-os provider under a test host, connected to a PAN-OS
# device; prints the completed asset, panos.systemInfo and asset.purl, then
# shuts the provider down. `./scripts/run.sh --help` lists the options.
#
# Installs what is missing first (Debian 12, as root) and builds the
# provider without sanitizers, on the static gRPC and protobuf archives
# (VX_STATIC_GRPC), in build/release; the output of both goes to
# build/release/run.log. A run after one that changed nothing checks no
# packages and configures nothing again (install-deps.sh and the stamp
# below); `cmake --build` configures again by itself when a CMakeLists.txt
# changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
. scripts/lib.sh

synopsis='usage: ./scripts/run.sh [--host HOST[:PORT]] [--user NAME] [--insecure]
                        [--persona firewall|panorama] [--log-level LEVEL]'
usage() {
  echo "$synopsis"
  cat <<'EOF'

Runs the pan-os provider under a test host, connected to a PAN-OS device,
and prints the completed asset, panos.systemInfo and asset.purl. Without
--host, the device is the simulated one (panos-sim) on 127.0.0.1.

  --host HOST[:PORT]  a real firewall or Panorama (or PANOS_HOST); https://HOST[:PORT]
                      as a browser shows it is taken too
  --user NAME         its user name, default admin (or PANOS_USER)
  --insecure          skip the device's certificate check (or PANOS_INSECURE=true;
                      1/0, true/false, yes/no, on/off in any case)
  --persona KIND      what the simulated device plays: firewall (default) or panorama
  --log-level LEVEL   the provider's log level (or PANOS_LOG_LEVEL): trace, debug, info,
                      warn (the default), error, fatal, panic or disabled
  -h, --help          this text

The password of a real device comes from PANOS_PASSWORD, or is asked for on
the terminal; never from the command line. A device whose certificate comes
from a private authority: SSL_CERT_FILE=/path/to/authority.pem.
VX_JOBS=N limits the build's parallel jobs (default: all cores).
EOF
}

# The options are checked before anything is installed or built; demo.py
# reads them.
bad_usage() {
  printf 'run.sh: %s\n%s\n(--help lists the options)\n' "$1" "$synopsis" >&2
  exit 2
}
# check_host GIVEN VALUE: the device is host[:port], or https://host[:port]
# with or without a "/" after it, which demo.py reads as host[:port]. Only
# PANOS_HOST gets here empty.
check_host() {
  local rest
  [ -n "$2" ] || bad_usage "$1 needs a value; unset it for the simulated device"
  [[ $2 == *://* ]] || return 0
  rest="${2#*://}"
  rest="${rest%/}"
  if ! [[ ${2%%://*} =~ ^[Hh][Tt][Tt][Pp][Ss]$ ]] || [ -z "$rest" ] || [[ $rest == */* ]]; then
    bad_usage "$1 is host[:port] or https://host[:port], not $2"
  fi
}
args=("$@")
host_given=
for ((i = 0; i < ${#args[@]}; i++)); do
  arg="${args[i]}" value=
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --insecure) continue ;;
    --host=* | --user=* | --log-level=* | --persona=*) value="${arg#*=}" arg="${arg%%=*}" ;;
    --host | --user | --log-level | --persona)
      ((i + 1 < ${#args[@]})) || bad_usage "$arg needs a value"
      i=$((i + 1))
      value="${args[i]}" ;;
    *) bad_usage "unknown option $arg" ;;
  esac
  [ -n "$value" ] || bad_usage "$arg needs a value"
  case "$arg" in
    --host) check_host --host "$value"; host_given=1 ;;
    --persona) case "$value" in firewall | panorama) ;; *) bad_usage "--persona is firewall or panorama" ;; esac ;;
  esac
done
# A PANOS_HOST that is set names the device: it may not be empty.
if [ -z "$host_given" ] && [ -n "${PANOS_HOST+set}" ]; then
  check_host PANOS_HOST "$PANOS_HOST"
fi
# demo.py reads it the same way; empty is as unset.
case "${PANOS_INSECURE:-0}" in
  [01] | [Tt][Rr][Uu][Ee] | [Ff][Aa][Ll][Ss][Ee] | [Yy][Ee][Ss] | [Nn][Oo] | [Oo][Nn] | [Oo][Ff][Ff]) ;;
  *) bad_usage "PANOS_INSECURE is 1/0, true/false, yes/no or on/off, not $PANOS_INSECURE" ;;
esac
jobs="${VX_JOBS:-$(nproc)}"
case "$jobs" in
  '' | *[!0-9]* | 0) echo "run.sh: VX_JOBS is a number of parallel jobs" >&2; exit 2 ;;
esac

build="${VX_RELEASE_BUILD_DIR:-$here/build/release}"
wipe_foreign_build "$build" g++
mkdir -p "$build"
log="$build/run.log"
: >"$log"
if [ -t 1 ]; then
  echo "run.sh: output of the package check and the build in ${log#"$here"/}"
fi

# logged STEP COMMAND...: COMMAND's output goes to the log; on a terminal one
# line shows where it is. A line of install-deps.sh's own (as while it waits
# for another apt) is for the user: it shows in full on standard error. On
# failure the end of the log is shown.
logged() {
  local step="$1" line rc
  shift
  set +e
  "$@" 2>&1 | while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line == "install-deps.sh: "* ]]; then
      [ -t 1 ] && printf '\r\033[K'
      printf '%s\n' "$line" >&2
    elif [ -t 1 ]; then
      # ninja's "[n/m] ..." becomes "[n/m]"; anything else shows its start.
      [[ $line =~ ^\[[0-9]+/[0-9]+\] ]] && line="${BASH_REMATCH[0]}"
      printf '\r\033[Krun.sh: %s: %.60s' "$step" "$line"
    fi
  done
  rc=${PIPESTATUS[0]}
  set -e
  [ -t 1 ] && printf '\r\033[K'
  if [ "$rc" -ne 0 ]; then
    echo "run.sh: $step failed; the end of ${log#"$here"/}:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# lld 16 places the functions the start runs side by side (see
# scripts/start-order.sh).
logged packages ./scripts/install-deps.sh lld-16

# The tests' part of the tree holds the simulated device and the test
# host's descriptors; only those targets are built. The configuration is
# done again only when its options changed or packages were installed or
# removed since (their versions are part of it).
config=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_SANITIZE=OFF -DVX_BUILD_TESTS=ON -DVX_STATIC_GRPC=ON)
stamp="$build/run-configured"
key="CC=gcc CXX=g++ ${config[*]} $(stat -c %Y /var/lib/dpkg/status 2>/dev/null || true)"
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$key" ]; then
  rm -f "$stamp"
  logged configure env CC=gcc CXX=g++ cmake -S . -B "$build" "${config[@]}"
  printf '%s' "$key" >"$stamp"
fi
logged build cmake --build "$build" -j "$jobs" --target pan-os panos-sim host_descriptors

# A Ctrl-C while Python starts stays pending until demo.py has its handlers
# (it unblocks SIGINT then), so that it ends as at any other moment.
exec env --block-signal=INT /usr/bin/python3 "$here/scripts/demo.py" \
  --provider "$build/src/providers/pan-os/pan-os" \
  --sim "$build/tests/providers/pan-os/sim/panos-sim" \
  --descriptors "$build/tests/host/host_protos.pb" \
  "$@"
