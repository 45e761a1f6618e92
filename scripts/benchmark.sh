#!/usr/bin/env bash
# Builds the release variant and runs the benchmarks: Google Benchmark programs (helper runs, a
# whole summary run in the sandbox) and the peak-memory runs of kapstats-rss in every format (a
# 300,000-bucket detail report, a 10,000-account 1-hour summary, a 500-account 7-day summary; a
# summary with 40,000 --show columns) and the p50 and p99 of concurrent runs while a writer
# commits.
# Usage: scripts/benchmark.sh [scratch folder for the databases, default a temporary one]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
scripts/build.sh release
scratch=${1:-$(mktemp -d /tmp/kapstats-benchmark.XXXXXX)}
rss=build/release/benchmarks/kapstats-rss

echo "== peak memory (goals: under 200 MiB for the detail, under 64 MiB for 10,000 accounts)"
[ -f "$scratch/detail.db" ] || "$rss" prepare-detail "$scratch/detail.db"
[ -f "$scratch/summary.db" ] || "$rss" prepare-summary "$scratch/summary.db"
[ -f "$scratch/accounts.db" ] || "$rss" prepare-accounts "$scratch/accounts.db"
for mode in detail accounts summary; do
  for format in json csv tsv table svg openmetrics; do
    printf '%-8s %-11s ' "$mode" "$format"
    "$rss" "$mode" "$scratch/$mode.db" "$([ "$format" = json ] || echo "$format")"
  done
done
# --compare: both windows together hold what one window holds above.
for mode in detail accounts summary; do
  for format in json csv table svg; do
    printf '%-16s %-11s ' "compare-$mode" "$format"
    "$rss" "compare-$mode" "$scratch/$mode.db" "$([ "$format" = json ] || echo "$format")"
  done
done
printf '%-8s %-11s ' wide json
"$rss" wide "$scratch/summary.db"
# The summaries read by one connection and by four (ORVANE_STATISTICS_READERS; at most half the
# CPUs there are): a read in parallel stays within the same goals.
for readers in 1 4; do
  for mode in accounts summary; do
    printf '%-8s %-11s ' "$mode" "readers=$readers"
    ORVANE_STATISTICS_READERS=$readers "$rss" "$mode" "$scratch/$mode.db"
  done
done

echo "== load: 20 runs at once while a writer commits"
"$rss" load "$scratch/summary.db"

echo "== speed"
build/release/benchmarks/kapstats-benchmarks
