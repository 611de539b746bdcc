#!/usr/bin/env bash
# z-notify.sh start STATE ENV_FILE | stop STATE
# A recording notification service (tests/support/notify_service.py) owning
# org.freedesktop.Notifications on the test session bus: the bus of the secrets service when it runs
# (its env file lies beside ours), otherwise a private bus started here. Writes QUARN_TEST_NOTIFY_LOG
# (one JSON line per notification received) and DBUS_SESSION_BUS_ADDRESS to ENV_FILE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"

cmd=$1
state=$(mkdir -p "$2" && cd "$2" && pwd)
pids="$state/pids"

case "$cmd" in
start)
  envfile=$3
  address=
  secrets_env="$(dirname "$state")/secrets.env"
  if [ -f "$secrets_env" ]; then
    address=$(. "$secrets_env" && echo "${DBUS_SESSION_BUS_ADDRESS:-}")
  fi
  if [ -z "$address" ]; then
    address=$(start_private_bus "$state" "$pids" notify)
  fi
  log="$state/notifications.jsonl"
  : >"$log"
  /usr/bin/python3 -u "$root/tests/support/notify_service.py" --bus "$address" --log "$log" \
    >"$state/service.out" 2>"$state/service.err" &
  record_pid "$pids" $!
  for ((i = 0; i < 100; i++)); do grep -q ready "$state/service.out" 2>/dev/null && break; sleep 0.05; done
  if ! grep -q ready "$state/service.out"; then
    echo "notify: the notification service did not take its name (see $state/service.err)" >&2
    stop_pids "$pids"
    exit 1
  fi
  {
    echo "export DBUS_SESSION_BUS_ADDRESS='$address'"
    echo "export QUARN_TEST_NOTIFY_LOG='$log'"
  } >"$envfile"
  ;;
stop)
  stop_pids "$pids"
  rm -f "$state/bus"
  ;;
*)
  echo "usage: z-notify.sh start STATE ENV_FILE | stop STATE" >&2
  exit 2
  ;;
esac
