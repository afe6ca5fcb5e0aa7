#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing;
# packages named as arguments are installed too (scripts/fuzz.sh names clang's).
set -euo pipefail
need=()
for pkg in cmake g++ make libgtest-dev libbenchmark-dev valgrind liblzma-dev libxxhash-dev pybind11-dev python3-dev python3-pytest pkg-config "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "missing packages: ${need[*]} (run as root to install)"; exit 1; fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${need[@]}"
fi
