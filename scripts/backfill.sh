#!/usr/bin/env bash
# The way into Prometheus, shown on the demo's data: one account's day in OpenMetrics
# (--format openmetrics), backfilled into a Prometheus database with promtool, and the CPU
# values read back from it beside the report's own. Needs root, as the demo does; installs the
# prometheus package (promtool) when it is missing.
# Usage: scripts/backfill.sh [scratch folder]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
if ! command -v promtool >/dev/null; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    prometheus >/dev/null
fi
scripts/build.sh release >/dev/null
work=${1:-$(mktemp -d)}
mkdir -p "$work"
build/release/kapstats-cli/tests/e2e/kapstats-demo "$work" "$work/day.om" >/dev/null 2>&1

echo "== the report: $(grep -c '^orvane_statistics_' "$work/day.om") samples; its CPU usage:"
grep '^orvane_statistics_usage_ratio{' "$work/day.om" > "$work/cpu.om"
head -3 "$work/cpu.om"
echo "== promtool tsdb create-blocks-from openmetrics"
rm -rf "$work/tsdb"
promtool tsdb create-blocks-from openmetrics "$work/day.om" "$work/tsdb"
echo "== read back: promtool tsdb dump --match 'orvane_statistics_usage_ratio{resource=\"cpu\"}'"
# A backfilled database has blocks only; dump opens it as a server would, write-ahead log and all.
mkdir -p "$work/tsdb/wal"
promtool tsdb dump --match 'orvane_statistics_usage_ratio{resource="cpu"}' "$work/tsdb" \
  > "$work/dump.txt"
head -3 "$work/dump.txt"
