#!/usr/bin/env bash
# Installs the peers that the benchmark under bench/ compares against on a
# Debian machine: SQLite's development files, and Xbase64's headers with its
# 32-bit runtime library and a compiler that builds 32-bit programs (the
# 64-bit build of that library misreads its own files, so the benchmark's
# xBase side is a 32-bit helper). Packages already present are left alone;
# without them CMake leaves the benchmark, or its xBase side, out.
set -euo pipefail
packages=(libsqlite3-dev libxbase64-dev libxbase64-1:i386 g++-multilib)
bash "$(dirname "$0")/install-packages.sh" --i386 "${packages[@]}"
