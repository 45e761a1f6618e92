#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh build|test|bench|fuzz|package
# "package" is what a package build needs and nothing more: the runtime libraries' -dev packages,
# scdoc, and the tools that make and check a .deb.
set -euo pipefail

package_packages=(
  g++ cmake ninja-build pkg-config
  libcli11-dev nlohmann-json3-dev libexpected-dev libunistring-dev
  libsqlite3-dev libpq-dev libmariadb-dev libsmartcols-dev
  scdoc gzip
  dpkg-dev file lintian
)
build_packages=(
  "${package_packages[@]}"
  libgtest-dev libbenchmark-dev libvalijson-dev man-db groff-base
)
test_packages=(clang-format util-linux mariadb-server mariadb-client postgresql-15 postgresql-client-15
  librsvg2-bin libxml2-utils tzdata ccache python3-prometheus-client
  systemd prometheus prometheus-node-exporter)
fuzz_packages=(clang-14 libclang-rt-14-dev)
bench_packages=(sqlite3)

wanted=("${build_packages[@]}")
if [ "${1:-build}" = package ]; then wanted=("${package_packages[@]}"); fi
if [ "${1:-build}" = test ]; then wanted+=("${test_packages[@]}"); fi
if [ "${1:-build}" = bench ]; then wanted+=("${test_packages[@]}" "${bench_packages[@]}"); fi
if [ "${1:-build}" = fuzz ]; then wanted+=("${fuzz_packages[@]}"); fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
