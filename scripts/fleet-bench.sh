#!/usr/bin/env bash
# A host's reports in a fleet's shared database against the same host's history alone, on
# PostgreSQL and MariaDB, as a fleet's DBA would measure them. Not part of the test command.
#
# Each fleet database holds SERVERS servers' histories written as their collectors write them,
# every minute each, so that one host's rows are spread through the whole table
# (kapstats-sample-data --interleaved); the host's own database holds its history alone. Both
# have the collector's (server_id, created) indexes. For each size the host's 1-hour and 1-day
# summaries and its 1-day detail run warm (after a warm-up), and the 1-day summary cold (before
# each run the server restarts and its files leave the page cache), in alternated pairs
# (kapstats-bench fleet: the two documents must be byte-identical); then the same with the index
# the program advises under -v, (server_id, id, created), added to the fleet's database.
#
# The histories are scaled down to fit a 2-core machine: FLEET_ACCOUNTS accounts (default 10) and
# one reseller per server, FLEET_DAYS days (default 4) of history for 1-day windows.
#
# Usage: scripts/fleet-bench.sh [scratch folder]
# Environment: FLEET_POSTGRES_SIZES (default "1 10 50 100"), FLEET_MARIADB_SIZES (default
# "1 10 50"), FLEET_ACCOUNTS, FLEET_DAYS, FLEET_REPS (warm pairs, default 7), FLEET_COLD_REPS
# (cold pairs, default 3). Needs root (the sandbox, the servers' restarts).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench
scripts/build.sh release >/dev/null
scratch=${1:-$(mktemp -d /tmp/kapstats-fleet.XXXXXX)}
mkdir -p "$scratch"
pg_sizes=${FLEET_POSTGRES_SIZES-"1 10 50 100"}
mariadb_sizes=${FLEET_MARIADB_SIZES-"1 10 50"}
accounts=${FLEET_ACCOUNTS:-10}
days=${FLEET_DAYS:-4}
reps=${FLEET_REPS:-7}
cold_reps=${FLEET_COLD_REPS:-3}
end=1714564800  # 2024-05-01 12:00 UTC: the histories end here, the windows too
sample=build/release/tools/sample_data/kapstats-sample-data
bench=build/release/benchmarks/kapstats-bench

export KAPSTATS_TEST_MYSQL_PORT=${KAPSTATS_TEST_MYSQL_PORT:-53326}
export KAPSTATS_TEST_PG_PORT=${KAPSTATS_TEST_PG_PORT:-55452}
export KAPSTATS_TEST_MYSQL_BUFFER_POOL=1G
. scripts/test-servers.sh
trap stop_test_servers EXIT
start_test_servers

sql() {  # DIALECT DATABASE STATEMENT
  if [ "$1" = mysql ]; then
    MYSQL_PWD=stats-pw mariadb --protocol=TCP -h 127.0.0.1 -P "$KAPSTATS_TEST_MYSQL_PORT" -u stats \
      -D "$2" -e "$3"
  else
    PGPASSWORD=stats-pw psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$KAPSTATS_TEST_PG_PORT" \
      -U stats -d "$2" -c "$3" >/dev/null
  fi
}

# fill DIALECT DATABASE SERVERS [--interleaved]: the database made and filled; prints its
# configuration file.
fill() {
  local dialect=$1 database=$2 servers=$3 port=$KAPSTATS_TEST_PG_PORT
  if [ "$dialect" = mysql ]; then port=$KAPSTATS_TEST_MYSQL_PORT; fi
  if [ "$dialect" = mysql ]; then
    sql mysql kapstats "CREATE DATABASE $database"
  else
    sql postgres kapstats "CREATE DATABASE $database"
  fi
  printf 'db_type = %s\nconnect_string = stats:stats-pw@127.0.0.1:%s/%s\n' "$dialect" "$port" \
    "$database" >"$scratch/$database.cfg"
  local started=$SECONDS
  "$sample" --config "$scratch/$database.cfg" --accounts "$accounts" --resellers 1 \
    --days "$days" --end "$end" --servers "$servers" "${@:4}" \
    >/dev/null 2>"$scratch/fill.err" || { grep -v NOTICE "$scratch/fill.err" >&2; exit 1; }
  # A fleet's database is vacuumed as it is written (autovacuum): its visibility map is set, so
  # that an index can answer a count alone.
  # Its statistics are current too (MariaDB would otherwise plan the copied tables of
  # --interleaved, and any table after a restart, from a sample of its first pages).
  if [ "$dialect" = postgres ]; then
    sql postgres "$database" "VACUUM ANALYZE kap_stats2_history, kap_stats2_history_x60, kap_stats2_history_rgd"
  else
    sql mysql "$database" "ANALYZE TABLE kap_stats2_history, kap_stats2_history_x60, kap_stats2_history_rgd" >/dev/null
  fi
  echo "filled $database ($servers servers) in $((SECONDS - started)) s" >&2
  echo "$scratch/$database.cfg"
}

size_of() {  # DIALECT DATABASE: the raw table and its indexes
  if [ "$1" = mysql ]; then
    MYSQL_PWD=stats-pw mariadb --protocol=TCP -h 127.0.0.1 -P "$KAPSTATS_TEST_MYSQL_PORT" -u stats \
      -N -e "SELECT CONCAT(ROUND(data_length / 1048576), ' MiB table, ', ROUND(index_length / 1048576), ' MiB indexes') FROM information_schema.TABLES WHERE table_schema = '$2' AND table_name = 'kap_stats2_history'"
  else
    PGPASSWORD=stats-pw psql -X -q -At -h 127.0.0.1 -p "$KAPSTATS_TEST_PG_PORT" -U stats -d "$2" \
      -c "SELECT pg_size_pretty(pg_table_size('kap_stats2_history')) || ' table, ' || pg_size_pretty(pg_indexes_size('kap_stats2_history')) || ' indexes'"
  fi
}

echo "| database | servers | index | case | in the fleet | alone | fleet / alone (lowest-highest) | goal | peak RSS |"
echo "|---|---|---|---|---|---|---|---|---|"
for dialect in postgres mysql; do
  label=PostgreSQL sizes=$pg_sizes
  if [ "$dialect" = mysql ]; then label=MariaDB sizes=$mariadb_sizes; fi
  [ -n "$sizes" ] || continue
  alone=$(fill "$dialect" kapstats_fleet_alone 1)
  for servers in $sizes; do
    database=kapstats_fleet_$servers
    fleet=$(fill "$dialect" "$database" "$servers" --interleaved)
    echo "$label, $servers servers: $(size_of "$dialect" "$database")" >&2
    for index in "collector's" "advised"; do
      if [ "$index" = advised ]; then
        started=$SECONDS
        if [ "$dialect" = mysql ]; then
          sql mysql "$database" "ALTER TABLE kap_stats2_history ADD INDEX kap_stats2_history_server_id_id_created (server_id, id, created), ALGORITHM=INPLACE, LOCK=NONE"
          sql mysql "$database" "ALTER TABLE kap_stats2_history_x60 ADD INDEX kap_stats2_history_x60_server_id_id_created (server_id, id, created), ALGORITHM=INPLACE, LOCK=NONE"
          sql mysql "$database" "ANALYZE TABLE kap_stats2_history, kap_stats2_history_x60" >/dev/null
        else
          sql postgres "$database" "CREATE INDEX CONCURRENTLY kap_stats2_history_server_id_id_created ON kap_stats2_history (server_id, id, created)"
          sql postgres "$database" "CREATE INDEX CONCURRENTLY kap_stats2_history_x60_server_id_id_created ON kap_stats2_history_x60 (server_id, id, created)"
        fi
        echo "$label, $servers servers, index added in $((SECONDS - started)) s: $(size_of "$dialect" "$database")" >&2
      fi
      row="$label | $servers | $index"
      "$bench" fleet --config "$fleet" --alone "$alone" --accounts "$accounts" --end "$end" \
        --reps "$reps" --label "$row" --case "summary 1h" --case "summary 1d" \
        --case "detail 1d@5m"
      "$bench" fleet --config "$fleet" --alone "$alone" --accounts "$accounts" --end "$end" \
        --reps "$cold_reps" --label "$row" --case "summary 1d" \
        --cold "cd '$PWD' && . scripts/test-servers.sh && mysql_dir='$mysql_dir' pg_dir='$pg_dir' restart_cold $dialect"
    done
    if [ "$dialect" = mysql ]; then
      sql mysql kapstats "DROP DATABASE $database"
    else
      sql postgres kapstats "DROP DATABASE $database"
    fi
  done
done
