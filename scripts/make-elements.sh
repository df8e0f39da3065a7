#!/usr/bin/env bash
# Writes a deterministic set of plane elements as tab-separated lines in the
# field order of a plane element table created with a TEXT field and EXTLINK
# (tabula create TABLE --plane --text 40 --link):
#   SECTION ID DESCR ECOLOR LAYER ELINE VX1 VY1 VX2 VY2 RAD TEXT EXTLINK
# Sections A to F are the storeys of a building, R its roof (a small section).
# IDs are a kind and a number ("WALL-00042"), unique over the whole file; the
# lines come in the order the elements were drawn, not in key order.
#
# usage: make-elements.sh [COUNT [SEED]]   (defaults 3000 and 20240611)
# Integer arithmetic only (a Lehmer generator whose products stay exact in a
# double), so every awk gives the same file.
set -euo pipefail
count="${1:-3000}"
seed="${2:-20240611}"
case "$count$seed" in *[!0-9]*) echo "usage: make-elements.sh [COUNT [SEED]]" >&2; exit 2 ;; esac
LC_ALL=C awk -v count="$count" -v seed="$seed" '
function next_int(n) { state = (state * 48271) % 2147483647; return state % n }
function coordinate(limit) { return next_int(limit * 100) / 100 }
BEGIN {
  OFS = "\t"
  state = seed % 2147483647; if (state == 0) state = 1
  split("WALL DOOR WIND COLU BEAM TEXT", kind, " ")
  split("WALLS DOORS WINDOWS COLUMNS BEAMS LABELS", layer, " ")
  split("exterior wall|partition wall|door 90|door 120|window 100|window 140|column 30x30|column 40x40|beam 24x48|beam 30x60|room label|note", descr, "|")
  split("Living room|Kitchen|Bedroom|Bath|Hall|Stairs|Office|Store", room, "|")
  for (i = 1; i <= count; ++i) {
    # One element in 50 is on the roof; the others on storeys A to F.
    section = next_int(50) == 0 ? "R" : substr("ABCDEF", next_int(6) + 1, 1)
    k = next_int(100); k = k < 40 ? 1 : k < 55 ? 2 : k < 70 ? 3 : k < 80 ? 4 : k < 92 ? 5 : 6
    number[k]++
    id = sprintf("%s-%05d", kind[k], number[k])
    x1 = coordinate(80); y1 = coordinate(50); rad = 0; text = ""
    variant = next_int(2)
    if (k == 1 || k == 3 || k == 5) {
      # Walls, windows and beams run along one of the axes.
      len = 1 + next_int(1200) / 100
      if (next_int(2)) { x2 = x1 + len; y2 = y1 } else { x2 = x1; y2 = y1 + len }
    } else {
      # Doors are arcs and columns circles around one point; labels sit on one.
      x2 = x1; y2 = y1
      if (k == 2) rad = variant ? 1.2 : 0.9
      else if (k == 4) rad = variant ? 0.2 : 0.15
      else text = room[next_int(8) + 1] " " section (number[k] % 9 + 1)
    }
    d = descr[2 * k - 1 + variant]
    link = next_int(4) == 0 ? 100000 + i : ""
    printf "%s\t%s\t%s\t%d\t%s\t%d\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%s\t%s\n", section, id, d, 1 + next_int(7), layer[k], (k == 5 ? 2 : 1), x1, y1, x2, y2, rad, text, link
  }
}'
