#!/usr/bin/env python3
"""Many processes on one indexed table, and processes killed in the middle.

load_many
    PROCS processes (at least 8) append, rewrite the key fields and read
    through the exports on LOAD.DBF with its three indexes, each a bounded
    number of operations, the lock question answered Yes. Afterwards: the
    record count is the initial count plus every append; no record is torn or
    lost; the last logged rewrite of every record is what it holds; every index
    holds exactly one entry per record, in order, as our check routine, our
    traversal (engine and exports), Perl's XBase::Index and a rebuild all see.

load_sigkill
    The same with two victims: one kills itself with SIGKILL right after a
    rewrite reached the table and before its index changes were written, the
    other is killed by the parent at an arbitrary point. The others go on; no
    write that returned 0 is lost; the check finds what the victims left half
    done in the indexes, and a reindex repairs it.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# The peers' drivers are those of the interoperability tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
import peers  # noqa: E402
from peers import Failures  # noqa: E402

INDEXES = ("LOAD", "KEYF", "NUM")


def tool(program, *args, cwd):
    done = subprocess.run([program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=600)
    if done.returncode != 0:
        raise RuntimeError(f"load_tool {' '.join(args)}: exit {done.returncode} "
                           f"{done.stderr.decode()}")
    out = done.stdout.decode("latin-1").strip()
    return json.loads(out) if out else None


def key_of(worker, seq):
    text = "%02d%08d" % (worker, seq % 100000000)
    total = sum(int(c) * (i + 3) for i, c in enumerate(text))
    return text + chr(ord("A") + total % 26)


def number_of(key):
    worker, seq = int(key[:2]), int(key[2:10])
    v = worker * 10000000 + seq % 10000000
    return -v if seq % 2 else v


def valid_key(key):
    return (len(key) == 11 and key[:10].isdigit()
            and key[10] == chr(ord("A") + sum(int(c) * (i + 3)
                                               for i, c in enumerate(key[:10])) % 26))


def parse_record(text):
    return {"flag": text[0], "section": text[1], "id": text[2:12], "key": text[12:23],
            "num": text[23:33]}


def read_log(work):
    lines = []
    with open(os.path.join(work, "ops.log"), encoding="latin-1") as f:
        for line in f:
            lines.append(line.rstrip("\n").split(" "))
    return lines


def summaries(log):
    out = {}
    for w in log:
        if w[0] == "S":
            out[int(w[1])] = {w[i]: int(w[i + 1]) for i in range(2, len(w), 2)}
    return out


def expected_entries(records, name):
    """Every record's (key, record number) in the order the index must hold."""
    entries = []
    for n, r in enumerate(records, start=1):
        if name == "LOAD":
            entries.append(((r["section"] + r["id"]).encode("latin-1").hex(), n))
        elif name == "KEYF":
            entries.append((r["key"].encode("latin-1").hex(), n))
        else:
            text = r["num"].strip()
            entries.append((float(text) if text else 0.0, n))
    return sorted(entries, key=lambda e: (bytes.fromhex(e[0]) if name != "NUM" else e[0], e[1]))


def normal_entries(name, entries):
    if name == "NUM":
        return [(float(k), n) for k, n in entries]
    return [(k, n) for k, n in entries]


def check_indexes(fail, who, state, perl, work, expect_clean=True):
    """Our check, our engine walk, the exports' order and XBase::Index agree
    with the records. Returns the number of problems our check reported."""
    records = [parse_record(t) for t in state["records"]]
    found = 0
    for slot, name in enumerate(INDEXES):
        index = state["indexes"][name]
        found += len(index["problems"])
        if expect_clean:
            fail.check(not index["problems"],
                       f"{who}: index_check of {name}: {index['problems'][:5]}")
        expected = expected_entries(records, name)
        ours = normal_entries(name, index["entries"])
        if expect_clean:
            fail.check(ours == expected,
                       f"{who}: {name} holds {len(ours)} entries, {len(expected)} records; "
                       f"first difference at {first_difference(ours, expected)}")
            fail.check(state["export_orders"][slot] == [n for _, n in expected],
                       f"{who}: gdGoTop/gdSkip in {name} order differ from the records' order")
            walk = perl.call("ndx-walk", os.path.join(work, name + ".NDX"))
            theirs = [(float(k), n) if name == "NUM" else (k, n) for k, n in walk["entries"]]
            fail.check(theirs == expected,
                       f"{who}: XBase::Index walks {name} as {len(theirs)} entries; first "
                       f"difference at {first_difference(theirs, expected)}")
    return found


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"{i}: {x} != {y}"
    return f"length {len(a)} != {len(b)}" if len(a) != len(b) else "none"


def check_records(fail, state, log, initial, victims):
    """Counts, well-formed records and the last rewrite of every record."""
    records = [parse_record(t) for t in state["records"]]
    appended = {}  # recno -> (worker, id, key) of "A" lines
    new = {}       # recno -> worker of "N" lines
    last = {}      # recno -> key of the last "R"
    intent = {}    # recno -> key of the last "I" of a victim after its last "R"
    for w in log:
        if w[0] == "N":
            fail.check(int(w[2]) not in new, f"record {w[2]} appended twice")
            new[int(w[2])] = int(w[1])
        elif w[0] == "A":
            appended[int(w[2])] = (int(w[1]), w[3], w[4])
            last[int(w[2])] = w[4]
        elif w[0] == "R":
            last[int(w[2])] = w[3]
            intent.pop(int(w[2]), None)
        elif w[0] == "I" and int(w[1]) in victims:
            intent[int(w[2])] = w[3]
    count = state["count"]
    extra = count - (initial + len(new))
    fail.check(0 <= extra <= len(victims),
               f"{count} records: {initial} initial + {len(new)} appends + {extra}")
    fail.check(len(records) == count, f"read {len(records)} records of {count}")
    ids = {}
    for n, r in enumerate(records, start=1):
        owner = new.get(n)
        # A record with no logged append can only be one that a victim was
        # appending when it died (it wrote the record, not yet its log line);
        # the count check above bounds their number by the victims'.
        in_flight = owner in victims if owner is not None else bool(victims)
        fail.check(r["flag"] == " ", f"record {n} has the deletion flag {r['flag']!r}")
        if r["id"].strip():
            fail.check(r["id"] not in ids, f"records {ids.get(r['id'])} and {n} share {r['id']}")
            ids[r["id"]] = n
        if n in appended or n <= initial:
            want = appended[n] if n in appended else (99, "W99-%06d" % n, key_of(99, n))
            fail.check(r["id"] == want[1], f"record {n} lost its ID: {r['id']!r} not {want[1]}")
            fail.check(r["section"] == chr(ord("A") + int(want[1][4:]) % 3),
                       f"record {n}: section {r['section']!r} does not go with {want[1]}")
            wanted = last.get(n, want[2])
            allowed = {wanted, intent.get(n, wanted)}
            fail.check(r["key"] in allowed,
                       f"record {n}: KEYF {r['key']!r}, the last rewrite that returned 0 "
                       f"wrote {wanted!r}")
            # KEYF and NUM are written by two field writes under one record
            # lock: they always come from the same rewrite, except on a record
            # of a process killed between the two.
            numbers = {str(number_of(r["key"]))} if valid_key(r["key"]) else set()
            if want[0] in victims:
                numbers |= {str(number_of(k)) for k in allowed}
            fail.check(valid_key(r["key"]) and r["num"].strip() in numbers,
                       f"record {n} is torn: KEYF {r['key']!r} with NUM {r['num']!r}")
        else:
            # Appended by a victim that died before its fields were all set:
            # blank fields from some point on.
            fail.check(in_flight, f"record {n} was appended by nobody's logged append")
            fields = [r["section"].strip(), r["id"].strip(), r["key"].strip(), r["num"].strip()]
            filled = [bool(f) for f in fields]
            fail.check(not fields[1] or int(fields[1][1:3]) in victims,
                       f"record {n} of a killed append holds another process's ID {fields[1]}")
            fail.check(filled == sorted(filled, reverse=True),
                       f"record {n} of a killed append has fields set out of order: {fields}")
    return extra


def worker_figures(fail, log, run, expect_signals):
    s = summaries(log)
    totals = {}
    for w, figures in s.items():
        for k, v in figures.items():
            totals[k] = totals.get(k, 0) + v
        for k in ("giveups", "errors", "failed", "missed_seeks"):
            fail.check(figures[k] == 0, f"worker {w}: {k} {figures[k]}")
    for w, status in enumerate(run["workers"]):
        if w in expect_signals:
            fail.check(status["signal"] == 9, f"worker {w} was not killed: {status}")
        else:
            fail.check(status == {"exit": 0, "signal": 0}, f"worker {w} ended {status}")
            fail.check(w in s, f"worker {w} left no summary")
    given_up = [w for w in log if w[0] == "G"]
    fail.check(not given_up, f"waits given up: {given_up[:4]}")
    return totals


def report(fail, what, totals, procs, extra=""):
    print(f"{what}: {procs} processes, {totals.get('appends', 0)} appends, "
          f"{totals.get('rewrites', 0)} rewrites, {totals.get('reads', 0)} reads, "
          f"{totals.get('seeks', 0)} seeks, {totals.get('questions', 0)} lock questions "
          f"answered Yes, {totals.get('bad_reads', 0)} unlocked reads saw a record mid-write"
          f"{extra}")


def rebuild_and_compare(fail, program, perl, work, before, who):
    """A rebuild of every index from the records gives the same entries."""
    copy = work + "-rebuilt"
    shutil.copytree(work, copy)
    r = tool(program, "reindex", copy, cwd=copy)
    fail.check(r["reindex"] >= 0, f"{who}: gdReindex returned {r['reindex']}")
    after = tool(program, "check", copy, cwd=copy)
    check_indexes(fail, f"{who} after a rebuild", after, perl, copy)
    if before is not None:
        for name in INDEXES:
            fail.check(after["indexes"][name]["entries"] == before["indexes"][name]["entries"],
                       f"{who}: the rebuilt {name} differs from the one kept up to date")
    return after


def case_load_many(program, perl, work, procs, ops):
    fail = Failures()
    initial = 100
    tool(program, "setup", work, str(initial), cwd=work)
    run = tool(program, "run", work, str(procs), str(ops), "8", cwd=work)
    log = read_log(work)
    totals = worker_figures(fail, log, run, expect_signals=())
    state = tool(program, "check", work, cwd=work)
    check_records(fail, state, log, initial, victims=set())
    fail.check(state["count"] == initial + totals.get("appends", 0),
               f"count {state['count']} is not {initial} + {totals.get('appends', 0)} appends")
    check_indexes(fail, "after the load", state, perl, work)
    rebuild_and_compare(fail, program, perl, work, state, "after the load")
    report(fail, "load", totals, procs, f"; {state['count']} records, 3 indexes")
    return fail.finish("many processes on one indexed table")


def case_load_sigkill(program, perl, work, procs, ops):
    fail = Failures()
    initial = 100
    tool(program, "setup", work, str(initial), cwd=work)
    self_victim, parent_victim = 2, 5
    run = tool(program, "run", work, str(procs), str(ops), "9", "self-kill", str(self_victim),
               str(ops // 3), "parent-kill", str(parent_victim), str(ops // 2), cwd=work)
    log = read_log(work)
    totals = worker_figures(fail, log, run, expect_signals=(self_victim, parent_victim))
    state = tool(program, "check", work, cwd=work)
    extra = check_records(fail, state, log, initial, victims={self_victim, parent_victim})
    # The self-killed rewrite reached the table, its index changes did not:
    # the check must find that, in KEYF and NUM.
    found = check_indexes(fail, "after the kills", state, perl, work, expect_clean=False)
    for name in ("KEYF", "NUM"):
        fail.check(state["indexes"][name]["problems"],
                   f"the check found nothing half done in {name}")
    repaired = rebuild_and_compare(fail, program, perl, work, None, "after the kills")
    report(fail, "kill", totals, procs,
           f"; 2 processes killed with SIGKILL, {found} index problems found, "
           f"{extra} append(s) cut short, {state['count']} records" +
           ("; all repaired by gdReindex" if repaired else ""))
    return fail.finish("processes killed in the middle of appends and rewrites")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--perl", default="")
    parser.add_argument("--peer-script", required=True)
    parser.add_argument("--procs", type=int, default=12)
    parser.add_argument("--ops", type=int, default=1500)
    parser.add_argument("case")
    args = parser.parse_args()
    perl = peers.Perl(args.perl, args.peer_script)
    if not perl.available():
        peers.skip("Perl XBase (libdbd-xbase-perl) is not installed; "
                   "scripts/install-peers.sh installs it")
    base = tempfile.mkdtemp(prefix="tabula-load-")
    try:
        work = os.path.join(base, "table")
        os.mkdir(work)
        cases = {"load_many": case_load_many, "load_sigkill": case_load_sigkill}
        return cases[args.case](args.tool, perl, work, args.procs, args.ops)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
