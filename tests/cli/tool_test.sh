#!/usr/bin/env bash
# End-to-end tests of the tabula tool: each case runs the built binary in a
# fresh temporary directory and checks its exit code, what it printed and the
# files it left.
#
# usage: tool_test.sh TABULA_BINARY SOURCE_DIR [CASE...]
set -uo pipefail
tabula="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
src="$(cd "$2" && pwd)"
shift 2
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
failures=0
current=""

fail() {
  echo "FAIL [$current]: $*"
  failures=$((failures + 1))
}

# run ARGS...: runs tabula without a terminal; sets $code, $out, $err.
run() {
  setsid -w "$tabula" "$@" >"$root/out" 2>"$root/err" </dev/null
  code=$?
  out="$(cat "$root/out")"
  err="$(cat "$root/err")"
}

expect_code() {
  [ "$code" -eq "$1" ] || fail "tabula ${last_args:-}: exit $code, wanted $1; stdout: $out; stderr: $err"
}
# ok ARGS...: the command must succeed and write nothing on stderr.
ok() {
  last_args="$*"
  run "$@"
  expect_code 0
  [ -z "$err" ] || fail "tabula $*: unexpected stderr: $err"
}
# fails CODE ARGS...: the command must exit with CODE.
fails() {
  local wanted="$1"
  shift
  last_args="$*"
  run "$@"
  expect_code "$wanted"
}
has() { grep -qF -- "$1" <<<"$2" || fail "missing '$1' in: $2"; }
has_line() { grep -qxF -- "$1" <<<"$2" || fail "missing line '$1' in: $2"; }
lacks() { if grep -qF -- "$1" <<<"$2"; then fail "unexpected '$1' in: $2"; fi; }
same() { [ "$1" = "$2" ] || fail "$(printf 'wanted:\n%s\ngot:\n%s' "$1" "$2")"; }

# A fresh directory for one case.
begin() {
  current="$1"
  mkdir -p "$root/$1"
  cd "$root/$1" || exit 1
}

# The record count and record length written in a DBF header.
dbf_count() { od -An -tu4 -j4 -N4 "$1" | tr -d ' '; }
dbf_record_length() { od -An -tu2 -j10 -N2 "$1" | tr -d ' '; }

# ---- cases ------------------------------------------------------------------------

case_usage() {
  begin usage
  fails 2
  has "usage: tabula COMMAND" "$err"
  fails 2 frobnicate
  has "no command 'frobnicate'" "$err"
  ok --help
  has "Commands:" "$out"
  for c in create import info list seek index reindex pack empty delete recall set append export check help; do
    ok "$c" --help
    has "usage: tabula $c" "$out"
  done
  fails 2 list
  has "missing arguments" "$err"
  has "Try 'tabula list --help'." "$err"
  fails 2 list T --bogus
  has "unknown option '--bogus'" "$err"
  fails 2 list T --limit
  has "needs a value" "$err"
  fails 2 list T --format xml
  fails 2 create T NAME:X:5
  fails 2 create T NAME:C
  fails 2 create T 1NAME:C:5
  fails 2 create T --plane --spatial
  fails 2 create T NAME:C:5 --link
}

case_create_fields() {
  begin create_fields
  ok create parts NAME:C:20 QTY:N:8:2 born:D OK:L
  has_line "created PARTS.DBF: 4 fields, record length 38" "$out"
  [ -f PARTS.DBF ] || fail "no PARTS.DBF"
  same 38 "$(dbf_record_length PARTS.DBF)"
  same 0 "$(dbf_count PARTS.DBF)"
  ok info parts.dbf
  has_line "Records        0" "$out"
  has_line "Record length  38" "$out"
  has_line "3  BORN  D         8    0" "$out"
  has_line "2  QTY   N         8    2" "$out"
  has "No index files beside it." "$out"
  # An existing table is not replaced without --force.
  fails 1 create parts NAME:C:10
  has "PARTS.DBF exists (use --force to replace it)" "$err"
  same 38 "$(dbf_record_length PARTS.DBF)"
  ok create parts NAME:C:10 --force
  same 11 "$(dbf_record_length PARTS.DBF)"
  # A structure file, one value a line.
  printf '2\nCODE\nC\n6\n0\nPRICE\nN\n10\n2\n' >struct.txt
  ok create prices --from struct.txt
  has_line "created PRICES.DBF: 2 fields, record length 17" "$out"
  fails 1 create other --from missing.txt
  has "no structure file missing.txt" "$err"
}

case_create_elements() {
  begin create_elements
  ok create walls --plane
  has_line "created WALLS.DBF: 11 fields, record length 135" "$out"
  has_line "created WALLS.NDX: key SECTION+ID" "$out"
  # An index left without its table is not replaced without --force either.
  mv WALLS.DBF WALLS.OLD
  fails 1 create walls --plane
  has "WALLS.NDX exists (use --force to replace it)" "$err"
  [ ! -e WALLS.DBF ] || fail "WALLS.DBF was created"
  ok create plan --plane --text 40 --link
  has_line "created PLAN.DBF: 13 fields, record length 185" "$out"
  ok create solids --spatial --link
  has_line "created SOLIDS.DBF: 16 fields, record length 213" "$out"
  ok info SOLIDS.NDX
  has_line "Key           SECTION+ID" "$out"
  has_line "Key type      character (C)" "$out"
  has_line "Key length    11" "$out"
  has_line "Unique        no" "$out"
  has_line "Depth         1" "$out"
  ok info plan
  has "PLAN.NDX    SECTION+ID  the table's own index" "$out"
  has "WALLS.NDX   SECTION+ID  keys on this table's fields" "$out"
}

# A small parts table with four records, used by several cases.
make_parts() {
  ok create parts NAME:C:12 QTY:N:8:2 BORN:D
  ok append parts NAME=bolt QTY=12.5 BORN=2024-03-01
  has_line "appended record 1" "$out"
  ok append parts NAME=nut QTY=3
  ok append parts "NAME=washer, flat" QTY=-0.25 BORN=19991231
  ok append parts 'NAME=say "hi"' QTY=100
}

case_records() {
  begin records
  make_parts
  same 4 "$(dbf_count PARTS.DBF)"
  ok list parts
  same "RECNO  NAME             QTY  BORN
-----  ------------  ------  --------
    1  bolt           12.50  20240301
    2  nut             3.00
    3  washer, flat   -0.25  19991231
    4  say \"hi\"      100.00" "$out"
  ok list parts --format tsv --fields qty,name
  same "RECNO	QTY	NAME
1	12.50	bolt
2	3.00	nut
3	-0.25	washer, flat
4	100.00	say \"hi\"" "$out"
  ok list parts --format csv --limit 4 --from 3
  same 'RECNO,NAME,QTY,BORN
3,"washer, flat",-0.25,19991231
4,"say ""hi""",100.00,' "$out"
  ok list parts --format json --limit 2
  same '[
  {"RECNO": 1, "NAME": "bolt", "QTY": 12.50, "BORN": "20240301"},
  {"RECNO": 2, "NAME": "nut", "QTY": 3.00, "BORN": ""}
]' "$out"
  ok list parts --where NAME=nut --format tsv
  same "RECNO	NAME	QTY	BORN
2	nut	3.00	" "$out"

  # Numbers are stored right-aligned as dBASE keeps them.
  ok set parts 2 QTY=7 NAME=hex-nut
  has "  QTY   7.00" "$out"
  grep -q '    7.00' PARTS.DBF || fail "QTY not stored right-aligned"
  fails 1 set parts 2 QTY=seven
  has "QTY: \"seven\" is not a number" "$err"
  fails 1 set parts 9 QTY=1
  has "no record 9 in PARTS.DBF (4 records)" "$err"
  fails 1 set parts 1 COLOR=red
  has "no field COLOR in PARTS.DBF (fields: NAME, QTY, BORN)" "$err"
  fails 2 set parts 1 QTY

  ok delete parts 2 4
  has_line "deleted record 2" "$out"
  has_line "deleted record 4" "$out"
  ok list parts --format tsv --fields NAME
  same "RECNO	NAME
1	bolt
3	washer, flat" "$out"
  ok list parts --deleted --format tsv --fields NAME
  same "RECNO	DEL	NAME
1		bolt
2	*	hex-nut
3		washer, flat
4	*	say \"hi\"" "$out"
  ok list parts --deleted --format json --fields NAME --limit 2
  same '[
  {"RECNO": 1, "DEL": false, "NAME": "bolt"},
  {"RECNO": 2, "DEL": true, "NAME": "hex-nut"}
]' "$out"
  ok recall parts 4
  has_line "recalled record 4" "$out"
  ok pack parts
  has_line "packed PARTS.DBF: 1 records removed, 3 remain" "$out"
  same 3 "$(dbf_count PARTS.DBF)"
  ok export parts --format tsv
  same "bolt	12.50	20240301
washer, flat	-0.25	19991231
say \"hi\"	100.00	" "$out"
  ok empty parts
  has_line "emptied PARTS.DBF: 3 records removed, 0 remain" "$out"
  same 0 "$(dbf_count PARTS.DBF)"
  ok list parts --format json
  same "[]" "$out"
}

# A table whose field names are stored in lower case, as GDAL and other
# programs write them: name C(8) and pop_est N(10,0), two records.
make_lower_case_table() {
  local z11='\0\0\0\0\0\0\0\0\0\0\0' z14='\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
  {
    printf '\003\174\005\001\002\0\0\0\141\0\023\0'
    head -c 20 /dev/zero
    printf "name${z11:0:14}C\\0\\0\\0\\0\\010\\0${z14}"
    printf "pop_est${z11:0:8}N\\0\\0\\0\\0\\012\\0${z14}"
    printf '\015 Alpha      1234567 beta           300\032'
  } >"$1"
}

case_lower_case_names() {
  begin lower_case_names
  make_lower_case_table places.dbf
  [ "$(wc -c <places.dbf)" -eq 136 ] || fail "the hand-made table has $(wc -c <places.dbf) bytes"
  ok list places --format tsv
  same "RECNO	name	pop_est
1	Alpha	1234567
2	beta	300" "$out"
  ok list places --format tsv --fields NAME,Pop_Est --where POP_EST=300
  same "RECNO	name	pop_est
2	beta	300" "$out"
  ok index places "UPPER(name)" byname
  ok seek places byname BETA
  has "beta" "$out"
  ok set places 1 NAME=aardvark --index byname
  ok list places --format tsv --fields name
  same "RECNO	name
1	aardvark
2	beta" "$out"
  ok check places byname
  fails 1 list places --fields color
  has "no field COLOR in places.dbf (fields: name, pop_est)" "$err"
}

case_indexes() {
  begin indexes
  make_parts
  ok index parts "UPPER(NAME)" byname
  has_line "created BYNAME.NDX: key UPPER(NAME), 4 records" "$out"
  ok info BYNAME.NDX
  has_line "Key length    12" "$out"
  ok list parts --index BYNAME --format tsv --fields NAME
  same "RECNO	NAME
1	bolt
2	nut
4	say \"hi\"
3	washer, flat" "$out"
  ok list parts --index byname.ndx --from S --format tsv --fields NAME
  same "RECNO	NAME
4	say \"hi\"
3	washer, flat" "$out"
  ok seek parts BYNAME "NUT"
  has "found a key that begins with it" "$out"
  has_line "Found flag 2" "$out"
  has_line "Record 2" "$out"
  fails 1 seek parts BYNAME "PIN"
  has "not found; the nearest key after it is this record's" "$out"
  has_line "Found flag 0" "$out"
  has_line "  NAME  say \"hi\"" "$out"
  fails 1 seek parts BYNAME "ZZZ"
  has "not found; no key follows it" "$out"
  ok check parts BYNAME
  has "BYNAME.NDX: key UPPER(NAME), 4 records: no problems" "$out"
  # Changes keep a named index current.
  ok append parts NAME=anchor QTY=1 --index BYNAME
  ok set parts 1 NAME=zinc-bolt -i BYNAME
  ok list parts --index BYNAME --format tsv --fields NAME --limit 2
  same "RECNO	NAME
5	anchor
2	nut" "$out"
  ok check parts BYNAME
  # A numeric key.
  ok index parts QTY byqty
  ok seek parts byqty 3
  has_line "Found flag 1" "$out"
  has_line "  NAME  nut" "$out"
  # An index file name that would replace the table is refused.
  fails 1 index parts NAME parts.dbf
  has "is a table's file name" "$err"
  echo "not an index" >NOTES.NDX
  fails 1 index parts NAME notes
  has "NOTES.NDX exists and is not an index file" "$err"
  # A key that does not parse: no index file is left behind.
  fails 1 index parts "NOSUCH+1" bad
  [ ! -e BAD.NDX ] || fail "a failed index command left BAD.NDX"
  # The library's errors reach standard error as one line each.
  printf 'garbage garbage' >JUNK.NDX
  fails 1 list parts --index junk
  has_line "tabula: error 140: Reading from File: JUNK.NDX" "$err"
  has_line "tabula: cannot open index junk" "$err"
  same 2 "$(grep -c . <<<"$err")"
  fails 1 list nothere
  has_line "tabula: no table NOTHERE.DBF" "$err"
  # Rebuilding from the key in the header.
  ok reindex parts byname byqty
  has_line "rebuilt BYNAME.NDX (key UPPER(NAME))" "$out"
  has_line "rebuilt BYQTY.NDX (key QTY)" "$out"
  ok check parts byname byqty
}

case_check_finds_problems() {
  begin check
  make_parts
  ok index parts NAME byname
  # Swap the keys of the first two entries of the root leaf (block 1; entries
  # of 12-byte keys are 20 bytes long, the key 8 bytes into the entry).
  python3 - <<'PY' 2>/dev/null || perl -e '
    open(F, "+<", "BYNAME.NDX") or die; binmode F;
    seek(F, 512 + 4 + 8, 0); read(F, $a, 12); seek(F, 512 + 4 + 20 + 8, 0); read(F, $b, 12);
    seek(F, 512 + 4 + 8, 0); print F $b; seek(F, 512 + 4 + 20 + 8, 0); print F $a; close F;'
with open("BYNAME.NDX", "r+b") as f:
    f.seek(512 + 4 + 8); a = f.read(12)
    f.seek(512 + 4 + 20 + 8); b = f.read(12)
    f.seek(512 + 4 + 8); f.write(b)
    f.seek(512 + 4 + 20 + 8); f.write(a)
PY
  fails 1 check parts byname
  has "BYNAME.NDX: block 1: " "$out"
  grep -qE '^BYNAME.NDX: [0-9]+ problems?$' <<<"$out" || fail "no problem count in: $out"
  ok reindex parts byname
  ok check parts byname
}

case_import_export() {
  begin import_export
  make_parts
  ok create copy NAME:C:12 QTY:N:8:2 BORN:D
  "$tabula" export parts >parts.tsv
  ok import copy parts.tsv
  has "imported 4 records into COPY.DBF in " "$out"
  grep -qE 'records/s\)$' <<<"$out" || fail "no rate in: $out"
  same "$(cat parts.tsv)" "$("$tabula" export copy)"
  # The table's own index is rebuilt after the import.
  ok index copy NAME copy
  printf 'aaa\t1\nbbb\t2\t20200101\textra\n\n' >more.tsv
  ok import copy more.tsv
  has "imported 3 records into COPY.DBF" "$out"
  ok check copy
  ok list copy --index COPY --format tsv --fields NAME --limit 3
  same "RECNO	NAME
7	
5	aaa
6	bbb" "$out"
  # Values that do not fit their fields are stored and reported.
  printf 'ccc\tmany\n' >bad.tsv
  run import copy bad.tsv
  expect_code 0
  has "bad.tsv line 1: QTY \"many\" is not a number" "$err"
  # No progress bar when standard error is not a terminal.
  lacks "[#" "$err"
  fails 1 import copy missing.tsv
  has "cannot open missing.tsv" "$err"
}

case_element_import() {
  begin element_import
  bash "$src/scripts/make-elements.sh" 1500 >elements.tsv
  same 1500 "$(wc -l <elements.tsv)"
  same "$(cat elements.tsv)" "$(bash "$src/scripts/make-elements.sh" 1500)"
  ok create plan --plane --text 40 --link
  ok import plan elements.tsv
  has "imported 1500 records into PLAN.DBF" "$out"
  has_line "rebuilt PLAN.NDX (key SECTION+ID)" "$out"
  same 1500 "$(dbf_count PLAN.DBF)"
  ok check plan PLAN.NDX
  has_line "PLAN.NDX: key SECTION+ID, 1500 records: no problems" "$out"
  # Every line's key is found, exactly.
  local line key
  line="$(sed -n 777p elements.tsv)"
  key="$(cut -f1 <<<"$line")$(cut -f2 <<<"$line")"
  ok seek plan PLAN.NDX "$(printf '%-11s' "$key")"
  has "): found" "$out"
  has_line "Found flag 1" "$out"
  has_line "Record 777" "$out"
  has_line "  DESCR    $(cut -f3 <<<"$line")" "$out"
  # One section in key order.
  ok list plan --index PLAN.NDX --from R --while SECTION=R --format tsv --fields SECTION,ID
  same "$(awk -F'\t' '$1 == "R" { print $2 }' elements.tsv | sort)" "$(tail -n +2 <<<"$out" | cut -f3)"
  lacks "	A	" "$out"
  # Another index is rebuilt along with SECTION+ID.
  ok index plan "LAYER+ID" bylayer
  bash "$src/scripts/make-elements.sh" 100 7 >more.tsv
  ok import plan more.tsv --index bylayer
  has_line "rebuilt BYLAYER.NDX (key LAYER+ID)" "$out"
  ok check plan PLAN bylayer
  # The progress bar is drawn when standard error is a terminal.
  if command -v script >/dev/null; then
    script -qec "'$tabula' import plan elements.tsv" /dev/null >tty.out 2>&1 </dev/null
    has "%" "$(cat tty.out)"
    has "records into PLAN.DBF" "$(cat tty.out)"
  fi
  ok reindex plan bylayer
  has_line "rebuilt PLAN.NDX (key SECTION+ID)" "$out"
  has_line "rebuilt BYLAYER.NDX" "$out"
  ok check plan PLAN bylayer
}

case_lock_question() {
  begin lock
  make_parts
  # An import from a pipe holds the table while the pipe stays open.
  mkfifo feed
  local size
  size="$(stat -c %s PARTS.DBF)"
  setsid -w "$tabula" import parts feed >import.out 2>import.err </dev/null &
  local importer=$!
  exec 3>feed
  printf 'held\t1\n' >&3
  # The first record reaches the file at once: from then on the import holds
  # the table.
  for _ in $(seq 1 200); do
    [ "$(stat -c %s PARTS.DBF)" -gt "$size" ] && break
    sleep 0.05
  done
  # The lock is refused; without a terminal the question is answered No
  # (after the ten attempts, here without their one-second pauses).
  TABULA_LOCK_PAUSE_MS=0 fails 1 append parts NAME=late
  has "Access denied. Retry? (no terminal to ask: answering No)" "$err"
  exec 3>&-
  wait "$importer" || fail "the import failed: $(cat import.err)"
  has "imported 1 records" "$(cat import.out)"
  ok list parts --format tsv --fields NAME
  lacks "late" "$out"
}

cases=(usage create_fields create_elements records lower_case_names indexes check_finds_problems
  import_export element_import lock_question)
[ $# -gt 0 ] && cases=("$@")
for c in "${cases[@]}"; do
  current="$c"
  cd "$root" || exit 1
  "case_$c"
done
if [ "$failures" -eq 0 ]; then
  echo "tool: all cases passed (${cases[*]})"
fi
exit $((failures > 0))
