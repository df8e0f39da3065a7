#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, and runs the
# example host on a bundled example in a scratch directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTABULA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build/release/example_host"
