#!/usr/bin/env bash
# Configures and builds one variant of the project into build/<variant>.
# Usage: scripts/build.sh release|sanitize
set -euo pipefail
cd "$(dirname "$0")/.."

variant=${1:-release}
case "$variant" in
  release) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  # The benchmarks are measured in the release build; nothing runs them under the sanitizers.
  sanitize) options=(-DCMAKE_BUILD_TYPE=Debug -DKAPSTATS_SANITIZE=ON -DKAPSTATS_BENCHMARKS=OFF) ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
cmake -S . -B "build/$variant" -DKAPSTATS_WERROR=ON "${options[@]}" >/dev/null
cmake --build "build/$variant" -j "$(nproc)"
