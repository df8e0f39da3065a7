#!/usr/bin/env bash
# Runs the benchmark against the peers: installs them if missing, builds the
# release configuration, and runs tabula_bench in a scratch directory on the
# local disk. Without arguments: N = 100,000 and 1,000,000, 100,000 seeks,
# five runs of every side (medians), this library with its default settings and
# with a 4 MiB work arena and a node cache (64 MiB asked), both SQLite
# configurations, and Xbase64 where its index holds. Any arguments replace
# those defaults (see tabula_bench --help), for example:  scripts/bench.sh --n 10000,100000 --runs 1 --csv curve.csv
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-bench-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABULA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tabula_bench
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tabula-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [ $# -eq 0 ]; then
  set -- --n 100000,1000000 --seeks 100000 --runs 5 \
    --peers ours,ours-arena,sqlite,sqlite-fast,xbase
fi
"$build/bench/tabula_bench" --dir "$work" "$@"
