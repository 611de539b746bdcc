#!/usr/bin/env bash
# mariadb_nops.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# A MariaDB server started with performance_schema off, so it collects no statement digests.
# Exports the variables of mariadb.sh under the prefix QUARN_TEST_MYSQL_NOPS_.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUARN_MARIADB_ENV_PREFIX=QUARN_TEST_MYSQL_NOPS QUARN_MARIADB_OPTIONS="performance_schema=OFF" \
  exec bash "$here/mariadb.sh" "$@"
