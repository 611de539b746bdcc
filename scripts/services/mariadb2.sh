#!/usr/bin/env bash
# mariadb2.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# A second throw-away MariaDB server beside the first (its own port, data folder and passwords), for
# the tools that move data between two servers. Exports the variables of mariadb.sh under the prefix
# QUARN_TEST_MYSQL2_ instead of QUARN_TEST_MYSQL_.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QUARN_MARIADB_ENV_PREFIX=QUARN_TEST_MYSQL2 exec bash "$here/mariadb.sh" "$@"
