#!/usr/bin/env bash
# secrets.sh start STATE ENV_FILE | stop STATE
# A private session bus (dbus-daemon, no service activation) and a Secret Service on it
# (gnome-keyring-daemon, its login keyring created and unlocked from a password on stdin), with HOME
# and XDG_* inside STATE. Writes DBUS_SESSION_BUS_ADDRESS and QUARN_TEST_SECRET_SERVICE=1 to ENV_FILE;
# other test services that speak D-Bus (notifications) join the same bus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

cmd=$1
state=$(mkdir -p "$2" && cd "$2" && pwd)
pids="$state/pids"

case "$cmd" in
start)
  envfile=$3
  mkdir -p "$state/home" "$state/data" "$state/config" "$state/cache" "$state/runtime"
  chmod 700 "$state/runtime"
  address=$(start_private_bus "$state" "$pids" secrets)

  # A fresh random keyring password per start, fed on stdin and kept nowhere ($! is the daemon's pid).
  head -c 18 /dev/urandom | base64 |
    env -i PATH="$PATH" HOME="$state/home" XDG_DATA_HOME="$state/data" XDG_CONFIG_HOME="$state/config" \
      XDG_CACHE_HOME="$state/cache" XDG_RUNTIME_DIR="$state/runtime" DBUS_SESSION_BUS_ADDRESS="$address" \
      gnome-keyring-daemon --foreground --unlock --components=secrets >"$state/keyring.log" 2>&1 &
  record_pid "$pids" $!

  # Ready when the daemon owns org.freedesktop.secrets on the bus.
  ok=0
  for ((i = 0; i < 100; i++)); do
    if DBUS_SESSION_BUS_ADDRESS="$address" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
         /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q 'boolean true'; then ok=1; break; fi
    sleep 0.1
  done
  if [ $ok != 1 ]; then
    echo "secrets: gnome-keyring-daemon did not take the bus name (see $state/keyring.log)" >&2
    stop_pids "$pids"
    exit 1
  fi
  {
    echo "export DBUS_SESSION_BUS_ADDRESS='$address'"
    echo "export QUARN_TEST_SECRET_SERVICE=1"
  } >"$envfile"
  ;;
stop)
  stop_pids "$pids"
  rm -f "$state/bus"
  ;;
*)
  echo "usage: secrets.sh start STATE ENV_FILE | stop STATE" >&2
  exit 2
  ;;
esac
