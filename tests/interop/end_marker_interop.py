#!/usr/bin/env python3
"""The end-of-file marker is not a record: what python3-dbf and dbfread read
after our library has worked on two tables whose record count the marker could
otherwise change.

  - A table of 128 bytes as another program leaves it: a header that says one
    record, that record, the marker, and the bytes and marker left from a
    second record removed without cutting the file. Our library counts one
    record and writes that count back at close (python3-dbf refuses a table
    whose header counts the marker); an append then puts its record over the
    marker, and both peers read the two records.
  - A table without fields (record length 1): appends and a pack leave the
    header counting the records only, and both peers read that many.
"""
import argparse
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from peers import Failures, Host  # noqa: E402


def header_count(path):
    with open(path, "rb") as f:
        return struct.unpack_from("<I", f.read(8), 4)[0]


def leftover_table(path):
    """NAME C 30: header 65 bytes, records 31; the file is 128 bytes long."""
    header = bytearray(32)
    header[0:4] = bytes([0x03, 95, 7, 14])
    struct.pack_into("<IHH", header, 4, 1, 65, 31)
    field = bytearray(32)
    field[0:4] = b"NAME"
    field[11] = ord("C")
    field[16] = 30
    data = b" " + b"Alice".ljust(30) + b"\x1a" + b"Bob".ljust(30) + b"\x1a"
    content = bytes(header) + bytes(field) + b"\x0d" + data
    assert len(content) == 128
    with open(path, "wb") as f:
        f.write(content)


def read_by_peers(fail, path, names, what):
    """Both peers read exactly `names` (one C field) from the table at path;
    for a table without fields `names` is a list of empty texts."""
    fail.check(header_count(path) == len(names),
               f"{what}: header counts {header_count(path)} records, not {len(names)}")
    try:
        seen = peers.read_with_dbf(path)
        got = [values[0] if values else "" for _deleted, values in seen["records"]]
        fail.check(got == names, f"{what}: python3-dbf reads {got}, not {names}")
    except Exception as e:  # python3-dbf refuses a record that begins with 0x1A
        fail.check(False, f"{what}: python3-dbf: {e}")
    seen = peers.read_with_dbfread(path)
    got = [values[0] if values else "" for _deleted, values in seen["records"]]
    fail.check(got == names, f"{what}: dbfread reads {got}, not {names}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    args = parser.parse_args()
    missing = [m for m in ("dbf", "dbfread") if not peers.have_module(m)]
    if missing:
        peers.skip("peer modules not installed: " + ", ".join(missing))
    fail = Failures()
    with tempfile.TemporaryDirectory(prefix="tabula-interop-") as work:
        host = Host(args.host, work)

        path = os.path.join(work, "D3.DBF")
        leftover_table(path)
        out = host.run(["openstd D3", "count", "walk", "close"])
        fail.check(out[1]["r"] == 1, f"our count of the 128-byte table: {out[1]['r']}, not 1")
        fail.check(out[2]["recnos"] == [1], f"our walk of it: {out[2]['recnos']}, not [1]")
        read_by_peers(fail, path, ["Alice"], "128-byte table after our close")
        host.run(["openstd D3", "add", "set NAME Carol", "close"])
        fail.check(os.path.getsize(path) == 128, "the append made the 128-byte table longer")
        read_by_peers(fail, path, ["Alice", "Carol"], "128-byte table after our append")

        path = os.path.join(work, "BARE.DBF")
        host.run(["create-table BARE", "add", "add", "add", "close"])
        read_by_peers(fail, path, ["", "", ""], "table without fields after three appends")
        host.run(["openstd BARE", "go 2", "delete", "pack", "add", "close"])
        read_by_peers(fail, path, ["", "", ""], "table without fields after a pack and an append")
        out = host.run(["openstd BARE", "count", "close"])
        fail.check(out[1]["r"] == 3, f"our count of the table without fields: {out[1]['r']}, not 3")
    return fail.finish("the end-of-file marker as other programs read it")


if __name__ == "__main__":
    sys.exit(main())
