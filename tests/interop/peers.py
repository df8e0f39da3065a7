"""Shared pieces of the interoperability tests: the host program that drives
our library through its exports, the independent readers and writers of DBF
and NDX files, and one normal form that every side's values are turned into
before they are compared field by field.

Normal form of a field value, by field type:
  C, M   text (Latin-1), trailing blanks cut; a blank field is ""
  N, F   decimal.Decimal, or None for a blank field
  D      "CCYYMMDD", or None for a blank date
  L      True, False, or None (blank or "?")
"""
import datetime
import json
import os
import shutil
import subprocess
import sys
from decimal import Decimal, InvalidOperation

SKIP = 77  # ctest's skip code for these scripts


class Failures:
    """Collects every mismatch so that one run shows all of them."""

    def __init__(self):
        self.items = []
        self.checks = 0

    def check(self, condition, message):
        self.checks += 1
        if not condition:
            self.items.append(message)
            if len(self.items) <= 60:
                print("FAIL:", message)
        return condition

    def finish(self, what):
        failed = len(self.items)
        print(f"{what}: {self.checks - failed} passed, {failed} failed")
        return 1 if failed else 0


# ---- Our library: the host_script program -------------------------------------


class Host:
    def __init__(self, program, cwd):
        self.program = program
        self.cwd = cwd

    def run(self, lines, check=True, allow_messages=False):
        """Runs a script; returns the JSON lines it printed. With `check`, every
        command must return 0 (or a positive result for the commands that
        answer with a number) and no message may have been shown."""
        text = "\n".join(lines) + "\n"
        done = subprocess.run([self.program], input=text.encode("latin-1"), cwd=self.cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3000)
        out = [json.loads(line) for line in done.stdout.decode("latin-1").splitlines() if line]
        if done.returncode != 0:
            raise RuntimeError(f"host_script exit {done.returncode}: {done.stderr.decode()}"
                               f" last: {out[-3:]}")
        if check:
            for o in out:
                if "message" in o and not allow_messages:
                    raise RuntimeError(f"host_script message: {o}")
                if "cmd" in o and o["cmd"] not in ("count", "recno", "dump", "walk", "seek",
                                                    "seekd", "indexon", "setindex",
                                                    "reindex", "populate-start",
                                                    "populate-end", "check") and o["r"] != 0:
                    raise RuntimeError(f"host_script: {o} failed")
        return out

    def dump(self, table):
        out = self.run([f"openstd {arg(table)}", "dump", "close"])
        return [o for o in out if o.get("cmd") == "dump"][0]


def arg(value):
    """One script argument: bytes other than letters, digits and a few marks
    are written as %XX; the empty text as a lone %."""
    if isinstance(value, str):
        value = value.encode("latin-1")
    if not value:
        return "%"
    out = []
    for b in value:
        c = chr(b)
        if c.isascii() and (c.isalnum() or c in "._-+/:*()"):
            out.append(c)
        else:
            out.append("%%%02X" % b)
    return "".join(out)


# ---- Normal form ---------------------------------------------------------------


def decimal_or_none(text):
    text = text.strip()
    if not text:
        return None
    try:
        return Decimal(text)
    except InvalidOperation:
        return ("not a number", text)


def logical(text):
    text = text.strip()
    if not text or text == "?":
        return None
    if text in "TtYy":
        return True
    if text in "FfNn":
        return False
    return ("not a logical", text)


def normal_from_text(ftype, text, strip_leading=False):
    """The normal form of a field from the text stored in the record."""
    if ftype in "CM":
        text = text.rstrip(" ")
        return text.lstrip(" ") if strip_leading else text
    if ftype in "NF":
        return decimal_or_none(text)
    if ftype == "D":
        text = text.strip()
        return text or None
    if ftype == "L":
        return logical(text)
    return text


def same_value(ftype, decimals, a, b):
    if ftype in "NF" and isinstance(a, Decimal) and isinstance(b, Decimal):
        step = Decimal(1).scaleb(-decimals)
        return abs(a - b) <= step / 4
    return a == b


def compare_tables(fail, who, expected, seen, fields_only=False):
    """expected and seen: {"fields": [(name, type, width, dec)], "records":
    [(deleted, [values])]}; records are compared by position."""
    exp_fields = [tuple(f) for f in expected["fields"]]
    seen_fields = [tuple(f) for f in seen["fields"]]
    fail.check(exp_fields == seen_fields, f"{who}: fields {seen_fields} != {exp_fields}")
    if fields_only:
        return
    er, sr = expected["records"], seen["records"]
    fail.check(len(er) == len(sr), f"{who}: {len(sr)} records, expected {len(er)}")
    for n, (e, s) in enumerate(zip(er, sr), start=1):
        if e[0] is not None:
            fail.check(bool(e[0]) == bool(s[0]), f"{who}: record {n} deleted {s[0]}, not {e[0]}")
        for (name, ftype, _w, dec), ev, sv in zip(exp_fields, e[1], s[1]):
            fail.check(same_value(ftype, dec, ev, sv),
                       f"{who}: record {n} field {name}: {sv!r}, expected {ev!r}")


def from_host_dump(dump, strip_leading=False):
    fields = [tuple(f) for f in dump["fields"]]
    records = []
    for r in dump["records"]:
        values = [normal_from_text(f[1], t, strip_leading) for f, t in zip(fields, r["text"])]
        records.append((r["deleted"], values))
    return {"fields": fields, "records": records}


# ---- Independent readers ---------------------------------------------------------


def peer_python():
    """The interpreter that holds Debian's python3-dbf and python3-dbfread."""
    return sys.executable


def have_module(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


def read_with_dbf(path):
    """python3-dbf: every record in file order with its deletion flag."""
    import dbf
    table = dbf.Table(path, codepage="cp1252")
    table.open(mode=dbf.READ_ONLY)
    try:
        fields = []
        for name in table.field_names:
            info = table.field_info(name)
            ftype = info.field_type
            ftype = chr(ftype) if isinstance(ftype, int) else str(ftype)
            ftype = ftype.strip()[0].upper()
            fields.append((name.upper(), ftype, info.length, info.decimal))
        records = []
        for rec in table:
            values = []
            for (name, ftype, _w, _d), v in zip(fields, list(rec)):
                values.append(normal_from_python(ftype, v))
            records.append((dbf.is_deleted(rec), values))
        return {"fields": fields, "records": records}
    finally:
        table.close()


def normal_from_python(ftype, v):
    if ftype in "CM":
        if v is None:
            return ""
        if isinstance(v, bytes):
            v = v.decode("latin-1")
        return str(v).rstrip(" ")
    if ftype in "NF":
        if v is None:
            return None
        return Decimal(repr(v)) if isinstance(v, float) else Decimal(int(v))
    if ftype == "D":
        if v is None or not v:
            return None
        return v.strftime("%Y%m%d")
    if ftype == "L":
        if v is None:
            return None
        if v is True or v is False:
            return v
        # python3-dbf answers an unknown logical with its own Unknown value
        try:
            return bool(v) if v in (True, False) else None
        except Exception:
            return None
    return v


def read_with_dbfread(path):
    """dbfread: the live records in order and, apart, the deleted ones."""
    import dbfread
    table = dbfread.DBF(path, encoding="latin-1", char_decode_errors="strict",
                        ignore_missing_memofile=True)
    fields = [(f.name, f.type, f.length, f.decimal_count) for f in table.fields]

    def norm(rec):
        return [normal_from_python(f[1], rec[f[0]]) for f in fields]

    live = [(False, norm(r)) for r in table]
    deleted = [(True, norm(r)) for r in table.deleted]
    return {"fields": fields, "records": live, "deleted": deleted}


def read_with_dbfdump(path):
    """shapelib's dbfdump -h -m -r: raw field texts, one line per field. It
    trims blanks on both sides of every value, so character values are
    compared without their leading blanks."""
    program = shutil.which("dbfdump")
    done = subprocess.run([program, "-h", "-m", "-r", path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"dbfdump: {done.stderr.decode()}")
    fields, records, current = [], [], None
    for line in done.stdout.decode("latin-1").splitlines():
        if line.startswith("Field "):
            # Field 0: Type=C/String, Title=`NAME', Width=12, Decimals=0
            head, rest = line.split(": ", 1)
            parts = dict(p.strip().split("=", 1) for p in rest.split(", "))
            fields.append((parts["Title"].strip("`'"), parts["Type"].split("/")[0],
                           int(parts["Width"]), int(parts["Decimals"])))
        elif line.startswith("Record: "):
            current = [False, []]
            records.append(current)
        elif line == "(DELETED)":
            current[0] = True
        elif current is not None and len(current[1]) < len(fields) and ": " in line:
            ftype = fields[len(current[1])][1]
            text = line.split(": ", 1)[1]
            current[1].append(normal_from_text(ftype, text, strip_leading=True))
        elif current is not None and len(current[1]) < len(fields) and line.endswith(":"):
            current[1].append(normal_from_text(fields[len(current[1])][1], ""))
    return {"fields": fields, "records": [tuple(r) for r in records]}


class Perl:
    def __init__(self, perl, script):
        self.perl = perl
        self.script = script

    def available(self):
        if not self.perl:
            return False
        done = subprocess.run([self.perl, "-MXBase", "-MXBase::Index", "-MJSON::PP", "-e", "1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return done.returncode == 0

    def call(self, *args, cwd=None):
        done = subprocess.run([self.perl, self.script, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=cwd, timeout=900)
        if done.returncode != 0:
            raise RuntimeError(f"xbase_peer {args[0]}: {done.stderr.decode('latin-1')}")
        return json.loads(done.stdout.decode("latin-1"))

    def read(self, path):
        d = self.call("dump", path)
        fields = [tuple(f) for f in d["fields"]]
        records = []
        for r in d["records"]:
            values = []
            for f, v in zip(fields, r["values"]):
                if f[1] == "L" and v is not None:
                    values.append(bool(int(v)))
                elif f[1] in "CM":
                    values.append("" if v is None else v.rstrip(" "))
                else:
                    values.append(normal_from_text(f[1], "" if v is None else v))
            records.append((r["deleted"], values))
        return {"fields": fields, "records": records}


def julian_to_date(day):
    return (datetime.date(2000, 1, 1) + datetime.timedelta(days=day - 2451545)).strftime("%Y%m%d")


def date_to_julian(text):
    d = datetime.date(int(text[:4]), int(text[4:6]), int(text[6:8]))
    return (d - datetime.date(2000, 1, 1)).days + 2451545


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def need_dbf_peers(perl):
    """Skips the test unless python3-dbf, dbfread, Perl XBase and dbfdump are all here."""
    missing = [m for m in ("dbf", "dbfread") if not have_module(m)]
    if not perl.available():
        missing.append("Perl XBase (libdbd-xbase-perl)")
    if not shutil.which("dbfdump"):
        missing.append("dbfdump (shapelib)")
    if missing:
        skip("peer tools not installed: " + ", ".join(missing) +
             " (scripts/install-peers.sh installs them)")
