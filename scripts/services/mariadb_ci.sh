#!/usr/bin/env bash
# mariadb_ci.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# A MariaDB server that compares table and schema names without letter case
# (lower_case_table_names=1, on a fresh data folder), for the name-case rules. Exports the variables of
# mariadb.sh under the prefix QUARN_TEST_MYSQL_CI_.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUARN_MARIADB_ENV_PREFIX=QUARN_TEST_MYSQL_CI QUARN_MARIADB_OPTIONS="lower_case_table_names=1" \
  exec bash "$here/mariadb.sh" "$@"
