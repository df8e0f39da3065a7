#!/usr/bin/env python3
"""Memo texts and GDAL's tables against independent tools.

  memo_ours_read_by_peers   texts our library appends to a table's .DBT file
                            (one block, several blocks, a text whose end marker
                            lies across two blocks, texts replaced by new ones)
                            read by python3-dbf, dbfread and Perl XBase
  memo_peers_read_by_ours   memo tables written by python3-dbf and Perl XBase
                            read by our library, which then appends a text of
                            its own that the writer reads back
  ogr_tables                a shapefile table written by GDAL's ogr2ogr
                            (lower-case field names, GDAL's own widths):
                            every value read by our library, a value written,
                            an index built and searched, and the table read
                            back with ogrinfo -al
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from peers import Failures, Host, arg  # noqa: E402

PYTHON_PEER = "/usr/bin/python3"

# The texts of the memo tests, one per record (None: the field stays blank).
TEXTS = [
    "short",
    "two\r\nlines of text",
    "Latin-1: \xe9t\xe9, \xfc, \xff",
    "".join(chr(ord("a") + i % 26) for i in range(1500)),
    None,
    "m" * 511,  # the two marker bytes end one block and begin the next
    "n" * 510,  # the marker fills the block exactly
]
# Perl XBase looks for the marker pair within each block: it does not find
# one that lies across two blocks.
PERL_SKIPS = {5}


def run_peer_python(code, *args, cwd):
    done = subprocess.run([PYTHON_PEER, "-c", code, *args], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"peer python: {done.stderr.decode('latin-1')}")
    return json.loads(done.stdout.decode("latin-1"))


READ_WITH_DBF = r"""
import dbf, json, sys
t = dbf.Table(sys.argv[1], codepage="cp1252")
t.open(mode=dbf.READ_ONLY)
out = [r["body"] for r in t]
t.close()
print(json.dumps([None if v is None else str(v) for v in out]))
"""

READ_WITH_DBFREAD = r"""
import dbfread, json, sys
t = dbfread.DBF(sys.argv[1], encoding="latin-1")
print(json.dumps([r["BODY"] for r in t]))
"""

WRITE_WITH_DBF = r"""
import dbf, json, sys
texts = json.loads(sys.argv[2])
t = dbf.Table(sys.argv[1], "TITLE C(10); BODY M", dbf_type="db3", codepage="cp1252")
t.open(mode=dbf.READ_WRITE)
for i, text in enumerate(texts):
    t.append(("r%d" % i, text if text is not None else ""))
t.close()
print("[]")
"""

PERL_READ = r"""
use XBase; use JSON::PP;
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
my @out;
for my $n (0 .. $t->last_record) {
  my @v = $t->get_record($n); shift @v; push @out, $v[1];
}
print JSON::PP->new->latin1->encode(\@out);
"""

PERL_WRITE = r"""
use XBase; use JSON::PP;
my $texts = JSON::PP->new->latin1->decode($ARGV[1]);
unlink "$ARGV[0].dbf", "$ARGV[0].dbt";
my $t = XBase->create(name => "$ARGV[0].dbf", field_names => ["TITLE", "BODY"],
                      field_types => ["C", "M"], field_lengths => [10, 10],
                      field_decimals => [0, 0], version => 3) or die XBase->errstr;
my $n = 0;
for my $text (@$texts) { $t->set_record($n, "r$n", $text) or die $t->errstr; $n++; }
$t->close;
print "[]";
"""


def perl_available(perl):
    if not perl:
        return False
    done = subprocess.run([perl, "-MXBase", "-MJSON::PP", "-e", "1"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    return done.returncode == 0


def run_perl(perl, code, *args, cwd):
    done = subprocess.run([perl, "-e", code, *args], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"perl: {done.stderr.decode('latin-1')}")
    return json.loads(done.stdout.decode("latin-1"))


def peers_needed(perl):
    done = subprocess.run([PYTHON_PEER, "-c", "import dbf, dbfread"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        peers.skip("python3-dbf or python3-dbfread is not installed for /usr/bin/python3")
    if not perl_available(perl):
        peers.skip("Perl XBase is not installed")


def our_texts(host, table, count):
    """The memo texts our library reads, record by record (None: blank)."""
    lines = [f"openstd {table}"]
    for n in range(1, count + 1):
        lines += [f"go {n}", "memo-read BODY"]
    lines.append("close")
    out = host.run(lines, check=False)
    reads = [o for o in out if o.get("cmd") == "memo-read"]
    messages = [o for o in out if "message" in o]
    return [r["text"] if r["r"] > 0 else None for r in reads], messages


def memo_ours_read_by_peers(fail, host, perl, work):
    lines = ["create-table notes TITLE:C:10:0 BODY:M:10:0"]
    for i, text in enumerate(TEXTS):
        lines += ["add", f"set TITLE r{i}"]
        if text is not None:
            # A first text, replaced at once: the field names the second.
            lines += ["memo-write BODY discarded", f"memo-write BODY {arg(text)}"]
    lines.append("close")
    host.run(lines)
    seen, messages = our_texts(host, "notes", len(TEXTS))
    fail.check(not messages, f"our reads: messages {messages}")
    fail.check(seen == TEXTS, f"our reads: {seen!r}")

    def compare(who, got, skips=()):
        fail.check(len(got) == len(TEXTS), f"{who}: {len(got)} records")
        for n, (want, have) in enumerate(zip(TEXTS, got)):
            if n in skips:
                continue
            fail.check((have or None) == want, f"{who}: record {n + 1}: {have!r}, not {want!r}")

    compare("python3-dbf", run_peer_python(READ_WITH_DBF, "NOTES.DBF", cwd=work))
    compare("dbfread", run_peer_python(READ_WITH_DBFREAD, "NOTES.DBF", cwd=work))
    compare("Perl XBase", run_perl(perl, PERL_READ, "NOTES.DBF", cwd=work), PERL_SKIPS)


def memo_peers_read_by_ours(fail, host, perl, work):
    texts = [t for i, t in enumerate(TEXTS) if i not in PERL_SKIPS]
    writers = [
        ("python3-dbf", "pydbf", lambda: run_peer_python(WRITE_WITH_DBF, "pydbf.dbf",
                                                         json.dumps(texts), cwd=work),
         lambda: run_peer_python(READ_WITH_DBF, "pydbf.dbf", cwd=work)),
        ("Perl XBase", "perlx", lambda: run_perl(perl, PERL_WRITE, "perlx", json.dumps(texts),
                                                 cwd=work),
         lambda: run_perl(perl, PERL_READ, "perlx.dbf", cwd=work)),
    ]
    for who, table, write, read_back in writers:
        write()
        seen, messages = our_texts(host, table, len(texts))
        fail.check(not messages, f"{who}'s table: messages {messages}")
        fail.check(seen == texts, f"{who}'s table read by ours: {seen!r}")
        # A text of ours in the writer's memo file, read by the writer.
        added = "ours\r\n" + "o" * 700
        host.run([f"openstd {table}", "go 2", f"memo-write BODY {arg(added)}", "close"])
        back = read_back()
        want = list(texts)
        want[1] = added
        fail.check([v or None for v in back] == want, f"{who} reads back: {back!r}")
        fail.check(run_peer_python(READ_WITH_DBFREAD, f"{table}.dbf", cwd=work)[1] == added,
                   f"dbfread reads {who}'s table with our text")


def ogr_values(work, path):
    """ogrinfo -al: every feature's attributes, {field: text} in order."""
    done = subprocess.run(["ogrinfo", "-ro", "-al", path], cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"ogrinfo: {done.stderr.decode('latin-1')}")
    features, current = [], None
    for line in done.stdout.decode("utf-8").splitlines():
        if line.startswith("OGRFeature("):
            current = {}
            features.append(current)
        elif current is not None and line.startswith("  ") and " = " in line:
            head, value = line.strip().split(" = ", 1)
            name = head.split(" ", 1)[0]
            current[name] = value
    return features


def ogr_tables(fail, host, _perl, work):
    if not shutil.which("ogr2ogr") or not shutil.which("ogrinfo"):
        peers.skip("GDAL's ogr2ogr and ogrinfo (gdal-bin) are not installed")
    with open(os.path.join(work, "places.csv"), "w", encoding="latin-1") as f:
        f.write("name,pop_est,Mixed_Case,founded,code\n"
                "delta,300.5,x,1999/12/31,4\n"
                "Alpha,1234567.25,y,2004/02/29,17\n"
                "charlie,-200,z,,-3\n"
                "B\xe9ta,0.125,,1850/01/01,0\n")
    with open(os.path.join(work, "places.csvt"), "w") as f:
        f.write("String(12),Real(24.15),String(5),Date,Integer(6)\n")
    done = subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-lco", "ENCODING=ISO-8859-1",
                           "out", "places.csv"], cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"ogr2ogr: {done.stderr.decode('latin-1')}")
    before = ogr_values(work, "out/places.dbf")
    fail.check(len(before) == 4, f"ogrinfo reads {len(before)} features of GDAL's table")

    # Every value as our library reads it, against GDAL's own reading.
    dump = host.dump("out/places")
    names = [f[0] for f in dump["fields"]]
    fail.check(names == ["name", "pop_est", "Mixed_Case", "founded", "code"],
               f"field names as GDAL wrote them: {names}")
    for n, (rec, feature) in enumerate(zip(dump["records"], before), start=1):
        for (fname, ftype, _w, dec), text, number in zip(dump["fields"], rec["text"],
                                                        rec["double"]):
            theirs = feature.get(fname, "(null)")
            if ftype == "D":
                # GDAL stores a date it has none for as eight zeros.
                ours = text.strip().strip("0") and text.strip()
                want = theirs.replace("/", "") if theirs != "(null)" else ""
            elif ftype in "NF":
                ours = peers.decimal_or_none(text)
                want = peers.decimal_or_none(theirs) if theirs != "(null)" else None
                fail.check(ours is None or abs(float(number) - float(ours)) < 1e-9,
                           f"record {n} {fname}: read as {number}, text {text!r}")
            else:
                ours = text.strip()
                want = theirs if theirs != "(null)" else ""
            fail.check(ours == want, f"record {n} field {fname}: ours {ours!r}, GDAL {want!r}")

    # Writes through the fields' own names, an index on a lower-case name, a
    # search in it, and an appended record.
    out = host.run([
        "openstd out/places",
        "indexon UPPER(name) out/byname",
        "seek CHARLIE",  # a prefix of the 12-character key: 2
        "set pop_est 42.5",
        "set Mixed_Case w",
        "add",
        "set name echo",
        "setd pop_est 7.75",
        "setl code 12",
        "set founded 20240101",
        "indexon code out/bycode",
        "seekd 12",
        "check",
        "close",
    ], check=False)
    bad = [o for o in out if "message" in o or (o.get("cmd") in ("set", "setd", "setl", "add")
                                                and o["r"] != 0)]
    fail.check(not bad, f"our writes to GDAL's table: {bad}")
    seeks = [o for o in out if o.get("cmd") in ("seek", "seekd")]
    fail.check([(o["r"], o["recno"]) for o in seeks] == [(2, 3), (1, 5)], f"seeks: {seeks}")
    checks = [o for o in out if o.get("cmd") == "check"]
    fail.check(checks and all(i["r"] == 0 for i in checks[0]["indexes"]),
               f"index check: {checks}")

    after = ogr_values(work, "out/places.dbf")
    fail.check(len(after) == 5, f"ogrinfo reads {len(after)} features after ours")
    if len(after) == 5:
        fail.check(float(after[2]["pop_est"]) == 42.5 and after[2]["Mixed_Case"] == "w",
                   f"ogrinfo: record 3 {after[2]}")
        fail.check(after[4]["name"] == "echo" and float(after[4]["pop_est"]) == 7.75 and
                   after[4]["code"] == "12" and after[4]["founded"] == "2024/01/01",
                   f"ogrinfo: record 5 {after[4]}")
        for n in (0, 1, 3):
            fail.check(after[n] == before[n], f"ogrinfo: record {n + 1} {after[n]}, "
                                              f"was {before[n]}")


CASES = {
    "memo_ours_read_by_peers": memo_ours_read_by_peers,
    "memo_peers_read_by_ours": memo_peers_read_by_ours,
    "ogr_tables": ogr_tables,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--perl", default="")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if args.case.startswith("memo_"):
        peers_needed(args.perl)
    fail = Failures()
    with tempfile.TemporaryDirectory() as work:
        CASES[args.case](fail, Host(args.host, work), args.perl, work)
    return fail.finish(args.case)


if __name__ == "__main__":
    sys.exit(main())
