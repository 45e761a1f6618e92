#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal build and a build
# with AddressSanitizer and UndefinedBehaviorSanitizer.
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
for variant in release sanitize; do
  echo "== $variant build"
  scripts/build.sh "$variant"
  echo "== $variant tests"
  (cd "build/$variant" && ctest --output-on-failure -j "$(nproc)")
done
