#!/usr/bin/env bash
# Installs what building and testing TABULA32 needs on a Debian machine:
# a C++20 compiler, CMake, GoogleTest, and clang with its sanitizer and fuzzer
# runtimes (for the fuzz targets). Packages already present are left alone.
set -euo pipefail
packages=(g++ cmake make pkg-config libgtest-dev clang libclang-rt-14-dev)
bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"

# The independent tools of the interoperability tests (CTest label "interop").
bash "$(dirname "$0")/install-peers.sh"

# The peers of the benchmark (its 1,000-record smoke run is part of the tests).
bash "$(dirname "$0")/install-bench-deps.sh"
