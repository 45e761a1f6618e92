#!/usr/bin/env bash
# Throwaway MariaDB and PostgreSQL servers for the tests: data in temporary folders, listening on
# loopback only. Source this file, call start_test_servers, and stop_test_servers when done (the
# caller's trap). start_test_servers exports what the tests read:
#   KAPSTATS_TEST_MYSQL_PORT, KAPSTATS_TEST_MYSQL_SOCKET   user stats / stats-pw, database kapstats
#   KAPSTATS_TEST_PG_PORT                                  user stats / stats-pw, database kapstats
# start_postgres_standby, after them, exports
#   KAPSTATS_TEST_PG_STANDBY_PORT                          a hot standby of that PostgreSQL server
#                                                          (pg_basebackup -R), which cancels a
#                                                          reader in replay's way after 100 ms
# On both, stats may create databases named kapstats_… for a test of its own.
# MariaDB also has 'sockonly' / sock-pw, whose password the server accepts through the socket
# only (over TCP the account has another password, so the login is rejected with 1045).

KAPSTATS_TEST_MYSQL_PORT=${KAPSTATS_TEST_MYSQL_PORT:-53306}
KAPSTATS_TEST_PG_PORT=${KAPSTATS_TEST_PG_PORT:-55432}
KAPSTATS_TEST_PG_STANDBY_PORT=${KAPSTATS_TEST_PG_STANDBY_PORT:-$((KAPSTATS_TEST_PG_PORT + 1))}
# The tests' data is small; the benchmarks give MariaDB a buffer pool of a real server's size.
KAPSTATS_TEST_MYSQL_BUFFER_POOL=${KAPSTATS_TEST_MYSQL_BUFFER_POOL:-16M}
PG_BIN=/usr/lib/postgresql/15/bin
mysql_dir=""
pg_dir=""
pg_standby_dir=""

# In a session of its own: a restart from a child process outlives that process's group.
launch_mariadb() {
  setsid runuser -u mysql -- /usr/sbin/mariadbd --no-defaults --datadir="$mysql_dir/data" \
    --socket="$mysql_dir/mysqld.sock" --pid-file="$mysql_dir/mysqld.pid" \
    --port="$KAPSTATS_TEST_MYSQL_PORT" --bind-address=127.0.0.1 --skip-name-resolve \
    --log-error="$mysql_dir/error.log" --innodb-buffer-pool-size="$KAPSTATS_TEST_MYSQL_BUFFER_POOL" --innodb-log-file-size=4M \
    --skip-log-bin --innodb-flush-log-at-trx-commit=0 >/dev/null 2>&1 &
}

start_mariadb() {
  mysql_dir=$(mktemp -d /tmp/kapstats-mariadb.XXXXXX)
  chmod 755 "$mysql_dir"
  chown mysql:mysql "$mysql_dir"
  mariadb-install-db --no-defaults --user=mysql --datadir="$mysql_dir/data" \
    --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
    >"$mysql_dir/install.log" 2>&1 || { cat "$mysql_dir/install.log" >&2; return 1; }
  launch_mariadb
  local i
  for i in $(seq 300); do
    if mariadb-admin --no-defaults --socket="$mysql_dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
      mariadb --no-defaults --socket="$mysql_dir/mysqld.sock" -uroot <<'SQL'
CREATE DATABASE kapstats;
CREATE USER 'stats'@'127.0.0.1' IDENTIFIED BY 'stats-pw';
CREATE USER 'stats'@'localhost' IDENTIFIED BY 'stats-pw';
CREATE USER 'sockonly'@'localhost' IDENTIFIED BY 'sock-pw';
CREATE USER 'sockonly'@'127.0.0.1' IDENTIFIED BY 'another-pw';
GRANT ALL ON kapstats.* TO 'stats'@'127.0.0.1';
GRANT ALL ON kapstats.* TO 'stats'@'localhost';
GRANT ALL ON kapstats.* TO 'sockonly'@'localhost';
GRANT ALL ON `kapstats\_%`.* TO 'stats'@'127.0.0.1';
GRANT ALL ON `kapstats\_%`.* TO 'stats'@'localhost';
SQL
      export KAPSTATS_TEST_MYSQL_PORT KAPSTATS_TEST_MYSQL_SOCKET="$mysql_dir/mysqld.sock"
      return 0
    fi
    sleep 0.1
  done
  echo "MariaDB did not start:" >&2
  cat "$mysql_dir/error.log" >&2
  return 1
}

pg_options() {
  echo "-p $KAPSTATS_TEST_PG_PORT -k $pg_dir -c listen_addresses=127.0.0.1 -F -c fsync=off -c full_page_writes=off"
}

start_postgres() {
  pg_dir=$(mktemp -d /tmp/kapstats-postgres.XXXXXX)
  chmod 755 "$pg_dir"
  chown postgres:postgres "$pg_dir"
  runuser -u postgres -- "$PG_BIN/initdb" -D "$pg_dir/data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 --no-sync -E UTF8 --locale=C.UTF-8 >"$pg_dir/initdb.log" 2>&1 \
    || { cat "$pg_dir/initdb.log" >&2; return 1; }
  runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 30 \
    -o "$(pg_options)" start >/dev/null || { cat "$pg_dir/server.log" >&2; return 1; }
  runuser -u postgres -- psql -q -h "$pg_dir" -p "$KAPSTATS_TEST_PG_PORT" -U postgres \
    -c "CREATE ROLE stats LOGIN CREATEDB PASSWORD 'stats-pw'" -c "CREATE DATABASE kapstats OWNER stats" \
    >/dev/null
  export KAPSTATS_TEST_PG_PORT
}

start_postgres_standby() {
  pg_standby_dir=$(mktemp -d /tmp/kapstats-pgstandby.XXXXXX)
  chmod 755 "$pg_standby_dir"
  chown postgres:postgres "$pg_standby_dir"
  # A fast checkpoint: a spread one paces its writes over minutes, even for a fresh server's.
  runuser -u postgres -- "$PG_BIN/pg_basebackup" -h "$pg_dir" -p "$KAPSTATS_TEST_PG_PORT" \
    -U postgres -D "$pg_standby_dir/data" -R -X stream --checkpoint=fast \
    >"$pg_standby_dir/basebackup.log" 2>&1 || { cat "$pg_standby_dir/basebackup.log" >&2; return 1; }
  runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$pg_standby_dir/data" -l "$pg_standby_dir/server.log" \
    -w -t 30 -o "-p $KAPSTATS_TEST_PG_STANDBY_PORT -k $pg_standby_dir -c listen_addresses=127.0.0.1 -F -c hot_standby=on -c max_standby_streaming_delay=100ms" \
    start >/dev/null || { cat "$pg_standby_dir/server.log" >&2; return 1; }
  export KAPSTATS_TEST_PG_STANDBY_PORT
}

start_test_servers() {
  start_mariadb && start_postgres
}

stop_test_servers() {
  if [ -n "$mysql_dir" ]; then
    if [ -f "$mysql_dir/mysqld.pid" ]; then
      local pid
      pid=$(cat "$mysql_dir/mysqld.pid")
      kill -TERM "$pid" 2>/dev/null
      while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    fi
    rm -rf "$mysql_dir"
    mysql_dir=""
  fi
  if [ -n "$pg_standby_dir" ]; then
    runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$pg_standby_dir/data" -m immediate -w stop \
      >/dev/null 2>&1
    rm -rf "$pg_standby_dir"
    pg_standby_dir=""
  fi
  if [ -n "$pg_dir" ]; then
    runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null 2>&1
    rm -rf "$pg_dir"
    pg_dir=""
  fi
}

# For cold-cache measurements: restarts a server started here, its data kept, with its files
# evicted from the page cache in between (clean pages only; nothing is lost). The folder is the
# one start_test_servers made ($mysql_dir, $pg_dir).
stop_mariadb_process() {
  local pid
  pid=$(cat "$mysql_dir/mysqld.pid")
  kill -TERM "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}

evict_from_page_cache() {  # FOLDER
  sync
  python3 - "$1" <<'PY'
import os, sys
for root, _, files in os.walk(sys.argv[1]):
    for name in files:
        try:
            fd = os.open(os.path.join(root, name), os.O_RDONLY)
        except OSError:
            continue
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
PY
}

restart_cold() {  # mysql|postgres
  if [ "$1" = mysql ]; then
    stop_mariadb_process
    evict_from_page_cache "$mysql_dir/data"
    launch_mariadb
    local i
    for i in $(seq 600); do
      mariadb-admin --no-defaults --socket="$mysql_dir/mysqld.sock" -uroot ping >/dev/null 2>&1 &&
        return 0
      sleep 0.05
    done
    return 1
  fi
  runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$pg_dir/data" -m fast -w stop >/dev/null
  evict_from_page_cache "$pg_dir/data"
  runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 30 \
    -o "$(pg_options)" start >/dev/null
}
