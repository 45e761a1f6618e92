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
start_postgres_standby
stage "format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Most tests wait (for a server, a child process, a bound): three at a time per core keep the cores
# busy. (Run beside the sanitizer build instead, they slowed it by as much as they took.)
run_tests() { (cd "build/$1" && ctest --output-on-failure -j "$(($(nproc) * 3))"); }

# The package build compiles the program's sources with the release build's flags, and the
# sanitizer build the code around the binary: ccache hands them the release build's objects
# instead of compiling them again (build folders not hashed); a second run of this script takes
# every unchanged object from it.
stage "release build"
# The unity files live in each build folder: paths are hashed relative to it (CCACHE_BASEDIR).
export CCACHE_DIR="$PWD/build/ccache" CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$PWD"
export CMAKE_CXX_COMPILER_LAUNCHER=ccache
# The precompiled GoogleTest may be cached too.
export CCACHE_SLOPPINESS=pch_defines,time_macros
# The benchmarks are built by the scripts that run them.
scripts/build.sh release -DKAPSTATS_BENCHMARKS=OFF
stage "package"
scripts/package.sh
KAPSTATS_PACKAGE=$(ls "$PWD"/build/package/orvane-statistics_*.deb)
export KAPSTATS_PACKAGE
stage "release tests"
run_tests release
stage "sanitize build"
scripts/build.sh sanitize
stage "sanitize tests"
# The release run's times of the tests (ctest's cost data) let the sanitizer run start the
# longest ones first instead of ending on them.
costs=Testing/Temporary/CTestCostData.txt
if [ -f "build/release/$costs" ] && [ ! -f "build/sanitize/$costs" ]; then
  mkdir -p "build/sanitize/${costs%/*}"
  cp "build/release/$costs" "build/sanitize/$costs"
fi
run_tests sanitize
stage "done"
echo "-- all stages took $((SECONDS - started)) s"
