#!/usr/bin/env python3
"""NDX indexes between our library and independent tools.

ndx_ours_walked_by_xbase
    Indexes built by our library over a whole table (gdIndexOn) and indexes
    grown key by key (created on an empty table, then every append and every
    field write changes them), for character keys of odd (7) and even (10)
    lengths, numeric keys with negative values and date keys with blank dates,
    are walked by Perl's XBase::Index: every entry in exactly the order the
    records give (key, then record number), every record reached once; our
    gdGoTop/gdSkip walk and our check agree; and keys (present and missing)
    are sought by both sides with the same answer: 100,000 built and 12,000
    grown keys per index; --long (or TABULA_INTEROP_LONG=1) builds 600,000,
    grows 100,000 in each index and grows one index to 1,000,000.

ndx_peer_tables_indexed_by_ours
    Tables written by python3-dbf and Perl XBase are indexed by our library;
    XBase::Index walks the result and our seeks find every name.

ndx_xbase64_read_by_ours
    Small indexes written by Xbase64 (character keys of 8 and 12 bytes and a
    numeric key, 300 keys each, two levels) are opened by our library, walked, sought, and take new keys
    from appends and rewrites; XBase::Index and our check agree afterwards.
    Xbase64 is used only where it is sound: see xbase64_peer.cpp. Its files
    for key lengths that are not multiples of 4 (6, 10, 14, ...) declare a
    group length of key length + 8 rounded up to 4 bytes (20 for 10) in the
    header but hold the entries at key length + 8 (18): by the format the
    group length is key length + key length mod 2 + 8 (18 for 10), and Perl
    XBase and our library read entries at the header's group length, so such
    files are Xbase64's fault and are not used. Xbase64 also puts a new key
    before the equal keys already present, where the format keeps equal keys
    in ascending record number: its files here have distinct keys.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from peers import Failures, Host, arg  # noqa: E402

BLANK_DATE = 1.0e100
FIELDS = [("CODE7", "C", 7, 0), ("CODE10", "C", 10, 0), ("AMT", "N", 12, 3), ("DAY", "D", 8, 0)]
KINDS = [("CODE7", "C7", "character key, odd length 7"),
         ("CODE10", "C10", "character key, even length 10"),
         ("AMT", "AMT", "numeric key, negative values"),
         ("DAY", "DAY", "date key, blank dates")]
HIGH = "\xe9\xff\x80"  # bytes above 127: keys compare as unsigned bytes


def make_values(rng, n):
    rows = []
    for i in range(n):
        code7 = rng.choice("ABK" + HIGH) + "%05d" % rng.randint(0, max(1, n // 3))
        code10 = "%c%08d" % (rng.choice("AKZ" + HIGH), rng.randint(0, n))
        # N 12.3 holds -9999999.999 to 99999999.999 in its 12 characters.
        amount = None if i % 97 == 5 else rng.randint(-9999999999, 99999999999)
        day = None if i % 53 == 7 else rng.randint(2415021, 2488069)
        rows.append((code7, code10, amount, day))
    return rows


def field_lines(row):
    code7, code10, amount, day = row
    lines = [f"set CODE7 {arg(code7)}", f"set CODE10 {arg(code10)}"]
    lines.append(f"set AMT {arg('%12.3f' % (amount / 1000))}" if amount is not None else "set AMT %")
    lines.append(f"set DAY {peers.julian_to_date(day)}" if day is not None else "set DAY %")
    return lines


def key_of(field, row):
    code7, code10, amount, day = row
    if field == "CODE7":
        return code7.ljust(7).encode("latin-1")
    if field == "CODE10":
        return code10.ljust(10).encode("latin-1")
    if field == "AMT":
        return 0.0 if amount is None else float("%.3f" % (amount / 1000))
    return BLANK_DATE if day is None else float(day)


def expected_order(field, rows):
    return sorted(((key_of(field, r), n) for n, r in enumerate(rows, start=1)),
                  key=lambda e: (e[0], e[1]))


def perl_entries(perl, path, numeric):
    walk = perl.call("ndx-walk", path)
    return walk["header"], [((float(k) if numeric else bytes.fromhex(k)), n)
                            for k, n in walk["entries"]]


def first_at_or_after(order, key):
    lo, hi = 0, len(order)
    while lo < hi:
        mid = (lo + hi) // 2
        if order[mid][0] < key:
            lo = mid + 1
        else:
            hi = mid
    return order[lo] if lo < len(order) else None


def seek_keys(rng, field, rows):
    keys = [key_of(field, rows[rng.randrange(len(rows))]) for _ in range(60)]
    if field in ("CODE7", "CODE10"):
        width = 7 if field == "CODE7" else 10
        keys += [k[: rng.randint(1, width - 1)] for k in keys[:20]]  # prefixes
        keys += [("%c%05d" % (rng.choice("ABKQ"), rng.randint(0, 99999))).encode() for _ in range(20)]
        keys += [b"\xff\xff", b"\x01", b"ZZZZZZZZZZ"]
    else:
        keys += [k + 0.0005 for k in keys[:20] if k < 1e99]
        keys += [-1e12, 1e12] if field == "AMT" else [float(2415020), float(2488070)]
    return keys


def seek_command(field, k):
    """The host command that seeks key k, or None when k has no such form (a
    date seek takes a date text: blank and fractional days have none)."""
    if field == "AMT":
        return f"seekd {k!r}"
    if field == "DAY":
        return f"seek {peers.julian_to_date(int(k))}" if k < 1e99 and k == int(k) else None
    return f"seek {arg(k)}"


def compare_index(fail, host, perl, work, table, field, ndx, rows, who, rng):
    numeric = field in ("AMT", "DAY")
    expected = expected_order(field, rows)
    header, theirs = perl_entries(perl, os.path.join(work, ndx), numeric)
    fail.check(len(theirs) == len(rows), f"{who}: XBase::Index walks {len(theirs)} entries "
                                         f"for {len(rows)} records")
    fail.check(theirs == expected, f"{who}: XBase::Index order differs at "
                                   f"{next((i for i, (a, b) in enumerate(zip(theirs, expected)) if a != b), None)}")
    fail.check(sorted(n for _, n in theirs) == list(range(1, len(rows) + 1)),
               f"{who}: XBase::Index does not reach every record once")
    key_length = 8 if numeric else len(expected[0][0])
    fail.check(header["key_length"] == key_length and
               header["group_length"] == key_length + key_length % 2 + 8 and
               header["keys_per_block"] == 504 // header["group_length"] and
               header["numeric"] == (1 if numeric else 0) and header["expression"] == field,
               f"{who}: header {header}")
    # Our walk through the exports, our check, and seeks.
    keys = [k for k in seek_keys(rng, field, rows) if seek_command(field, k) is not None]
    lines = [f"openstd {table}", f"setindex {ndx}", "walk", "check"]
    lines += [seek_command(field, k) for k in keys]
    lines.append("close")
    out = host.run(lines, check=False)
    walk = [o for o in out if o.get("cmd") == "walk"][0]
    fail.check(walk["recnos"] == [n for _, n in expected],
               f"{who}: our gdGoTop/gdSkip order differs from the records' order")
    check = [o for o in out if o.get("cmd") == "check"][0]["indexes"]
    fail.check(all(c["r"] == 0 for c in check), f"{who}: our check: {check}")
    seeks = [o for o in out if o.get("cmd") in ("seek", "seekd")]
    fail.check(len(seeks) == len(keys), f"{who}: {len(seeks)} seeks ran of {len(keys)}")
    for k, o in zip(keys, seeks):
        # A character seek compares the text's first bytes, at most the key's.
        k = k[:key_length] if not numeric else k
        hit = first_at_or_after(expected, k)
        if hit is None:
            fail.check(o["r"] == 0 and o["eof"] == 1, f"{who}: seek {k!r} past the end: {o}")
            continue
        if numeric:
            flag = 1 if hit[0] == k else 0
        elif hit[0][: len(k)] == k:
            flag = 1 if len(k) == key_length else 2
        else:
            flag = 0
        fail.check(o["r"] == flag and o["recno"] == hit[1],
                   f"{who}: seek {k!r}: ours {o}, expected flag {flag} on record {hit[1]}")
    wanted_keys = [k[:key_length] if not numeric else k for k in keys]
    # The same seeks by XBase::Index: the first entry at or after the key.
    keys_file = os.path.join(work, "seek-keys.json")
    with open(keys_file, "w") as f:
        json.dump([k if numeric else k.hex() for k in wanted_keys], f)
    found = perl.call("ndx-seek", os.path.join(work, ndx), keys_file)["found"]
    for k, got in zip(wanted_keys, found):
        hit = first_at_or_after(expected, k)
        got = None if got is None else ((float(got[0]) if numeric else bytes.fromhex(got[0])), got[1])
        # XBase::Index stops at the first key that is at or after the text and
        # does not go on among equal keys, so compare the key and accept any
        # record of that key.
        fail.check((got is None) == (hit is None) and
                   (got is None or (got[0] == hit[0] and
                                    key_of(field, rows[got[1] - 1]) == hit[0])),
                   f"{who}: XBase::Index seek {k!r} found {got}, expected {hit}")


def build_table(host, name, rows, index_first):
    """With index_first the indexes are created on the empty table and grow
    key by key; otherwise they are built over the whole table."""
    lines = ["create-table %s %s" % (name, " ".join(f"{n}:{t}:{w}:{d}" for n, t, w, d in FIELDS))]
    indexes = [f"indexon {field} {ndx}{name[0]}" for field, ndx, _ in KINDS]
    if index_first:
        lines += indexes
    for row in rows:
        lines.append("add")
        lines += field_lines(row)
    if not index_first:
        lines += indexes
    lines.append("close")
    out = host.run(lines, check=False)
    bad = [o for o in out if "message" in o or (o.get("cmd") == "indexon" and o["r"] != 0)
           or (o.get("cmd") not in ("indexon",) and o.get("r", 0) != 0)]
    if bad:
        raise RuntimeError(f"building {name}: {bad[:3]}")


def case_ours_walked(host, perl, work, long_mode):
    fail = Failures()
    rng = random.Random(44)
    # The long mode also grows one index to a million keys one by one; a build
    # sorts all keys at once in the 64,512-byte work arena in at most 300
    # runs, which holds 600,000 of these keys (a million makes the build
    # report error 1000, "Not Enough Memory to Sort", as it is designed to).
    sizes = {"built": 600000 if long_mode else 100000, "grown": 100000 if long_mode else 12000}
    for mode, n in sizes.items():
        rows = make_values(rng, n)
        name = "BUILT" if mode == "built" else "GROWN"
        build_table(host, name.lower(), rows, index_first=(mode == "grown"))
        for field, ndx, what in KINDS:
            compare_index(fail, host, perl, work, name.lower(), field, f"{ndx}{name[0]}.NDX", rows,
                          f"{mode} {what} ({n} keys)", rng)
        print(f"{mode}: 4 indexes of {n} keys each walked by XBase::Index")
    if long_mode:
        n = 1000000
        rows = make_values(rng, n)
        lines = ["create-table million CODE10:C:10:0", "indexon CODE10 MILLION"]
        for row in rows:
            lines += ["add", f"set CODE10 {arg(row[1])}"]
        lines.append("close")
        host.run(lines)
        compare_index(fail, host, perl, work, "million", "CODE10", "MILLION.NDX",
                      [(r[0], r[1], r[2], r[3]) for r in rows], f"grown to {n} keys", rng)
        print(f"grown: 1 index of {n} keys walked by XBase::Index")
    # Grown further: rewrites of key fields move keys inside the trees.
    rows = make_values(rng, 3000)
    build_table(host, "moved", rows, index_first=True)
    lines = ["openstd moved"] + [f"setindex {ndx}M" for _, ndx, _ in KINDS]
    for _ in range(1500):
        n = rng.randint(1, len(rows))
        new = make_values(rng, 1)[0]
        rows[n - 1] = new
        lines += [f"go {n}"] + field_lines(new)
    lines.append("close")
    host.run(lines)
    for field, ndx, what in KINDS:
        compare_index(fail, host, perl, work, "moved", field, f"{ndx}M.NDX", rows,
                      f"rewritten {what}", rng)
    return fail.finish("NDX files of our library walked and sought by XBase::Index")


def case_peer_tables(host, perl, work):
    import dbf_interop
    fail = Failures()
    rows = dbf_interop.peer_rows(21, 400)
    for table, write in (("PYDBF.DBF", lambda p: dbf_interop.write_with_python_dbf(p, rows)),
                         ("PLXBASE.DBF",
                          lambda p: dbf_interop.write_with_perl(perl, work, p, rows))):
        path = write(os.path.join(work, table))
        base = table[:-4].lower()
        lines = [f"openstd {base}", f"indexon NAME {base}N", f"indexon QTY {base}Q", "walk",
                 "order 1"]
        names = [r[0] for r in rows]
        lines += [f"seek {arg(name)}" for name in names[:100]]
        lines += ["walk", "check", "close"]
        out = host.run(lines)
        walks = [o for o in out if o.get("cmd") == "walk"]
        by_name = sorted(((r[0].ljust(15).encode("latin-1"), n) for n, r in enumerate(rows, 1)))
        by_qty = sorted(((float(r[1]), n) for n, r in enumerate(rows, 1)))
        fail.check(walks[0]["recnos"] == [n for _, n in by_qty],
                   f"{table}: our QTY order differs")
        fail.check(walks[1]["recnos"] == [n for _, n in by_name],
                   f"{table}: our NAME order differs")
        for name, o in zip(names, [o for o in out if o.get("cmd") == "seek"]):
            got_name = rows[o["recno"] - 1][0] if 0 < o["recno"] <= len(rows) else None
            fail.check(o["r"] in (1, 2) and got_name == name,
                       f"{table}: seek {name!r}: {o}")
        checks = [o for o in out if o.get("cmd") == "check"][0]["indexes"]
        fail.check(all(c["r"] == 0 for c in checks), f"{table}: our check {checks}")
        _, theirs = perl_entries(perl, os.path.join(work, f"{base.upper()}N.NDX"), False)
        fail.check(theirs == by_name, f"{table}: XBase::Index walks NAME differently")
        _, theirs = perl_entries(perl, os.path.join(work, f"{base.upper()}Q.NDX"), True)
        fail.check(theirs == by_qty, f"{table}: XBase::Index walks QTY differently")
        print(f"{table} ({os.path.basename(path)}): indexed by ours, walked by XBase::Index")
    return fail.finish("tables written by peers, indexed by our library")


def case_xbase64(host, perl, work, xbase64):
    if not xbase64 or not os.path.exists(xbase64):
        peers.skip("Xbase64 (libxbase64-dev) is not installed; scripts/install-peers.sh "
                   "installs it")
    fail = Failures()
    rng = random.Random(64)
    # Key lengths 8 and 12 and a numeric key; with 16 bytes Xbase64 ends with
    # SIGSEGV while it adds the 300 keys.
    for width in (8, 12, "N"):
        numeric = width == "N"
        field = "QTY" if numeric else "NAME"
        name = f"xb{width}".lower()
        fields = "NAME:C:%d:0 QTY:N:9:2" % (8 if numeric else width)
        count = 300
        # Distinct keys: Xbase64 puts a new key before the equal keys already
        # there, while the format keeps equal keys in ascending record number
        # (and our key maintenance finds an entry by that order).
        if numeric:
            values = ["%.2f" % (v / 100) for v in rng.sample(range(-9999999, 9999999), count)]
        else:
            values = ["%c%04d" % (c, v) for c, v in
                      rng.sample([(c, v) for c in b"ABK" for v in range(400)], count)]
        # Our library writes the records; Xbase64 writes the index of the same values.
        lines = [f"create-table {name} {fields}"]
        for v in values:
            lines += ["add", f"set {field} {arg(v.rjust(9) if numeric else v)}"]
        lines.append("close")
        host.run(lines)
        ndx = f"{name.upper()}.NDX"
        # Xbase64 takes the keys in ascending order (see xbase64_peer.cpp).
        in_key_order = sorted(enumerate(values, 1),
                              key=lambda e: float(e[1]) if numeric else e[1])
        done = subprocess.run([xbase64, os.path.join(work, f"{name.upper()}.DBF"),
                               os.path.join(work, ndx), field],
                              input="".join(f"{n} {v}\n" for n, v in in_key_order).encode(),
                              stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        fail.check(done.returncode == 0, f"xbase64_peer {name}: {done.returncode} {done.stderr}")

        def order(vals):
            if numeric:
                return sorted((float(v), n) for n, v in enumerate(vals, 1))
            return sorted((v.ljust(width).encode(), n) for n, v in enumerate(vals, 1))

        expected = order(values)
        _, theirs = perl_entries(perl, os.path.join(work, ndx), numeric)
        if not fail.check(theirs == expected,
                          f"Xbase64 {name}: its file is not what XBase::Index reads"):
            continue
        # Ours: open, walk, seek, then new keys through appends and rewrites.
        lines = [f"openstd {name}", f"setindex {ndx}", "walk", "check"]
        probes = values[:30]
        for v in probes:
            lines.append(f"seekd {v}" if numeric else f"seek {arg(v)}")
        new_values = list(values)
        for i in range(60):
            v = ("%.2f" % (rng.randint(-9999999, 9999999) / 100)) if numeric else \
                "%c%04d" % (rng.choice("ABKZ"), rng.randint(0, 400))
            if i % 2:
                lines += ["add", f"set {field} {arg(v.rjust(9) if numeric else v)}"]
                new_values.append(v)
            else:
                n = rng.randint(1, count)
                lines += [f"go {n}", f"set {field} {arg(v.rjust(9) if numeric else v)}"]
                new_values[n - 1] = v
        lines += ["skip -3", "skip 5", "walk", "check", "close"]
        out = host.run(lines, check=False)
        fail.check(not [o for o in out if "message" in o], f"ours on {name}: messages {out[:3]}")
        walks = [o for o in out if o.get("cmd") == "walk"]
        fail.check(walks[0]["recnos"] == [n for _, n in expected],
                   f"ours on Xbase64's {name}: walk order differs")
        for v, o in zip(probes, [o for o in out if o.get("cmd") in ("seek", "seekd")]):
            got = values[o["recno"] - 1] if 0 < o["recno"] <= count else None
            # A character value is shorter than the key: a prefix match (2).
            fail.check(o["r"] == (1 if numeric or len(v) == width else 2) and got is not None and
                       (float(got) == float(v) if numeric else got == v),
                       f"ours on Xbase64's {name}: seek {v!r}: {o}")
        skips = [o for o in out if o.get("cmd") == "skip"]
        fail.check(all(o["r"] == 0 for o in skips), f"ours on {name}: skips {skips}")
        after = order(new_values)
        fail.check(walks[1]["recnos"] == [n for _, n in after],
                   f"ours on Xbase64's {name}: order after new keys differs")
        for c in [o for o in out if o.get("cmd") == "check"]:
            fail.check(all(i["r"] == 0 for i in c["indexes"]), f"our check of {name}: {c}")
        _, theirs = perl_entries(perl, os.path.join(work, ndx), numeric)
        fail.check(theirs == after, f"XBase::Index on {name} after our new keys differs")
        print(f"Xbase64 {name}: {count} keys opened, walked and sought by ours; 60 new keys")
    return fail.finish("NDX files of Xbase64 used by our library")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--perl", default="")
    parser.add_argument("--peer-script", required=True)
    parser.add_argument("--xbase64", default="")
    parser.add_argument("--long", action="store_true",
                        help="600,000 keys built, 100,000 grown, one index of 1,000,000")
    parser.add_argument("case")
    args = parser.parse_args()
    perl = peers.Perl(args.perl, args.peer_script)
    if not perl.available():
        peers.skip("Perl XBase (libdbd-xbase-perl) is not installed; "
                   "scripts/install-peers.sh installs it")
    long_mode = args.long or os.environ.get("TABULA_INTEROP_LONG") == "1"
    with tempfile.TemporaryDirectory(prefix="tabula-ndx-") as work:
        host = Host(args.host, work)
        if args.case == "ndx_ours_walked_by_xbase":
            return case_ours_walked(host, perl, work, long_mode)
        if args.case == "ndx_peer_tables_indexed_by_ours":
            if not (peers.have_module("dbf") and peers.have_module("dbfread")):
                peers.skip("python3-dbf or python3-dbfread is not installed")
            return case_peer_tables(host, perl, work)
        return case_xbase64(host, perl, work, args.xbase64)


if __name__ == "__main__":
    sys.exit(main())
