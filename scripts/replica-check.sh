#!/usr/bin/env bash
# The program against read replicas, with an account that may only read the three history
# tables: a PostgreSQL hot standby (pg_basebackup -R) and a MariaDB replica, both on loopback,
# each beside its primary. Every report's document from the replica must be byte-identical to the
# primary's (the run's timestamp aside); a failure to read is a failure, never an empty success.
# Not part of the test command: it starts four servers.
#
# Usage: scripts/replica-check.sh   (as root; prints one line per comparison, exits 1 on a
# difference)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench >/dev/null
scripts/build.sh release >/dev/null
sample=build/release/tools/sample_data/kapstats-sample-data
bench=build/release/benchmarks/kapstats-bench
end=1714564800
accounts=10
work=$(mktemp -d /tmp/kapstats-replica.XXXXXX)
chmod 755 "$work"
PG_BIN=/usr/lib/postgresql/15/bin
pg_port=55462 standby_port=55463 maria_port=53336 replica_port=53337
pids=()

stop_all() {
  for dir in "$work/pg" "$work/standby"; do
    [ -d "$dir/data" ] && runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir/data" -m immediate -w \
      stop >/dev/null 2>&1 || true
  done
  for dir in "$work/maria" "$work/replica"; do
    if [ -f "$dir/mysqld.pid" ]; then
      local pid
      pid=$(cat "$dir/mysqld.pid")
      kill -TERM "$pid" 2>/dev/null || true
      while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    fi
  done
  rm -rf "$work"
}
trap stop_all EXIT

# --- PostgreSQL: a primary, its data, a reader, and a hot standby made by pg_basebackup -R.
mkdir -p "$work/pg" "$work/standby"
chown postgres:postgres "$work/pg" "$work/standby"
runuser -u postgres -- "$PG_BIN/initdb" -D "$work/pg/data" -U postgres --auth-local=trust \
  --auth-host=scram-sha-256 --no-sync -E UTF8 --locale=C.UTF-8 >/dev/null
runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -t 30 \
  -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1" start >/dev/null
pg() { runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -h "$work/pg" -p "$pg_port" -U postgres "$@"; }
pg -c "CREATE ROLE stats LOGIN PASSWORD 'stats-pw'" -c "CREATE DATABASE kapstats OWNER stats"
printf 'db_type = postgres\nconnect_string = stats:stats-pw@127.0.0.1:%s/kapstats\n' "$pg_port" \
  >"$work/pg.cfg"
"$sample" --config "$work/pg.cfg" --accounts "$accounts" --days 2 --end "$end" >/dev/null \
  2>"$work/fill.err" || { cat "$work/fill.err" >&2; exit 1; }
# The reader may connect and read the three history tables, nothing else.
pg -d kapstats -c "CREATE ROLE reader LOGIN PASSWORD 'reader-pw'" \
  -c "REVOKE ALL ON SCHEMA public FROM PUBLIC" -c "GRANT USAGE ON SCHEMA public TO reader" \
  -c "GRANT SELECT ON kap_stats2_history, kap_stats2_history_x60, kap_stats2_history_rgd TO reader"
runuser -u postgres -- "$PG_BIN/pg_basebackup" -h "$work/pg" -p "$pg_port" -U postgres \
  -D "$work/standby/data" -R -X stream --checkpoint=fast >/dev/null
runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$work/standby/data" -l "$work/standby/server.log" -w \
  -t 30 -o "-p $standby_port -k $work/standby -c listen_addresses=127.0.0.1 -c hot_standby=on" \
  start >/dev/null
in_recovery=$(runuser -u postgres -- psql -X -At -h "$work/standby" -p "$standby_port" -U postgres \
  -c "SELECT pg_is_in_recovery()")
[ "$in_recovery" = t ] || { echo "the standby is not in recovery" >&2; exit 1; }
printf 'db_type = postgres\nconnect_string = reader:reader-pw@127.0.0.1:%s/kapstats\n' \
  "$standby_port" >"$work/standby.cfg"

# --- MariaDB: a primary with a binary log, its data, a reader, and a read-only replica.
launch() {  # DIR PORT SERVER_ID EXTRA...
  mkdir -p "$1"
  chown mysql:mysql "$1"
  mariadb-install-db --no-defaults --user=mysql --datadir="$1/data" \
    --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve >/dev/null 2>&1
  setsid runuser -u mysql -- /usr/sbin/mariadbd --no-defaults --datadir="$1/data" \
    --socket="$1/mysqld.sock" --pid-file="$1/mysqld.pid" --port="$2" --bind-address=127.0.0.1 \
    --skip-name-resolve --log-error="$1/error.log" --server-id="$3" "${@:4}" >/dev/null 2>&1 &
  local i
  for i in $(seq 300); do
    mariadb-admin --no-defaults --socket="$1/mysqld.sock" -uroot ping >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  cat "$1/error.log" >&2
  return 1
}
launch "$work/maria" "$maria_port" 1 --log-bin="$work/maria/binlog" --binlog-format=ROW
launch "$work/replica" "$replica_port" 2 --read-only
maria() { mariadb --no-defaults --socket="$work/$1/mysqld.sock" -uroot "${@:2}"; }
maria maria <<SQL
CREATE USER 'repl'@'127.0.0.1' IDENTIFIED BY 'repl-pw';
GRANT REPLICATION SLAVE ON *.* TO 'repl'@'127.0.0.1';
SQL
maria replica <<SQL
CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=$maria_port, MASTER_USER='repl',
  MASTER_PASSWORD='repl-pw', MASTER_USE_GTID=slave_pos;
START SLAVE;
SQL
maria maria <<'SQL'
CREATE DATABASE kapstats;
CREATE USER 'stats'@'127.0.0.1' IDENTIFIED BY 'stats-pw';
GRANT ALL ON kapstats.* TO 'stats'@'127.0.0.1';
SQL
printf 'db_type = mysql\nconnect_string = stats:stats-pw@127.0.0.1:%s/kapstats\n' "$maria_port" \
  >"$work/maria.cfg"
"$sample" --config "$work/maria.cfg" --accounts "$accounts" --days 2 --end "$end" >/dev/null
maria maria <<'SQL'
CREATE USER 'reader'@'127.0.0.1' IDENTIFIED BY 'reader-pw';
GRANT SELECT ON kapstats.kap_stats2_history TO 'reader'@'127.0.0.1';
GRANT SELECT ON kapstats.kap_stats2_history_x60 TO 'reader'@'127.0.0.1';
GRANT SELECT ON kapstats.kap_stats2_history_rgd TO 'reader'@'127.0.0.1';
SQL
# The replica has caught up when it has applied the primary's last transaction.
position=$(maria maria -N -e "SELECT @@gtid_binlog_pos")
maria replica -N -e "SELECT MASTER_GTID_WAIT('$position', 60)" | grep -qx 0 ||
  { echo "the replica did not catch up" >&2; maria replica -e "SHOW SLAVE STATUS\G" >&2; exit 1; }
printf 'db_type = mysql\nconnect_string = reader:reader-pw@127.0.0.1:%s/kapstats\n' \
  "$replica_port" >"$work/replica.cfg"

# --- The same reports from each primary and its replica.
document() {  # CONFIG ARGS...: the document, its run's timestamp read as 0
  "$bench" run --config "$1" --accounts "$accounts" -- "${@:2}" 2>"$work/err" |
    sed -E 's/"timestamp":[0-9]+/"timestamp":0/'
}
reports=(
  "--json --show all --limit 0 --from 2024-04-30T12:00 --to 2024-05-01T12:00"
  "--json --show all --from 2024-05-01T11:00 --to 2024-05-01T12:00"
  "--json --show all --id 1001 --time-unit 5m --from 2024-04-30T12:00 --to 2024-05-01T12:00"
  "--format csv --id 1002 --from 2024-04-30T12:00 --to 2024-05-01T12:00"
)
failed=0
for pair in "pg standby PostgreSQL" "maria replica MariaDB"; do
  read -r primary replica label <<<"$pair"
  for report in "${reports[@]}"; do
    # The dates' T stands for the blank between date and time.
    args=()
    for word in $report; do args+=("${word/T/ }"); done
    a=$(document "$work/$primary.cfg" "${args[@]}")
    b=$(document "$work/$replica.cfg" "${args[@]}")
    if [ -n "$a" ] && [ "$a" = "$b" ] && [[ $a != *'"result":"Failed'* ]]; then
      echo "$label: primary and replica agree, ${#a} bytes: $report"
    else
      echo "$label: DIFFERENT for $report" >&2
      diff <(echo "$a") <(echo "$b") | head -5 >&2
      failed=1
    fi
  done
  # The reader's -v on the replica: the catalog it may read says which index is missing.
  "$bench" run --config "$work/$replica.cfg" --accounts "$accounts" -- -j -v --show cpu --period 1h \
    2>&1 >/dev/null | grep -E "Advice|WARN|ERROR" | sed "s/^/$label replica, -v: /" || true
done
exit "$failed"
