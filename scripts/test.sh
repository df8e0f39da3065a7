#!/usr/bin/env bash
# Builds the project twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for variant in plain sanitize; do
  dir=build/$variant
  flag=OFF
  [ "$variant" = sanitize ] && flag=ON
  cmake -S . -B "$dir" -DTABULA_SANITIZE=$flag -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build) =="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

# Fuzz targets: a bounded run of each over its seed corpus (clang, libFuzzer).
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTABULA_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz --target fuzz_targets -j "$jobs"
echo "== fuzz smoke runs =="
ctest --test-dir build/fuzz -L fuzz --output-on-failure

# The 32-bit Windows DLL: cross-built with MinGW-w64 and tested under Wine.
bash scripts/test-windows.sh
