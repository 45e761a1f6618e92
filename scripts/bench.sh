#!/usr/bin/env bash
# The program against the reference statements (the summary and detail statements in their
# original words), side by side on generated histories. Not part of the test command.
#
# For each history, kapstats-sample-data fills a database; kapstats-bench then runs the program,
# installed in the end-to-end sandbox with the history's accounts in its password database, and
# the reference statement of the same query through the database's own shell (sqlite3, mariadb,
# psql), and prints one row per case: median times, their ratio (reference / program: how many
# times faster the program is) and the program's peak RSS.
#
# Histories: 500 accounts over 7 days and 5,000 over 1 day, one sample a minute, on SQLite with
# each index set (none, (server_id, created), covering); 500 accounts over 30 days on SQLite with
# (server_id, created) (its 30-day and 7-day windows); 5,000 accounts over 7 days on SQLite with
# (server_id, created) (the "week5000" kind); both sizes over 1 day on MariaDB and
# PostgreSQL with (server_id, created); and a PostgreSQL database holding 20 servers' two-day
# histories of 500 accounts written as their collectors write them, every minute each (the fleet,
# its rows interleaved in time, vacuumed), against the same server's history alone.
# scripts/fleet-bench.sh measures fleets of 1 to 100 servers, cold runs and the advised index.
#
# Each row's two sides are measured in alternated pairs after warm-ups; the ratio column is the
# median of the pairwise ratios program / reference (below 1: the program is faster), with the
# lowest and highest, next to the goal. KAPSTATS_BENCH_CPU=N pins every timed command to CPU N.
#
# Usage: scripts/bench.sh [scratch folder, default a new temporary one]
# Environment: KAPSTATS_BENCH_ACCOUNTS (default "500 5000"), KAPSTATS_BENCH_REPS (default 5),
# KAPSTATS_BENCH_FLEET (servers in the fleet database, default 20), KAPSTATS_BENCH_KINDS (which
# parts to run, default "sqlite month week5000 readers formats people mariadb postgresql fleet
# writer"; "formats"
# times a 30-day series in each format for people against its JSON detail; "people" and "writer"
# run on the histories of 500 accounts the other kinds made), KAPSTATS_BENCH_WRITER_RUNS (default
# 200).
#
# The people table: on each history of 500 accounts, a summary for people (peaks and values per
# period) in four formats against the JSON summary of the same window, and a 6-hour detail at 5m
# against 1h (kapstats-bench people).
# Needs root (the sandbox).
#
# The readers table: on each SQLite history with (server_id, created), the JSON summaries read by
# four connections against one (ORVANE_STATISTICS_READERS=4 and 1; kapstats-bench readers): wall
# and CPU time (goal: the CPU time at most 1.3 times one connection's), peak memory, and whether
# the documents are the same. The program's default is at most half the CPUs the machine gives
# it, so the rows of the other tables read in parallel only on a machine of 4 CPUs or more.
#
# The writer table: the program's one-day summary run again and again while a writer commits
# samples into its window (kapstats-bench writer), on SQLite in WAL and in rollback-journal mode;
# no document may mix two states. Its "read in parallel" column counts the runs whose summary
# several connections read (none in WAL mode, which this SQLite library reads with one).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench
scripts/build.sh release >/dev/null
scratch=${1:-$(mktemp -d /tmp/kapstats-bench.XXXXXX)}
mkdir -p "$scratch"
accounts_list=${KAPSTATS_BENCH_ACCOUNTS:-"500 5000"}
reps=${KAPSTATS_BENCH_REPS:-5}
fleet=${KAPSTATS_BENCH_FLEET:-20}
kinds=" ${KAPSTATS_BENCH_KINDS:-sqlite month week5000 readers formats people mariadb postgresql fleet writer} "
writer_runs=${KAPSTATS_BENCH_WRITER_RUNS:-200}
writer_histories=()  # "label|config" of each history the writer table uses
people_histories=()  # "label|config|days" of each history the people table uses
readers_histories=()  # "label|config|days" of each SQLite history the readers table uses
end=1714564800  # 2024-05-01 12:00 UTC: the histories end here, the windows too
sample=build/release/tools/sample_data/kapstats-sample-data
bench=build/release/benchmarks/kapstats-bench

export KAPSTATS_TEST_MYSQL_PORT=${KAPSTATS_TEST_MYSQL_PORT:-53316}
export KAPSTATS_TEST_PG_PORT=${KAPSTATS_TEST_PG_PORT:-55442}
export KAPSTATS_TEST_MYSQL_BUFFER_POOL=1G
. scripts/test-servers.sh
trap stop_test_servers EXIT
start_test_servers

# fill NAME CONFIG-TEXT ACCOUNTS DAYS INDEX [SERVERS [SAMPLE-DATA OPTION...]]: the configuration
# file of a history, made and filled once per scratch folder (a SQLite file found there is used as
# it is).
fill() {
  local name=$1 text=$2 accounts=$3 days=$4 index=$5 servers=${6:-1}
  printf '%s\n' "$text" >"$scratch/$name.cfg"
  if [ ! -e "$scratch/$name.done" ]; then
    echo "filling $name" >&2
    "$sample" --config "$scratch/$name.cfg" --accounts "$accounts" --days "$days" --end "$end" \
      --index "$index" --servers "$servers" "${@:7}" >&2
    touch "$scratch/$name.done"
  fi
  echo "$scratch/$name.cfg"
}

server_text() {  # DIALECT DATABASE
  local port=$KAPSTATS_TEST_PG_PORT
  if [ "$1" = mysql ]; then port=$KAPSTATS_TEST_MYSQL_PORT; fi
  printf 'db_type = %s\nconnect_string = stats:stats-pw@127.0.0.1:%s/%s' "$1" "$port" "$2"
}

create_database() {  # DIALECT DATABASE
  if [ "$1" = mysql ]; then
    MYSQL_PWD=stats-pw mariadb --protocol=TCP -h 127.0.0.1 -P "$KAPSTATS_TEST_MYSQL_PORT" -u stats \
      -e "CREATE DATABASE IF NOT EXISTS $2"
  else
    PGPASSWORD=stats-pw psql -X -q -h 127.0.0.1 -p "$KAPSTATS_TEST_PG_PORT" -U stats -d kapstats \
      -c "CREATE DATABASE $2" >/dev/null
  fi
}

echo "| history | case | program | reference | program / reference (lowest-highest) | goal | program peak RSS |"
echo "|---|---|---|---|---|---|---|"
for accounts in $accounts_list; do
  days=1
  if [ "$accounts" -le 500 ]; then days=7; fi
  for index in none server-created covering; do
    [[ $kinds == *" sqlite "* || ($kinds == *" people "* && $index != none) ]] || continue
    name=sqlite-$index-$accounts
    config=$(fill "$name" "$(printf 'db_type = sqlite\ndb_path = %s' "$scratch/$name.db")" \
      "$accounts" "$days" "$index")
    if [[ $kinds == *" sqlite "* ]]; then
      "$bench" cases --config "$config" --accounts "$accounts" --end "$end" --days "$days" \
        --reps "$reps" --label "SQLite, $index, $accounts accounts, $days d"
    fi
    if [ "$index" = server-created ] && [ "$accounts" = 500 ]; then
      writer_histories+=("SQLite, $days d|$config")
      readers_histories+=("SQLite, server-created, $accounts accounts, $days d|$config|$days")
    fi
    if [ "$index" != none ] && [ "$accounts" = 500 ]; then
      people_histories+=("SQLite, $index, $accounts accounts, $days d|$config|$days")
    fi
  done
  for dialect in mysql postgres; do
    label=MariaDB
    if [ "$dialect" = postgres ]; then label=PostgreSQL; fi
    [[ $kinds == *" ${label,,} "* ]] || continue
    database=kapstats_bench_${accounts}
    create_database "$dialect" "$database"
    rm -f "$scratch/$dialect-$accounts.done"  # the servers are new on every run
    config=$(fill "$dialect-$accounts" "$(server_text "$dialect" "$database")" "$accounts" 1 \
      server-created)
    "$bench" cases --config "$config" --accounts "$accounts" --end "$end" --days 1 \
      --reps "$reps" --label "$label, server-created, $accounts accounts, 1 d"
    if [ "$accounts" = 500 ]; then
      writer_histories+=("$label, 1 d|$config")
      people_histories+=("$label, server-created, $accounts accounts, 1 d|$config|1")
    fi
  done
done

if [[ $kinds == *" month "* ]]; then
  config=$(fill sqlite-month "$(printf 'db_type = sqlite\ndb_path = %s' "$scratch/sqlite-month.db")" \
    500 30 server-created)
  "$bench" cases --config "$config" --accounts 500 --end "$end" --days 30 --reps "$reps" \
    --label "SQLite, server-created, 500 accounts, 30 d"
  readers_histories+=("SQLite, server-created, 500 accounts, 30 d|$config|30")
fi

if [[ $kinds == *" week5000 "* ]]; then
  config=$(fill sqlite-week-5000 \
    "$(printf 'db_type = sqlite\ndb_path = %s' "$scratch/sqlite-week-5000.db")" 5000 7 server-created)
  "$bench" cases --config "$config" --accounts 5000 --end "$end" --days 7 --reps "$reps" \
    --label "SQLite, server-created, 5000 accounts, 7 d"
  readers_histories+=("SQLite, server-created, 5000 accounts, 7 d|$config|7")
fi

if [[ $kinds == *" readers "* ]] && [ ${#readers_histories[@]} -gt 0 ]; then
  echo
  echo "| history | case | 4 connections | 1 connection | 4 / 1 (lowest-highest) | CPU time 4 / 1 (lowest-highest) | goal (CPU) | peak RSS, 4 | peak RSS, 1 | same document |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for entry in "${readers_histories[@]}"; do
    IFS='|' read -r label config days <<<"$entry"
    accounts=500
    if [[ $label == *"5000 accounts"* ]]; then accounts=5000; fi
    "$bench" readers --config "$config" --accounts "$accounts" --end "$end" --days "$days" \
      --reps "$reps" --label "$label"
  done
fi

if [[ $kinds == *" formats "* ]]; then
  echo
  echo "| history | case | format | JSON | format / JSON (lowest-highest) | goal | format peak RSS |"
  echo "|---|---|---|---|---|---|---|"
  config=$(fill sqlite-month "$(printf 'db_type = sqlite\ndb_path = %s' "$scratch/sqlite-month.db")" \
    500 30 server-created)
  "$bench" formats --config "$config" --accounts 500 --end "$end" --days 30 --reps "$reps" \
    --label "SQLite, server-created, 500 accounts, 30 d"
fi

if [[ $kinds == *" people "* ]] && [ ${#people_histories[@]} -gt 0 ]; then
  echo
  echo "| history | case | program | baseline | program / baseline (lowest-highest) | goal | program peak RSS |"
  echo "|---|---|---|---|---|---|---|"
  for entry in "${people_histories[@]}"; do
    IFS='|' read -r label config days <<<"$entry"
    "$bench" people --config "$config" --accounts 500 --end "$end" --days "$days" \
      --reps "$reps" --label "$label"
  done
fi

if [[ $kinds == *" writer "* ]] && [ ${#writer_histories[@]} -gt 0 ]; then
  echo
  echo "| history (500 accounts) | journal | runs | read in parallel | mixed documents | states seen | commits |"
  echo "|---|---|---|---|---|---|---|"
  for entry in "${writer_histories[@]}"; do
    journals=wal
    if [[ ${entry%%|*} == SQLite* ]]; then journals="wal delete"; fi
    for journal in $journals; do
      # A mixed document is in the row; the other rows still run.
      "$bench" writer --config "${entry#*|}" --accounts 500 --end "$end" --label "${entry%%|*}" \
        --runs "$writer_runs" --journal "$journal" || true
    done
  done
fi

[[ $kinds == *" fleet "* ]] || exit 0
echo
echo "| fleet | case | in the fleet | this server alone | fleet / alone (lowest-highest) | goal | program peak RSS |"
echo "|---|---|---|---|---|---|---|"
create_database postgres kapstats_bench_alone
create_database postgres kapstats_bench_fleet
rm -f "$scratch/fleet-alone.done" "$scratch/fleet.done"
# Two days of history for one-day windows: alone, the window would otherwise be the whole table,
# read best by a sequential scan, while in the fleet the same rows are a twentieth of it.
alone=$(fill fleet-alone "$(server_text postgres kapstats_bench_alone)" 500 2 server-created)
fleet_config=$(fill fleet "$(server_text postgres kapstats_bench_fleet)" 500 2 server-created \
  "$fleet" --interleaved)
# A fleet's database is vacuumed as it is written (autovacuum), its statistics current.
for database in kapstats_bench_alone kapstats_bench_fleet; do
  PGPASSWORD=stats-pw psql -X -q -h 127.0.0.1 -p "$KAPSTATS_TEST_PG_PORT" -U stats -d "$database" \
    -c "VACUUM ANALYZE kap_stats2_history, kap_stats2_history_x60, kap_stats2_history_rgd"
done
"$bench" fleet --config "$fleet_config" --alone "$alone" --accounts 500 --end "$end" \
  --reps "$reps" --label "PostgreSQL, $fleet interleaved servers of 500 accounts, 2 d"
