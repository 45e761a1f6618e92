#!/usr/bin/env bash
# Installs what is missing, builds orvane-statistics, generates a statistics database of a few
# hundred accounts over thirty days and shows the reports the program prints for it, in JSON and in
# the formats for people; the example charts go to docs/. The program runs as installed, in a
# private mount namespace (needs root), so the machine is not changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
scripts/build.sh release >/dev/null
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
mkdir -p docs
"${sudo[@]}" build/release/kapstats-cli/tests/e2e/kapstats-demo "$PWD/docs"
# The charts as a viewer shows them, for the README.
for chart in docs/detail-example docs/detail-30d-example docs/summary-example; do
  rsvg-convert "$chart.svg" -o "$chart.png"
done
