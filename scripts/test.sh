#!/usr/bin/env bash
# Installs what is missing, builds and checks the Debian package, then builds and runs every test
# twice: a normal build and a build with AddressSanitizer and UndefinedBehaviorSanitizer. The
# package test installs that package in a throwaway root.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
stage_started=$SECONDS
# "== name", after the time the stage before it took.
stage() {
  if [ -n "${stage_name:-}" ]; then
    echo "-- $stage_name took $((SECONDS - stage_started)) s"
  fi
  stage_name=$1
  stage_started=$SECONDS
  echo "== $1"
}
stage "dependencies"
scripts/install-deps.sh test
stage "test servers"
. scripts/test-servers.sh
trap stop_test_servers EXIT
start_test_servers
stage "format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Most tests wait (for a server, a child process, a bound): three at a time per core keep the cores
# busy.
run_tests() { (cd "build/$1" && ctest --output-on-failure -j "$(($(nproc) * 3))"); }

# The package build compiles the program's sources with the release build's flags: ccache hands
# it the release build's objects instead of compiling them twice (build folders not hashed); a
# second run of this script takes every unchanged object from it.
stage "release build"
# The unity files live in each build folder: paths are hashed relative to it (CCACHE_BASEDIR).
export CCACHE_DIR="$PWD/build/ccache" CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$PWD"
export CMAKE_CXX_COMPILER_LAUNCHER=ccache
# The test programs' precompiled headers may be cached too.
export CCACHE_SLOPPINESS=pch_defines,time_macros
# The benchmarks are built by the scripts that run them.
scripts/build.sh release -DKAPSTATS_BENCHMARKS=OFF
stage "package"
scripts/package.sh
KAPSTATS_PACKAGE=$(ls "$PWD"/build/package/orvane-statistics_*.deb)
export KAPSTATS_PACKAGE
# The release tests mostly wait, so the sanitizer build compiles beside them, at a lower priority
# so that it takes only the time they leave. Their output is printed when they end, whole.
stage "release tests beside the sanitize build"
release_log=build/release-tests.log
(
  tests_started=$SECONDS
  status=0
  run_tests release >"$release_log" 2>&1 || status=$?
  echo "-- release tests took $((SECONDS - tests_started)) s" >>"$release_log"
  exit "$status"
) &
release_tests=$!
build_started=$SECONDS
build_status=0
nice -n 10 scripts/build.sh sanitize || build_status=$?
echo "-- sanitize build took $((SECONDS - build_started)) s"
release_status=0
wait "$release_tests" || release_status=$?
echo "== release tests"
cat "$release_log"
if [ "$build_status" -ne 0 ]; then exit "$build_status"; fi
if [ "$release_status" -ne 0 ]; then exit "$release_status"; fi
stage "sanitize tests"
run_tests sanitize
stage "done"
echo "-- all stages took $((SECONDS - started)) s"
