#!/usr/bin/env bash
# sshd.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# Two throw-away OpenSSH servers on 127.0.0.1, each on its own free port, with their own host key and
# config under STATE_DIR: one that allows TCP forwarding (only to loopback targets) and one that
# refuses it. Logins are for one system user created here with a random name and password and
# removed again by stop; it may log in with either of two keys (one with a passphrase) or its
# password, and may run no command. Needs root (the user, password logins); otherwise not started.
#
# ENV_FILE exports:
#   QUARN_TEST_SSH_HOST             127.0.0.1
#   QUARN_TEST_SSH_PORT             port of the server that allows forwarding
#   QUARN_TEST_SSH_NOFORWARD_PORT   port of the server with AllowTcpForwarding no
#   QUARN_TEST_SSH_USER             the login name
#   QUARN_TEST_SSH_PASSWORD         its password
#   QUARN_TEST_SSH_KEY              private key file without a passphrase
#   QUARN_TEST_SSH_PASSPHRASE_KEY   private key file protected by QUARN_TEST_SSH_PASSPHRASE
#   QUARN_TEST_SSH_PASSPHRASE
#   QUARN_TEST_SSH_HOST_KEY         the servers' public host key (one known_hosts key text)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

cmd=${1:?usage: sshd.sh start STATE_DIR ENV_FILE | stop STATE_DIR}
state=${2:?state dir}

# useradd/userdel lock /etc/passwd; another run may hold the lock for a moment.
retry() {
  local i
  for ((i = 0; i < 50; i++)); do "$@" 2>"$state/user.err" && return 0; sleep 0.2; done
  cat "$state/user.err" >&2
  return 1
}

stop() {
  stop_pids "$state/pids"
  if [ -f "$state/user" ]; then
    retry userdel -f "$(cat "$state/user")" || true
    rm -f "$state/user"
  fi
}

if [ "$cmd" = stop ]; then stop; exit 0; fi
[ "$cmd" = start ] || { echo "sshd.sh: unknown command $cmd" >&2; exit 2; }
envfile=${3:?env file}

sshd=/usr/sbin/sshd
[ -x "$sshd" ] || { echo "sshd.sh: $sshd not found (install openssh-server)" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  echo "sshd.sh: not started: needs root to create its login user" >&2
  exit 0
fi

mkdir -p "$state"
state=$(cd "$state" && pwd)
rm -rf "$state/keys" "$state/home"
mkdir -p "$state/keys" "$state/home"
mkdir -p /run/sshd  # sshd's privilege-separation folder
chmod 0755 /run/sshd

keys=$state/keys
ssh-keygen -q -t ed25519 -N '' -C "quarn test host" -f "$keys/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -C "quarn test key" -f "$keys/client_ed25519"
passphrase=$(openssl rand -hex 12)
ssh-keygen -q -t ed25519 -N "$passphrase" -C "quarn test key (passphrase)" -f "$keys/client_pass_ed25519"
cat "$keys/client_ed25519.pub" "$keys/client_pass_ed25519.pub" >"$keys/authorized_keys"

user=quarnssh$(openssl rand -hex 4)
password=$(openssl rand -hex 12)
retry useradd -M -d "$state/home" -s /bin/sh -c "quarn test login" "$user"
echo "$user" >"$state/user"
chown "$user" "$state/home"
printf '%s:%s\n' "$user" "$password" | retry chpasswd

write_config() { # file port forwarding
  cat >"$1" <<CFG
ListenAddress 127.0.0.1
Port $2
HostKey $keys/host_ed25519
PidFile $state/sshd-$2.pid
AuthorizedKeysFile $keys/authorized_keys
StrictModes no
UsePAM no
AllowUsers $user
PermitRootLogin no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitEmptyPasswords no
AllowTcpForwarding $3
PermitOpen 127.0.0.1:* localhost:* [::1]:*
GatewayPorts no
AllowAgentForwarding no
AllowStreamLocalForwarding no
X11Forwarding no
PermitTunnel no
PermitTTY no
ForceCommand /bin/false
PrintMotd no
MaxStartups 50:30:100
LogLevel VERBOSE
CFG
}

start_one() { # name forwarding -> prints the port
  local port
  port=$(free_port)
  write_config "$state/$1.conf" "$port" "$2"
  "$sshd" -t -f "$state/$1.conf" >&2
  "$sshd" -D -e -f "$state/$1.conf" </dev/null >>"$state/$1.log" 2>&1 &
  record_pid "$state/pids" $!
  wait_port 127.0.0.1 "$port" 30 || { echo "sshd.sh: $1 not listening on $port" >&2; tail -20 "$state/$1.log" >&2; exit 1; }
  echo "$port"
}

port=$(start_one sshd yes)
noforward_port=$(start_one sshd-noforward no)

umask 077
cat >"$envfile" <<ENV
export QUARN_TEST_SSH_HOST=127.0.0.1
export QUARN_TEST_SSH_PORT=$port
export QUARN_TEST_SSH_NOFORWARD_PORT=$noforward_port
export QUARN_TEST_SSH_USER=$user
export QUARN_TEST_SSH_PASSWORD=$password
export QUARN_TEST_SSH_KEY=$keys/client_ed25519
export QUARN_TEST_SSH_PASSPHRASE_KEY=$keys/client_pass_ed25519
export QUARN_TEST_SSH_PASSPHRASE=$passphrase
export QUARN_TEST_SSH_HOST_KEY="$(cut -d' ' -f1,2 "$keys/host_ed25519.pub")"
ENV
echo "sshd: 127.0.0.1:$port (forwarding), 127.0.0.1:$noforward_port (no forwarding), user $user"
