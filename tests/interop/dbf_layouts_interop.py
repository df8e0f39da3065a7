#!/usr/bin/env python3
"""DBF tables of other writers' header layouts, updated by our library.

dbf_other_versions
    Tables that python3-dbf writes as dBASE III (version 0x03) and Visual
    FoxPro (0x30) tables, and copies of them whose version byte is that of
    other writers with the same header layout (0x31, 0x32, 0x8B, 0xF5), are
    read through our exports, updated, appended to and have a record deleted;
    python3-dbf, dbfread, Perl XBase and shapelib's dbfdump then read the
    result (python3-dbf only the versions it opens), the version byte and the
    header's bytes after the field descriptors are kept, and the header counts
    the records.

dbf_padded_records
    A table whose header states a record length of 77 while its fields add up
    to 58 (19 bytes after the fields of each record), written here byte by
    byte, is read through our exports, updated, appended to and packed. The
    result must be exactly the table that holds the intended records at the
    header's length, the bytes after the fields kept (blank for the new
    record): dbfdump, which reads records at the header's length, sees the
    intended records, and python3-dbf, dbfread and Perl XBase, which do not
    read such tables (the first and the last refuse them, dbfread reads the
    bytes after the fields as records), see our result exactly as they see
    that table.
"""
import argparse
import datetime
import os
import struct
import sys
import tempfile
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from peers import Failures, Host  # noqa: E402

FIELDS = [("NAME", "C", 15, 0), ("QTY", "N", 7, 0), ("BORN", "D", 8, 0)]
ROWS = [("first", 10, "20200101"), ("second", -20, "20200202"), ("third", 30, None),
        ("fourth", 0, "19991231")]


def write_with_python_dbf(path, dbf_type):
    import dbf
    table = dbf.Table(path, "NAME C(15); QTY N(7,0); BORN D", dbf_type=dbf_type,
                      codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    for name, qty, born in ROWS:
        table.append((name, qty, datetime.date(int(born[:4]), int(born[4:6]), int(born[6:]))
                      if born else None))
    table.close()


def model_of_rows():
    return {"fields": FIELDS,
            "records": [[False, [name, Decimal(qty), born]] for name, qty, born in ROWS]}


def header_after_descriptors(data):
    """The header bytes from the descriptors' terminator to the first record."""
    header_length = struct.unpack_from("<H", data, 8)[0]
    end = 32
    while end < header_length and data[end] != 0x0D:
        end += 32
    return data[end:header_length]


def read_by_peers(fail, perl, path, expected, with_dbf):
    readers = [("dbfread", lambda: drop_deleted(peers.read_with_dbfread(path))),
               ("Perl XBase", lambda: perl.read(path)),
               ("dbfdump", lambda: peers.read_with_dbfdump(path))]
    if with_dbf:
        readers.insert(0, ("python3-dbf", lambda: peers.read_with_dbf(path)))
    for who, read in readers:
        want = expected
        if who == "dbfread":  # live records only
            want = {"fields": expected["fields"],
                    "records": [r for r in expected["records"] if not r[0]]}
        peers.compare_tables(fail, f"{who} {os.path.basename(path)}", want, read())


def drop_deleted(seen):
    return {"fields": seen["fields"], "records": seen["records"]}


def case_other_versions(host, perl, work):
    fail = Failures()
    # The tables python3-dbf wrote stay as written; each case works on a copy.
    write_with_python_dbf(os.path.join(work, "SRCDB3.DBF"), "db3")
    write_with_python_dbf(os.path.join(work, "SRCVFP.DBF"), "vfp")
    # (name, copy of, version byte, python3-dbf opens it)
    tables = [("DB3.DBF", "SRCDB3.DBF", 0x03, True), ("VFP.DBF", "SRCVFP.DBF", 0x30, True),
              ("V31.DBF", "SRCVFP.DBF", 0x31, True), ("V32.DBF", "SRCVFP.DBF", 0x32, False),
              ("V8B.DBF", "SRCDB3.DBF", 0x8B, False), ("VF5.DBF", "SRCDB3.DBF", 0xF5, True)]
    for table, source, version, with_dbf in tables:
        path = os.path.join(work, table)
        with open(os.path.join(work, source), "rb") as f:
            data = bytearray(f.read())
        data[0] = version
        with open(path, "wb") as f:
            f.write(data)
        before = bytes(data)
        model = model_of_rows()
        peers.compare_tables(fail, f"ours reading {table}", model,
                             peers.from_host_dump(host.dump(table)))
        lines = [f"openstd {table[:-4].lower()}", "bookmark 2", "set NAME changed",
                 "set QTY %20%20%20-444", "bookmark 3", "delete", "add", "set NAME appended",
                 "setl QTY 5", "set BORN 20240229", "close"]
        host.run(lines)
        model["records"][1][1][0] = "changed"
        model["records"][1][1][1] = Decimal(-444)
        model["records"][2][0] = True
        model["records"].append([False, ["appended", Decimal(5), "20240229"]])
        read_by_peers(fail, perl, path, model, with_dbf)
        with open(path, "rb") as f:
            after = f.read()
        fail.check(after[0] == version, f"{table}: version byte {after[0]:#x}")
        fail.check(struct.unpack_from("<I", after, 4)[0] == len(ROWS) + 1,
                   f"{table}: header counts {struct.unpack_from('<I', after, 4)[0]} records")
        fail.check(after[8:12] == before[8:12], f"{table}: header and record lengths changed")
        fail.check(header_after_descriptors(after) == header_after_descriptors(before),
                   f"{table}: header bytes after the descriptors changed")
    return fail.finish("DBF tables of other writers' versions, updated by our library")


# ---- Records longer than their fields --------------------------------------------

PAD_FIELDS = [("NAME", "C", 20, 0), ("CODE", "C", 37, 0)]  # 58 bytes with the flag
PAD_LENGTH = 77


def padded_record(values, pad, flag=b" "):
    r = flag
    for (_n, _t, width, _d), v in zip(PAD_FIELDS, values):
        r += v.encode("latin-1").ljust(width, b" ")
    return r + pad * (PAD_LENGTH - len(r))


def padded_table(records, date=(124, 1, 2)):
    header_length = 32 * len(PAD_FIELDS) + 33
    head = bytearray(32)
    head[0] = 0x03
    head[1:4] = bytes(date)
    struct.pack_into("<IHH", head, 4, len(records), header_length, PAD_LENGTH)
    out = bytes(head)
    for name, ftype, width, _d in PAD_FIELDS:
        d = bytearray(32)
        d[:len(name)] = name.encode()
        d[11] = ord(ftype)
        d[16] = width
        out += bytes(d)
    return out + b"\r" + b"".join(records) + b"\x1a"


def seen_by(read, path):
    """What a peer makes of a table: what it reads, or the error it raises."""
    try:
        return ("read", read(path))
    except Exception as e:  # the peer refuses the table
        return ("refused", type(e).__name__)


def case_padded_records(host, perl, work):
    fail = Failures()
    path = os.path.join(work, "PAD.DBF")
    with open(path, "wb") as f:
        f.write(padded_table([padded_record(["one", "c1"], b"1"),
                              padded_record(["two", "c2"], b"2"),
                              padded_record(["three", "c3"], b"3")]))
    seen = peers.from_host_dump(host.dump("PAD.DBF"))
    fail.check([r[1] for r in seen["records"]] == [["one", "c1"], ["two", "c2"],
                                                    ["three", "c3"]],
               f"ours reading PAD.DBF: {seen['records']}")
    host.run(["openstd pad", "bookmark 2", "set CODE changed", "add", "set NAME four",
              "bookmark 1", "delete", "pack", "close"])
    with open(path, "rb") as f:
        ours = f.read()
    # The intended table, with our close's date.
    reference = padded_table([padded_record(["two", "changed"], b"2"),
                              padded_record(["three", "c3"], b"3"),
                              padded_record(["four", ""], b" ")], date=ours[1:4])
    fail.check(ours == reference, "PAD.DBF is not the table of the intended records")
    reference_path = os.path.join(work, "REF.DBF")
    with open(reference_path, "wb") as f:
        f.write(reference)

    intended = {"fields": PAD_FIELDS,
                "records": [(False, ["two", "changed"]), (False, ["three", "c3"]),
                            (False, ["four", ""])]}
    peers.compare_tables(fail, "dbfdump PAD.DBF", intended, peers.read_with_dbfdump(path))
    for who, read in [("python3-dbf", peers.read_with_dbf),
                      ("dbfread", lambda p: drop_deleted(peers.read_with_dbfread(p))),
                      ("Perl XBase", perl.read)]:
        mine, theirs = seen_by(read, path), seen_by(read, reference_path)
        fail.check(mine == theirs, f"{who}: PAD.DBF seen as {mine}, the reference as {theirs}")
    return fail.finish("A table of records longer than their fields, updated by our library")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--perl", default="")
    parser.add_argument("--peer-script", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    perl = peers.Perl(args.perl, args.peer_script)
    peers.need_dbf_peers(perl)
    with tempfile.TemporaryDirectory(prefix="tabula-layouts-") as work:
        host = Host(args.host, work)
        cases = {"dbf_other_versions": case_other_versions,
                 "dbf_padded_records": case_padded_records}
        return cases[args.case](host, perl, work)


if __name__ == "__main__":
    sys.exit(main())
