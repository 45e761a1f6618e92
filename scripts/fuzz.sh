#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer (clang 14) for a number of seconds, starting from its seed
# corpus in fuzz/corpus/TARGET. New inputs go to build/fuzz/corpus-TARGET; a crash is written to
# build/fuzz/ as crash-… and the run stops. Copy a crash into fuzz/corpus/TARGET to keep it.
# Usage: scripts/fuzz.sh cli|time|config|location|helper_answer|json_writer SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target}
seconds=${2:?seconds}

scripts/install-deps.sh fuzz
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAPSTATS_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "fuzz-$target"
mkdir -p "build/fuzz/corpus-$target"
cd build/fuzz
"./fuzz/fuzz-$target" -max_total_time="$seconds" -print_final_stats=1 \
  "corpus-$target" "../../fuzz/corpus/$target"
