#!/usr/bin/env bash
# Installs what is missing, builds and checks the Debian package, then builds and runs every test
# twice: a normal build and a build with AddressSanitizer and UndefinedBehaviorSanitizer. The
# package test installs that package in a throwaway root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
. scripts/test-servers.sh
trap stop_test_servers EXIT
start_test_servers
echo "== format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests() { (cd "build/$1" && ctest --output-on-failure -j "$(nproc)"); }

# The package build compiles the program's sources with the release build's flags: ccache hands
# it the release build's objects instead of compiling them twice (build folders not hashed).
echo "== release build"
export CCACHE_DIR="$PWD/build/ccache" CCACHE_NOHASHDIR=1
CMAKE_CXX_COMPILER_LAUNCHER=ccache scripts/build.sh release
echo "== package"
CMAKE_CXX_COMPILER_LAUNCHER=ccache scripts/package.sh
KAPSTATS_PACKAGE=$(ls "$PWD"/build/package/orvane-statistics_*.deb)
export KAPSTATS_PACKAGE
echo "== release tests"
run_tests release
echo "== sanitize build"
scripts/build.sh sanitize
echo "== sanitize tests"
run_tests sanitize
