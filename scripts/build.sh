#!/usr/bin/env bash
# Configures and builds one variant of the project into build/<variant>.
# Usage: scripts/build.sh release|sanitize [CMAKE_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."

variant=${1:-release}
# Line tables (-g1) are enough for a backtrace, and give a sanitizer's report its files and lines,
# in a quarter less compile time than -g. The package build uses the same flags, so that it can
# reuse the release build's objects; the sanitizer build too, for the code around the binary,
# which it compiles as the release build does (it turns the program's own code to -O0 with its
# assertions and the sanitizers).
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
case "$variant" in
  release) options=("${flags[@]}" -DKAPSTATS_BENCHMARKS=ON) ;;
  # The benchmarks are measured in the release build; nothing runs them under the sanitizers.
  sanitize) options=("${flags[@]}" -DKAPSTATS_SANITIZE=ON -DKAPSTATS_BENCHMARKS=OFF) ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
# Ninja starts a target's files as soon as their own inputs are ready, not after every library
# before them is linked: on two cores it keeps both busy. A folder configured for another
# generator is configured anew.
if [ -f "build/$variant/CMakeCache.txt" ] &&
  ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "build/$variant/CMakeCache.txt"; then
  rm -rf "build/$variant"
fi
cmake -G Ninja -S . -B "build/$variant" -DKAPSTATS_WERROR=ON "${options[@]}" "${@:2}" >/dev/null
cmake --build "build/$variant" -j "$(nproc)"
