#!/usr/bin/env bash
# mariadb_primary.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# A MariaDB server that writes a binary log (server_id 1) and holds a replication account, the source
# of mariadb_replica.sh. A server of its own, so that the rest of the suite's traffic never reaches the
# replica. Exports the variables of mariadb.sh under the prefix QUARN_TEST_MYSQL_PRIMARY_, and
#   QUARN_TEST_MYSQL_PRIMARY_REPL_USER      REPLICATION SLAVE only
#   QUARN_TEST_MYSQL_PRIMARY_REPL_PASSWORD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${1:-}" = start ] || exec bash "$here/mariadb.sh" "$@"
envfile=${3:?env file}
repl_pw=$(openssl rand -hex 12)
QUARN_MARIADB_ENV_PREFIX=QUARN_TEST_MYSQL_PRIMARY \
  QUARN_MARIADB_OPTIONS=$'server_id=1\nlog_bin=quarn-bin\nbinlog_format=ROW' \
  QUARN_MARIADB_INIT_SQL="CREATE USER 'quarn_repl'@'%' IDENTIFIED BY '$repl_pw';
GRANT REPLICATION SLAVE ON *.* TO 'quarn_repl'@'%';" \
  bash "$here/mariadb.sh" "$@"
cat >>"$envfile" <<ENV
export QUARN_TEST_MYSQL_PRIMARY_REPL_USER=quarn_repl
export QUARN_TEST_MYSQL_PRIMARY_REPL_PASSWORD=$repl_pw
ENV
