#!/usr/bin/env python3
"""DBF tables between our library and independent tools, both ways.

dbf_ours_read_by_peers
    Tables written through our exports (every field type, the standard and the
    element layouts, after pack, after zap, after a text import, a 300-byte
    character field) are read by python3-dbf, dbfread, shapelib's dbfdump and
    Perl XBase and compared field by field with the values the host meant to
    store, computed here independently of our library.

dbf_peers_read_by_ours
    Tables written by python3-dbf and Perl XBase are read through our exports
    and compared with what the peer wrote; our library then updates, appends
    and deletes records, and every peer reads the result (memo texts that only
    the peer's memo file holds included).
"""
import argparse
import datetime
import json
import os
import random
import sys
import tempfile
from decimal import ROUND_HALF_UP, Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from peers import Failures, Host, arg  # noqa: E402


def rounded(value, decimals):
    return Decimal(value).quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP)


class TableModel:
    """What a table should hold: fields and records in the normal form."""

    def __init__(self, fields):
        self.fields = [tuple(f) for f in fields]
        self.records = []  # [deleted, [values]]

    def blank(self):
        return [("" if f[1] in "CM" else None) for f in self.fields]

    def index(self, name):
        return [f[0] for f in self.fields].index(name)

    def as_dict(self):
        return {"fields": self.fields, "records": [tuple(r) for r in self.records]}


class Writer:
    """Builds a host script and the model of what it stores."""

    def __init__(self, model):
        self.model = model
        self.lines = []
        self.current = None

    def add(self):
        self.lines.append("add")
        self.model.records.append([False, self.model.blank()])
        self.current = self.model.records[-1]

    def set_text(self, name, text, stored=None):
        f = self.model.fields[self.model.index(name)]
        self.lines.append(f"set {name} {arg(text)}")
        value = text[: f[2]] if stored is None else stored
        self.current[1][self.model.index(name)] = peers.normal_from_text(f[1], value)

    def set_double(self, name, value, expected):
        self.lines.append(f"setd {name} {value!r}")
        self.current[1][self.model.index(name)] = expected

    def set_long(self, name, value, expected):
        self.lines.append(f"setl {name} {value}")
        self.current[1][self.model.index(name)] = expected

    def set_char(self, name, c, expected):
        self.lines.append(f"setc {name} {arg(c)}")
        self.current[1][self.model.index(name)] = expected

    def delete(self):
        self.lines.append("delete")
        self.current[0] = True

    def recall(self):
        self.lines.append("recall")
        self.current[0] = False


TYPES_FIELDS = [("NAME", "C", 12, 0), ("CODE", "C", 3, 0), ("AMOUNT", "N", 12, 3),
                ("QTY", "N", 6, 0), ("RATE", "F", 10, 4), ("BORN", "D", 8, 0),
                ("OK", "L", 1, 0), ("NOTES", "M", 10, 0)]


def random_text(rng, width):
    alphabet = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,-_/()"
                "\xc0\xc9\xd6\xdc\xdf\xe0\xe9\xf1\xf6\xfc")
    n = rng.randint(0, width)
    return "".join(rng.choice(alphabet) for _ in range(n)).rstrip(" ")


def types_table():
    """Every field type, the edge values set through every setter, then a few
    hundred records of generated values."""
    model = TableModel(TYPES_FIELDS)
    w = Writer(model)
    w.lines.append("create-table types " + " ".join(f"{n}:{t}:{wd}:{d}"
                                                  for n, t, wd, d in TYPES_FIELDS))
    # Hand-picked values through each setter.
    w.add()
    w.set_text("NAME", "Caf\xe9 cr\xe8me")
    w.set_text("CODE", "AB")
    w.set_double("AMOUNT", -1234.5678, Decimal("-1234.568"))
    w.set_long("QTY", 42, Decimal(42))
    w.set_double("RATE", 3.14159, Decimal("3.1416"))
    w.set_text("BORN", "20000229")
    w.set_char("OK", "T", True)
    w.add()
    w.set_text("NAME", "  leading")
    w.set_double("AMOUNT", 0.0, Decimal("0.000"))
    w.set_long("QTY", -99999, Decimal(-99999))
    w.set_double("RATE", -0.5, Decimal("-0.5000"))
    w.set_double("BORN", 2451545.0, "20000101")  # a julian day number
    w.set_char("OK", "F", False)
    w.add()
    w.set_text("NAME", "ABCDEFGHIJKLMNOP")  # cut to the width
    w.set_text("CODE", "XYZ")
    w.set_double("AMOUNT", 99999999.999, Decimal("99999999.999"))
    w.set_long("QTY", 999999, Decimal(999999))
    w.set_text("RATE", "   12.5000")  # right-aligned text into a number field
    w.set_long("BORN", 2415021, "19000101")
    w.set_char("OK", "?", None)
    w.add()  # a blank record: blank numbers, dates and logicals
    w.add()
    w.set_double("AMOUNT", -9999999.999, Decimal("-9999999.999"))
    w.set_text("BORN", "20991231")
    w.set_char("OK", "y", True)
    w.set_text("NAME", "gone")
    w.delete()
    w.add()
    w.set_char("OK", "n", False)
    w.set_text("NAME", "back")
    w.delete()
    w.recall()
    # Generated values; numbers never lie on a rounding half.
    rng = random.Random(8)
    for i in range(300):
        w.add()
        w.set_text("NAME", random_text(rng, 12))
        w.set_text("CODE", random_text(rng, 3))
        cents = rng.randint(-9999999999, 99999999999)
        w.set_double("AMOUNT", cents / 1000, Decimal(cents).scaleb(-3))
        q = rng.randint(-99999, 999999)
        w.set_long("QTY", q, Decimal(q))
        r = rng.randint(-99999999, 999999999)
        w.set_double("RATE", r / 10000, Decimal(r).scaleb(-4))
        day = rng.randint(2415021, 2488069)
        if rng.random() < 0.5:
            w.set_double("BORN", float(day), peers.julian_to_date(day))
        else:
            w.set_text("BORN", peers.julian_to_date(day))
        c = rng.choice("TFtfYyNn?")
        w.set_char("OK", c, peers.logical(c))
        if rng.random() < 0.1:
            w.delete()
    w.lines.append("close")
    return "TYPES.DBF", model, w.lines


def std_table():
    model = TableModel([("ID", "C", 8, 0), ("AREA", "N", 17, 5), ("PERIMETER", "N", 17, 5),
                        ("TEXT", "C", 30, 0)])
    w = Writer(model)
    w.lines.append("create-std std 8 30")
    rng = random.Random(1)
    for i in range(50):
        w.add()
        w.set_text("ID", f"P{i:03d}")
        a = rng.randint(-10 ** 14, 10 ** 14)  # 15 significant digits at most
        w.set_double("AREA", a / 100000, Decimal(a).scaleb(-5))
        p = rng.randint(0, 10 ** 14)
        w.set_double("PERIMETER", p / 100000, Decimal(p).scaleb(-5))
        w.set_text("TEXT", random_text(rng, 30))
    w.lines.append("close")
    return "STD.DBF", model, w.lines


def wide_table():
    """A character field of 300 bytes: its width is kept in the two bytes of
    the descriptor's width and decimals (low byte, high byte)."""
    model = TableModel([("ID", "C", 5, 0), ("BIG", "C", 300, 0), ("N", "N", 5, 0)])
    w = Writer(model)
    w.lines.append("create-table wide ID:C:5:0 BIG:C:300:0 N:N:5:0")
    for i in range(3):
        w.add()
        w.set_text("ID", f"W{i}")
        big = "".join(chr(ord("a") + (k * 7 + i) % 26) for k in range(300 - i * 50))
        w.set_text("BIG", big)
        w.set_long("N", i * 111, Decimal(i * 111))
    w.lines.append("close")
    return "WIDE.DBF", model, w.lines


def packed_table():
    model = TableModel([("ID", "C", 4, 0), ("VAL", "N", 7, 2)])
    w = Writer(model)
    w.lines.append("create-table packed ID:C:4:0 VAL:N:7:2")
    for i in range(40):
        w.add()
        w.set_text("ID", f"K{i:02d}")
        w.set_double("VAL", i * 1.25, rounded(Decimal(i) * Decimal("1.25"), 2))
        if i % 3 == 0 or i == 39:
            w.delete()
    w.lines.append("pack")
    model.records = [r for r in model.records if not r[0]]
    # Appends after the pack go after the packed records.
    w.add()
    w.set_text("ID", "NEW")
    w.lines.append("close")
    return "PACKED.DBF", model, w.lines


def zapped_table():
    model = TableModel([("ID", "C", 4, 0), ("WHEN", "D", 8, 0)])
    w = Writer(model)
    w.lines.append("create-table zapped ID:C:4:0 WHEN:D:8:0")
    for i in range(25):
        w.add()
        w.set_text("ID", f"Z{i}")
    w.lines.append("zap")
    model.records = []
    for i in range(2):
        w.add()
        w.set_text("ID", f"A{i}")
        w.set_text("WHEN", "19991231")
    w.lines.append("close")
    return "ZAPPED.DBF", model, w.lines


PLANE = [("SECTION", "C", 1, 0), ("ID", "C", 10, 0), ("DESCR", "C", 20, 0), ("ECOLOR", "N", 4, 0),
         ("LAYER", "C", 10, 0), ("ELINE", "N", 4, 0), ("VX1", "N", 17, 5), ("VY1", "N", 17, 5),
         ("VX2", "N", 17, 5), ("VY2", "N", 17, 5), ("RAD", "N", 17, 5)]
SPATIAL = PLANE[:8] + [("VZ1", "N", 17, 5), ("VX2", "N", 17, 5), ("VY2", "N", 17, 5),
                       ("VZ2", "N", 17, 5), ("RAD", "N", 17, 5), ("RADX", "N", 17, 5),
                       ("RADY", "N", 17, 5)]


def element_table(spatial):
    name = "SOLIDS" if spatial else "WALLS"
    fields = list(SPATIAL if spatial else PLANE) + [("TEXT", "C", 40, 0), ("EXTLINK", "N", 10, 0)]
    model = TableModel(fields)
    w = Writer(model)
    w.lines.append(f"create-element{'3d' if spatial else ''} {name.lower()} 40 1")
    w.lines.append(f"open {name.lower()}")
    rng = random.Random(3 if spatial else 2)
    for i in range(60):
        w.add()
        w.set_text("SECTION", rng.choice("ABC"))
        w.set_text("ID", f"E{rng.randint(0, 99999):05d}")
        w.set_text("DESCR", random_text(rng, 20))
        color = rng.randint(0, 255)
        w.set_long("ECOLOR", color, Decimal(color))
        w.set_text("LAYER", random_text(rng, 10))
        for f in fields:
            if f[1] == "N" and f[3] == 5:
                v = rng.randint(-10 ** 14, 10 ** 14)
                w.set_double(f[0], v / 100000, Decimal(v).scaleb(-5))
        w.set_text("TEXT", random_text(rng, 40))
        w.set_long("EXTLINK", i * 1000, Decimal(i * 1000))
    w.lines.append("close")
    return f"{name}.DBF", model, w.lines


def imported_table(work):
    """gdCreateFrom a structure file, then gdAppendFile a tab-separated file:
    values are stored as read, left-aligned."""
    fields = [("NAME", "C", 30, 0), ("QTY", "N", 8, 2), ("DAY", "D", 8, 0), ("OK", "L", 1, 0)]
    with open(os.path.join(work, "imp.str"), "w") as f:
        f.write("4\n" + "".join(f"{n}\n{t}\n{wd}\n{d}\n" for n, t, wd, d in fields))
    model = TableModel(fields)
    rows = []
    rng = random.Random(5)
    for i in range(40):
        qty = Decimal(rng.randint(-99999, 999999)).scaleb(-2)
        day = peers.julian_to_date(rng.randint(2415021, 2488069))
        ok = rng.choice("TF")
        name = random_text(rng, 30).replace("\t", " ")
        rows.append(f"{name}\t{qty:>8}\t{day}\t{ok}")
        model.records.append([False, [name, qty, day, ok == "T"]])
    rows.append("short only")  # missing values leave their fields blank
    model.records.append([False, ["short only", None, None, None]])
    with open(os.path.join(work, "imp.txt"), "wb") as f:
        f.write(("\n".join(rows) + "\n").encode("latin-1"))
    lines = ["create-from imp imp.str", "append-file imp imp.txt"]
    return "IMP.DBF", model, lines


def compare_with_peers(fail, work, perl, table, model, skip_peers=()):
    path = os.path.join(work, table)
    expected = model.as_dict()
    if "dbf" not in skip_peers:
        peers.compare_tables(fail, f"python3-dbf {table}", expected, peers.read_with_dbf(path))
    if "dbfread" not in skip_peers:
        seen = peers.read_with_dbfread(path)
        live = [r for r in expected["records"] if not r[0]]
        dead = [r for r in expected["records"] if r[0]]
        peers.compare_tables(fail, f"dbfread {table}", {"fields": expected["fields"],
                                                         "records": live}, seen)
        peers.compare_tables(fail, f"dbfread {table} (deleted)",
                             {"fields": expected["fields"], "records": dead},
                             {"fields": seen["fields"], "records": seen["deleted"]})
    if "dbfdump" not in skip_peers:
        # dbfdump trims leading blanks of every value.
        trimmed = {"fields": expected["fields"],
                   "records": [(d, [v.lstrip(" ") if isinstance(v, str) and f[1] in "CM" else v
                                    for f, v in zip(expected["fields"], vals)])
                               for d, vals in expected["records"]]}
        peers.compare_tables(fail, f"dbfdump {table}", trimmed, peers.read_with_dbfdump(path))
    if "perl" not in skip_peers:
        peers.compare_tables(fail, f"Perl XBase {table}", expected, perl.read(path))


def case_ours_read_by_peers(host, perl, work):
    fail = Failures()
    tables = [types_table(), std_table(), packed_table(), zapped_table(),
              element_table(False), element_table(True), imported_table(work)]
    for table, model, lines in tables:
        out = host.run(lines, check=False)
        bad = [o for o in out if "message" in o or (o.get("r", 0) not in (0, 1)
                                                    and o["cmd"] != "recno")]
        fail.check(not bad, f"{table}: host script reported {bad[:3]}")
        # The element creates answer 1 for success.
        compare_with_peers(fail, work, perl, table, model)
        # Our own reading agrees with the model too.
        peers.compare_tables(fail, f"ours {table}", model.as_dict(),
                             peers.from_host_dump(host.dump(table)))
    # The 300-byte character field: dbfread and Perl XBase read the two-byte
    # width; python3-dbf and dbfdump take the low byte only (a dBASE III
    # descriptor has a one-byte width), so they are not asked.
    table, model, lines = wide_table()
    host.run(lines)
    compare_with_peers(fail, work, perl, table, model, skip_peers=("dbf", "dbfdump"))
    return fail.finish("DBF tables written by our library, read by the peers")


# ---- Peers write, we read and update --------------------------------------------

PEER_FIELDS = [("NAME", "C", 15, 0), ("QTY", "N", 7, 0), ("PRICE", "N", 10, 2),
               ("BORN", "D", 8, 0), ("OK", "L", 1, 0), ("NOTES", "M", 10, 0)]


def peer_rows(seed, count):
    rng = random.Random(seed)
    rows = []
    for i in range(count):
        name = random_text(rng, 15).lstrip(" ") or f"N{i}"
        qty = rng.randint(-999999, 9999999)
        price = Decimal(rng.randint(-99999999, 999999999)).scaleb(-2)
        born = peers.julian_to_date(rng.randint(2415021, 2488069)) if i % 7 else None
        ok = [True, False, None][i % 3]
        notes = f"memo text {i} " * (i % 4) if i % 5 else ""
        rows.append([name, qty, price, born, ok, notes.strip()])
    return rows


def write_with_python_dbf(path, rows):
    """python3-dbf keeps the name as given: "PYDBF.DBF" and "PYDBF.DBT"."""
    import dbf
    field_list = "; ".join(f"{n} C({w})" if t == "C" else f"{n} N({w},{d})" if t == "N" else f"{n} {t}"
                           for n, t, w, d in PEER_FIELDS)
    table = dbf.Table(path, field_list, dbf_type="db3", codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    for name, qty, price, born, ok, notes in rows:
        table.append((name, qty, float(price),
                      datetime.date(int(born[:4]), int(born[4:6]), int(born[6:])) if born else None,
                      ok, notes))
    table.close()
    return path


def write_with_perl(perl, work, path, rows):
    content = {"fields": [list(f) for f in PEER_FIELDS],
            "records": [[name, qty, str(price), born, None if ok is None else (1 if ok else 0),
                         notes or None] for name, qty, price, born, ok, notes in rows]}
    content_file = os.path.join(work, "perl-table.json")
    with open(content_file, "w", encoding="latin-1") as f:
        json.dump(content, f, ensure_ascii=True)
    # Perl XBase names its files itself: "plxbase" gives "plxbase.dbf" and
    # "plxbase.dbt"; our library finds them under any case.
    perl.call("create", path[:-4].lower(), content_file)
    return path[:-4].lower() + ".dbf"


def model_of_rows(rows):
    model = TableModel(PEER_FIELDS)
    for name, qty, price, born, ok, notes in rows:
        model.records.append([False, [name, Decimal(qty), price, born, ok, notes]])
    return model


def case_peers_read_by_ours(host, perl, work):
    fail = Failures()
    rows = peer_rows(11, 120)
    writers = [("PYDBF.DBF", lambda p: write_with_python_dbf(p, rows)),
               ("PLXBASE.DBF", lambda p: write_with_perl(perl, work, p, rows))]
    for table, write in writers:
        path = write(os.path.join(work, table))
        model = model_of_rows(rows)
        # Our side sees the peer's values; memo fields hold the peer's block
        # numbers (our library reads a memo field as its ten characters).
        seen = peers.from_host_dump(host.dump(table))
        memo = model.index("NOTES")
        blocks = {}
        for n, (rec, notes) in enumerate(zip(seen["records"], rows)):
            text = rec[1][memo]
            if notes[5]:
                fail.check(text.strip().isdigit() and int(text) > 0,
                           f"ours {table}: record {n + 1} memo field {text!r} is not a block")
            blocks[n] = text
            rec[1][memo] = notes[5]
        peers.compare_tables(fail, f"ours reading {table}", model.as_dict(), seen)
        # Update through our exports: rewrite fields, append, delete, recall.
        lines = [f"openstd {table[:-4].lower()}"]
        changes = [(2, "NAME", "Changed by us"), (5, "QTY", "  -4242"), (7, "PRICE", "   1234.56"),
                   (9, "BORN", "20240229"), (11, "OK", "T")]
        for recno, name, text in changes:
            lines += [f"bookmark {recno}", f"set {name} {arg(text)}"]
            model.records[recno - 1][1][model.index(name)] = peers.normal_from_text(
                PEER_FIELDS[model.index(name)][1], text)
        lines += ["bookmark 3", "delete", "bookmark 4", "delete", "recall"]
        model.records[2][0] = True
        lines += ["add", "set NAME appended", "setl QTY 17", "setd PRICE -0.25",
                  "set BORN 19700101", "setc OK F"]
        model.records.append([False, ["appended", Decimal(17), Decimal("-0.25"), "19700101",
                                      False, ""]])
        lines.append("close")
        host.run(lines)
        # Every peer reads the result; the memo texts still come from the
        # peer's memo file, which our library left alone.
        compare_with_peers(fail, work, perl, os.path.basename(path), model,
                           skip_peers=("dbfdump",))
        # dbfdump shows memo fields as their stored block numbers.
        dump_model = TableModel(PEER_FIELDS)
        for n, (deleted, values) in enumerate(model.records):
            vals = [v.lstrip(" ") if isinstance(v, str) else v for v in values]
            vals[memo] = blocks.get(n, "").strip()
            dump_model.records.append([deleted, vals])
        peers.compare_tables(fail, f"dbfdump {table}", dump_model.as_dict(),
                             peers.read_with_dbfdump(path))
    return fail.finish("DBF tables written by peers, read and updated by our library")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--perl", default="")
    parser.add_argument("--peer-script", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    perl = peers.Perl(args.perl, args.peer_script)
    peers.need_dbf_peers(perl)
    with tempfile.TemporaryDirectory(prefix="tabula-interop-") as work:
        host = Host(args.host, work)
        cases = {"dbf_ours_read_by_peers": case_ours_read_by_peers,
                 "dbf_peers_read_by_ours": case_peers_read_by_ours}
        return cases[args.case](host, perl, work)


if __name__ == "__main__":
    sys.exit(main())
