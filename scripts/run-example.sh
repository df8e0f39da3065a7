#!/usr/bin/env bash
# The main job: installs what a fresh machine lacks, builds the library and the
# tabula tool, and runs the tool on a bundled example in a scratch directory:
# a few thousand plane elements (scripts/make-elements.sh, deterministic) are
# imported into an element table with its "SECTION+ID" index, one element is
# found by its key, one section is listed in key order, and the index is
# checked against the table.
#
# usage: run-example.sh [COUNT]   (elements to generate, default 3000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-3000}"

bash "$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABULA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tabula >/dev/null
tabula="$build/tools/tabula"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

step() { printf '\n== %s\n$ %s\n' "$1" "${*:2}"; "${@:2}"; }
# The command line as shown, with the tool's path shortened.
tabula() { "$tabula" "$@"; }

bash "$root/scripts/make-elements.sh" "$count" >elements.tsv
printf '== The example: %s plane elements in elements.tsv, for instance\n' "$(wc -l <elements.tsv)"
head -3 elements.tsv | tr '\t' '|'

step "A plane element table with a TEXT field of 40 and EXTLINK" \
  tabula create plan --plane --text 40 --link
step "Import the elements (populate mode, the index rebuilt at the end)" \
  tabula import plan elements.tsv
step "The table" tabula info plan
step "Its index" tabula info PLAN.NDX

# An element from the middle of the file, found by its full key.
line="$(sed -n "$(((count + 1) / 2))p" elements.tsv)"
key="$(cut -f1 <<<"$line")$(cut -f2 <<<"$line")"
step "Find element $(cut -f2 <<<"$line") of section $(cut -f1 <<<"$line") by its key" \
  tabula seek plan PLAN.NDX "$key"

step "Section R (the roof) in key order" \
  tabula list plan --index PLAN.NDX --from R --while SECTION=R \
  --fields SECTION,ID,DESCR,LAYER,VX1,VY1,VX2,VY2,RAD

step "Check the index against the table" tabula check plan PLAN.NDX
printf '\nThe main job ran to the end.\n'
