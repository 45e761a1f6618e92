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
echo "== package"
scripts/package.sh
KAPSTATS_PACKAGE=$(ls "$PWD"/build/package/orvane-statistics_*.deb)
export KAPSTATS_PACKAGE
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for variant in release sanitize; do
  echo "== $variant build"
  scripts/build.sh "$variant"
  echo "== $variant tests"
  (cd "build/$variant" && ctest --output-on-failure -j "$(nproc)")
done
