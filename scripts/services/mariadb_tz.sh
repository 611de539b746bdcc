#!/usr/bin/env bash
# mariadb_tz.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# A MariaDB server whose global time zone is '+05:30', for the tools that read or write TIMESTAMP
# values across two sessions. Exports the variables of mariadb.sh under the prefix
# QUARN_TEST_MYSQL_TZ_.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUARN_MARIADB_ENV_PREFIX=QUARN_TEST_MYSQL_TZ QUARN_MARIADB_OPTIONS="default_time_zone='+05:30'" \
  exec bash "$here/mariadb.sh" "$@"
