#!/usr/bin/env bash
# Builds the Debian package as a packager would: without the tests (BUILD_TESTING=OFF, with
# GoogleTest, Google Benchmark and valijson declared absent, so nothing but the runtime
# libraries' -dev packages and scdoc can be needed), prefix /usr, -O2 as Debian builds, with
# line tables only (the package strips the debugging information; the release build of the tests
# has the same flags, so ccache hands its objects over). Then checks the
# installed file list against packaging/installed-files.txt, makes the .deb with CPack, shows its
# control data and contents, and runs lintian on it, which must report no error and no warning.
# Writes build/package/orvane-statistics_<version>_<arch>.deb.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
dir=build/package
rm -rf "$dir"
cmake -G Ninja -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DKAPSTATS_WERROR=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_valijson=ON >/dev/null
cmake --build "$dir" -j "$(nproc)"

echo "== installed files"
DESTDIR="$PWD/$dir/staging" cmake --install "$dir" --strip >/dev/null
(cd "$dir/staging" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort) > "$dir/installed-files.txt"
cat "$dir/installed-files.txt"
diff -u packaging/installed-files.txt "$dir/installed-files.txt"

echo "== package"
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/orvane-statistics_*.deb)
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

echo "== lintian"
lintian --fail-on error,warning --display-info "$deb"
echo "$deb"
