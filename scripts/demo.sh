#!/usr/bin/env bash
# Installs what is missing, builds orvane-statistics and shows what it prints.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
scripts/build.sh release >/dev/null
binary=build/release/kapstats-cli/orvane-statistics

echo "\$ orvane-statistics --help"
"$binary" --help
echo
echo "\$ orvane-statistics --json --by-fault memory"
"$binary" --json --by-fault memory
