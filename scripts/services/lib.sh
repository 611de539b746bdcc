# Shared by the service scripts: free loopback ports, waiting, pid files.
free_port() {
  python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}
wait_port() { # host port seconds
  local i
  for ((i = 0; i < ${3:-30} * 10; i++)); do
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
record_pid() { echo "$2" >>"$1"; } # pidfile pid
stop_pids() { # pidfile
  [ -f "$1" ] || return 0
  local p
  for p in $(tac "$1"); do kill "$p" 2>/dev/null || true; done
  sleep 0.3
  for p in $(tac "$1"); do kill -9 "$p" 2>/dev/null || true; done
  rm -f "$1"
}
start_private_bus() { # state pidfile name -> prints the bus address; a session bus of its own, no auto-start
  local state=$1 pidfile=$2 name=$3 bus="$1/bus" i
  cat >"$state/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$state/bus.conf" --nofork --nosyslog >"$state/dbus.log" 2>&1 &
  record_pid "$pidfile" $!
  for ((i = 0; i < 100; i++)); do [ -S "$bus" ] && break; sleep 0.05; done
  [ -S "$bus" ] || { echo "$name: the bus did not come up (see $state/dbus.log)" >&2; return 1; }
  echo "unix:path=$bus"
}
