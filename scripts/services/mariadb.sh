#!/usr/bin/env bash
# mariadb.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# A throw-away MariaDB server on 127.0.0.1: fresh data directory, its own free port and Unix socket,
# TLS with a test CA and a server certificate for localhost and 127.0.0.1, started as root (no systemd)
# and stopped by the pid it recorded. Passwords are random for every start.
#
# ENV_FILE exports (the prefix is QUARN_TEST_MYSQL, or QUARN_MARIADB_ENV_PREFIX when set, so a second
# instance can run beside the first):
#   QUARN_TEST_MYSQL_HOST            127.0.0.1
#   QUARN_TEST_MYSQL_PORT            TCP port
#   QUARN_TEST_MYSQL_SOCKET          Unix socket path
#   QUARN_TEST_MYSQL_ADMIN_USER      all privileges and PROXY (with grant option), mysql_native_password, over TCP
#   QUARN_TEST_MYSQL_ADMIN_PASSWORD
#   QUARN_TEST_MYSQL_USER            mysql_native_password, all privileges on QUARN_TEST_MYSQL_DATABASE
#   QUARN_TEST_MYSQL_PASSWORD
#   QUARN_TEST_MYSQL_EMPTY_USER      empty password, all privileges on QUARN_TEST_MYSQL_DATABASE
#   QUARN_TEST_MYSQL_TLS_USER        REQUIRE SSL, all privileges on QUARN_TEST_MYSQL_DATABASE
#   QUARN_TEST_MYSQL_TLS_PASSWORD
#   QUARN_TEST_MYSQL_DATABASE        an empty database the users above may use ("quarn_test")
#   QUARN_TEST_MYSQL_CA              the test CA certificate (PEM) that signed the server certificate
#   QUARN_TEST_MYSQL_VERSION         the server's version text
# The server runs with performance_schema on (statement digests). QUARN_MARIADB_OPTIONS, when set, holds
# more [mysqld] lines (one per line) for an instance that must differ (name case, time zone...); a
# later line wins over the defaults above it. QUARN_MARIADB_INIT_SQL, when set, is run as root once the
# accounts above exist (a replication account, a replica's link to its source...).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

cmd=${1:?usage: mariadb.sh start STATE_DIR ENV_FILE | stop STATE_DIR}
state=${2:?state dir}

stop() {
  local pidfile="$state/pids" p i
  if [ -f "$pidfile" ]; then
    for p in $(tac "$pidfile"); do kill "$p" 2>/dev/null || true; done
    # Let the server shut down cleanly for a moment before the hard stop.
    for ((i = 0; i < 100; i++)); do
      local alive=0
      for p in $(cat "$pidfile"); do kill -0 "$p" 2>/dev/null && alive=1; done
      [ $alive = 0 ] && break
      sleep 0.1
    done
    stop_pids "$pidfile"
  fi
  if [ -f "$state/sockdir" ]; then rm -rf "$(cat "$state/sockdir")"; rm -f "$state/sockdir"; fi
}

if [ "$cmd" = stop ]; then stop; exit 0; fi
[ "$cmd" = start ] || { echo "mariadb.sh: unknown command $cmd" >&2; exit 2; }
envfile=${3:?env file}

mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
[ -x "$mariadbd" ] || { echo "mariadb.sh: mariadbd not found (install mariadb-server)" >&2; exit 1; }

mkdir -p "$state"
state=$(cd "$state" && pwd)
rm -rf "$state/data" "$state/tls"
mkdir -p "$state/data" "$state/tls" "$state/tmp"

# Unix socket paths are limited to 107 bytes; use a short folder when STATE_DIR is deep.
sock="$state/mysqld.sock"
if [ ${#sock} -gt 100 ]; then
  sockdir=$(mktemp -d /tmp/quarn-mdb.XXXXXX)
  echo "$sockdir" >"$state/sockdir"
  sock="$sockdir/mysqld.sock"
fi

# TLS: a test CA and a server certificate for localhost and 127.0.0.1.
tls="$state/tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=quarn test CA" \
  -keyout "$tls/ca-key.pem" -out "$tls/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$tls/server-key.pem" -out "$tls/server.csr" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyEncipherment" \
  "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" -CAcreateserial \
  -days 30 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
chmod 600 "$tls"/*-key.pem

port=$(free_port)
cat >"$state/my.cnf" <<CNF
[mysqld]
user=root
datadir=$state/data
tmpdir=$state/tmp
socket=$sock
port=$port
bind-address=127.0.0.1
skip-name-resolve
pid-file=$state/mysqld.pid
log-error=$state/error.log
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
innodb_buffer_pool_size=128M
innodb_log_file_size=48M
innodb_flush_log_at_trx_commit=2
max_connections=200
max_allowed_packet=64M
performance_schema=ON
ssl_ca=$tls/ca.pem
ssl_cert=$tls/server.pem
ssl_key=$tls/server-key.pem
${QUARN_MARIADB_OPTIONS:-}
[client]
socket=$sock
CNF

mariadb-install-db --defaults-file="$state/my.cnf" --skip-test-db --auth-root-authentication-method=socket \
  >"$state/install.log" 2>&1 || { cat "$state/install.log" >&2; exit 1; }

"$mariadbd" --defaults-file="$state/my.cnf" </dev/null >>"$state/server.out" 2>&1 &
record_pid "$state/pids" $!

for ((i = 0; i < 600; i++)); do
  [ -S "$sock" ] && mariadb --defaults-file="$state/my.cnf" -uroot -e 'SELECT 1' >/dev/null 2>&1 && break
  kill -0 "$(tail -1 "$state/pids")" 2>/dev/null || { echo "mariadb.sh: server exited" >&2; tail -20 "$state/error.log" >&2; exit 1; }
  sleep 0.1
done
wait_port 127.0.0.1 "$port" 30 || { echo "mariadb.sh: port $port not open" >&2; tail -20 "$state/error.log" >&2; exit 1; }

pw() { openssl rand -hex 12; }
admin_pw=$(pw); user_pw=$(pw); tls_pw=$(pw)
db=quarn_test
mariadb --defaults-file="$state/my.cnf" -uroot <<SQL
CREATE DATABASE $db CHARACTER SET utf8mb4;
CREATE USER 'quarn_admin'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$admin_pw');
GRANT ALL PRIVILEGES ON *.* TO 'quarn_admin'@'%' WITH GRANT OPTION;
GRANT PROXY ON ''@'%' TO 'quarn_admin'@'%' WITH GRANT OPTION;
CREATE USER 'quarn_user'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$user_pw');
GRANT ALL PRIVILEGES ON $db.* TO 'quarn_user'@'%';
CREATE USER 'quarn_empty'@'%' IDENTIFIED VIA mysql_native_password USING '';
GRANT ALL PRIVILEGES ON $db.* TO 'quarn_empty'@'%';
CREATE USER 'quarn_tls'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$tls_pw') REQUIRE SSL;
GRANT ALL PRIVILEGES ON $db.* TO 'quarn_tls'@'%';
FLUSH PRIVILEGES;
SQL
if [ -n "${QUARN_MARIADB_INIT_SQL:-}" ]; then
  printf '%s\n' "$QUARN_MARIADB_INIT_SQL" | mariadb --defaults-file="$state/my.cnf" -uroot
fi
version=$(mariadb --defaults-file="$state/my.cnf" -uroot -N -B -e 'SELECT VERSION()')

umask 077
prefix=${QUARN_MARIADB_ENV_PREFIX:-QUARN_TEST_MYSQL}
sed "s/^export QUARN_TEST_MYSQL_/export ${prefix}_/" >"$envfile" <<ENV
export QUARN_TEST_MYSQL_HOST=127.0.0.1
export QUARN_TEST_MYSQL_PORT=$port
export QUARN_TEST_MYSQL_SOCKET=$sock
export QUARN_TEST_MYSQL_ADMIN_USER=quarn_admin
export QUARN_TEST_MYSQL_ADMIN_PASSWORD=$admin_pw
export QUARN_TEST_MYSQL_USER=quarn_user
export QUARN_TEST_MYSQL_PASSWORD=$user_pw
export QUARN_TEST_MYSQL_EMPTY_USER=quarn_empty
export QUARN_TEST_MYSQL_TLS_USER=quarn_tls
export QUARN_TEST_MYSQL_TLS_PASSWORD=$tls_pw
export QUARN_TEST_MYSQL_DATABASE=$db
export QUARN_TEST_MYSQL_CA=$tls/ca.pem
export QUARN_TEST_MYSQL_VERSION=$version
ENV
echo "mariadb: $version on 127.0.0.1:$port"
