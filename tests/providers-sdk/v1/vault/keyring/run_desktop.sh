#!/bin/sh
# Runs a test binary inside a private desktop session: a D-Bus session bus
# (dbus-run-session), GNOME Keyring's Secret Service unlocked with a test
# password, and KDE Wallet's daemon when it is installed, all with HOME and
# the XDG directories in a temporary folder, so no keyring of the machine
# is touched. A service that cannot run here is named in VX_*_SKIP, and the
# tests that need it skip with that reason.
#
#   run_desktop.sh <test binary> [gtest arguments...]
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ "${VX_DESKTOP_SESSION:-}" != "inside" ]; then
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/vx-desktop-XXXXXX") || exit 1
  trap 'rm -rf "$tmp"' EXIT
  export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL PASSWORD_STORE_DIR
  # Qt programs (kwalletd) without a display.
  export QT_QPA_PLATFORM=offscreen
  # KDE Wallet: turned on, no first-use wizard, and the tests' application
  # allowed without asking. Its own Secret Service stays off: the daemon
  # would otherwise claim org.freedesktop.secrets whenever it starts before
  # GNOME Keyring has taken the name, as it can on a busy machine, and the
  # Secret Service tests would talk to it instead.
  cat >"$XDG_CONFIG_HOME/kwalletrc" <<'RC'
[Wallet]
Enabled=true
First Use=false
Prompt on Open=false
Close When Idle=false
Use One Wallet=true

[Auto Allow]
kdewallet=vindlux

[org.freedesktop.secrets]
apiEnabled=false
RC
  if ! command -v dbus-run-session >/dev/null 2>&1; then
    export VX_SECRET_SERVICE_SKIP="dbus-run-session is not installed" VX_KWALLET_SKIP="dbus-run-session is not installed"
    "$@"
    exit $?
  fi
  VX_DESKTOP_SESSION=inside dbus-run-session -- sh "$here/run_desktop.sh" "$@"
  exit $?
fi

# Inside the session.
log="$XDG_RUNTIME_DIR/daemons.log"

if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  export VX_SECRET_SERVICE_SKIP="gnome-keyring-daemon is not installed"
elif ! printf '%s' "vx-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>>"$log"; then
  export VX_SECRET_SERVICE_SKIP="gnome-keyring-daemon did not start: $(tail -n 3 "$log" | tr '\n' ' ')"
fi

if ! command -v kwalletd5 >/dev/null 2>&1; then
  export VX_KWALLET_SKIP="kwalletd5 is not installed"
else
  # The bus starts the daemon on the first call (it is activatable).
  ready=""
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if dbus-send --session --print-reply --dest=org.kde.kwalletd5 /modules/kwalletd5 org.kde.KWallet.isEnabled \
      >/dev/null 2>>"$log"; then
      ready=yes
      break
    fi
    sleep 0.5
  done
  # Create and open the default wallet without a password dialog, the way
  # the login PAM module hands the daemon a derived key.
  hash=$(seq -s, 1 56)
  if [ -z "$ready" ]; then
    export VX_KWALLET_SKIP="kwalletd5 did not start: $(tail -n 3 "$log" | tr '\n' ' ')"
  elif ! dbus-send --session --print-reply --dest=org.kde.kwalletd5 /modules/kwalletd5 org.kde.KWallet.pamOpen \
    string:kdewallet "array:byte:$hash" int32:0 >/dev/null 2>>"$log"; then
    export VX_KWALLET_SKIP="kwalletd5 did not open a wallet: $(tail -n 3 "$log" | tr '\n' ' ')"
  fi
fi

# The process id of the daemon that owns a bus name, or nothing.
owner_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | sed -n 's/^ *uint32 \([0-9]*\)$/\1/p'
}

"$@"
rc=$?
# The daemons this session started would outlive the bus and keep the
# caller's output open.
for name in org.kde.kwalletd5 org.freedesktop.secrets; do
  pid=$(owner_pid "$name")
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi
done
exit $rc
