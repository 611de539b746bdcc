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
