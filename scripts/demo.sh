#!/usr/bin/env bash
# Installs what is missing, builds orvane-statistics, generates a statistics database of a few
# hundred accounts over thirty days and shows the reports the program prints for it, in JSON and in
# the formats for people; the example charts go to build/demo/, or with --refresh-docs to the
# tracked ones in docs/. The program runs as installed, in a private mount namespace (needs root),
# so the machine is not changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
scripts/build.sh release >/dev/null
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
charts=build/demo
if [ "${1:-}" = "--refresh-docs" ]; then charts=docs; fi
mkdir -p "$charts"
"${sudo[@]}" build/release/kapstats-cli/tests/e2e/kapstats-demo "$PWD/$charts"
# The charts as a viewer shows them (for the README, in docs/).
for chart in "$charts"/detail-example "$charts"/detail-30d-example "$charts"/detail-5m-example \
  "$charts"/summary-example; do
  rsvg-convert "$chart.svg" -o "$chart.png"
done
