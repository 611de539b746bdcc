#!/usr/bin/env bash
# mariadb_replica.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# A MariaDB server (server_id 2) replicating from mariadb_primary.sh over loopback: GTID positions,
# starting from where the source stood when the replica came up, the replication threads running.
# Reads the source's variables from mariadb_primary.env beside its own env file; not started when
# that file is missing. Exports the variables of mariadb.sh under the prefix QUARN_TEST_MYSQL_REPLICA_.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${1:-}" = start ] || exec bash "$here/mariadb.sh" "$@"
state=${2:?state dir}
envfile=${3:?env file}
source_env="$(dirname "$envfile")/mariadb_primary.env"
if [ ! -f "$source_env" ]; then
  echo "mariadb_replica.sh: not started: start mariadb_primary first" >&2
  exit 0
fi
. "$source_env"
src_port=$QUARN_TEST_MYSQL_PRIMARY_PORT
# The source's own set-up (its accounts) is in its binary log: start after it.
pos=$(MYSQL_PWD=$QUARN_TEST_MYSQL_PRIMARY_ADMIN_PASSWORD mariadb -h127.0.0.1 -P"$src_port" \
  -u"$QUARN_TEST_MYSQL_PRIMARY_ADMIN_USER" -N -B -e 'SELECT @@GLOBAL.gtid_binlog_pos')
QUARN_MARIADB_ENV_PREFIX=QUARN_TEST_MYSQL_REPLICA QUARN_MARIADB_OPTIONS="server_id=2" \
  QUARN_MARIADB_INIT_SQL="SET GLOBAL gtid_slave_pos = '$pos';
CHANGE MASTER TO MASTER_HOST = '127.0.0.1', MASTER_PORT = $src_port,
  MASTER_USER = '$QUARN_TEST_MYSQL_PRIMARY_REPL_USER', MASTER_PASSWORD = '$QUARN_TEST_MYSQL_PRIMARY_REPL_PASSWORD',
  MASTER_USE_GTID = slave_pos;
START SLAVE;" \
  bash "$here/mariadb.sh" "$@"
for ((i = 0; i < 300; i++)); do
  running=$(mariadb --defaults-file="$state/my.cnf" -uroot -N -B -e \
    "SELECT COUNT(*) FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'SLAVE_RUNNING' AND VARIABLE_VALUE = 'ON'")
  [ "$running" = 1 ] && { echo "mariadb_replica: replicating from 127.0.0.1:$src_port"; exit 0; }
  sleep 0.1
done
echo "mariadb_replica.sh: replication did not start" >&2
mariadb --defaults-file="$state/my.cnf" -uroot -e 'SHOW SLAVE STATUS\G' >&2 || true
exit 1
