#!/usr/bin/env python3
"""Draws the growth curve of one side from tabula_bench's CSV output as an SVG.

For every row of work it plots the median time per record (microseconds) against
N on a logarithmic axis. Linear cost is a flat line; n log n cost rises by the
same step per decade; the dashed grey line is that n log n step, started at the
first point of the bulk load. No third-party module is needed.

Usage: plot_curve.py CSV OUT.svg [PEER]   (PEER defaults to "ours")
"""
import csv
import math
import statistics
import sys
from collections import defaultdict

ROWS = [
    ("load", "1 bulk load + index"),
    ("reindex", "2 index build"),
    ("seek", "3 random seeks (per seek)"),
    ("walk", "4a walk, normal"),
    ("walk-scan", "4b walk, scan"),
    ("rewrite", "5a rewrite, normal"),
    ("rewrite-scan", "5b rewrite, scan"),
    ("pack", "6 delete 1/10, pack"),
]
COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#17becf"]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    peer = sys.argv[3] if len(sys.argv) > 3 else "ours"
    samples = defaultdict(list)
    with open(sys.argv[1], newline="") as f:
        for r in csv.DictReader(f):
            if r["peer"] == peer and r["ok"] == "1" and float(r["seconds"]) > 0:
                samples[(r["row"], int(r["n"]))].append(float(r["seconds"]) * 1e6 / int(r["items"]))
    series = {}
    for tag, _ in ROWS:
        pts = sorted((n, statistics.median(v)) for (t, n), v in samples.items() if t == tag)
        if pts:
            series[tag] = pts
    if not series:
        sys.exit("no rows of peer %s in %s" % (peer, sys.argv[1]))

    ns = sorted({n for pts in series.values() for n, _ in pts})
    ymax = max(y for pts in series.values() for _, y in pts) * 1.15
    W, H, L, R, T, B = 760, 440, 70, 230, 40, 50
    x0, x1 = math.log10(ns[0]), math.log10(ns[-1])
    x1 = x1 if x1 > x0 else x0 + 1

    def px(n):
        return L + (math.log10(n) - x0) / (x1 - x0) * (W - L - R)

    def py(y):
        return H - B - y / ymax * (H - T - B)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
           'font-size="12">' % (W, H), '<rect width="100%" height="100%" fill="white"/>']
    out.append('<text x="%d" y="22" font-size="14">tabula32: microseconds per record against N '
               '(log scale)</text>' % L)
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (L, H - B, W - R, H - B))
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (L, T, L, H - B))
    for n in ns:
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (px(n), T, px(n), H - B))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % (px(n), H - B + 16, f"{n:,}"))
    out.append('<text x="%d" y="%d" text-anchor="middle">N records</text>' % ((L + W - R) // 2, H - 12))
    for k in range(6):
        y = ymax * k / 5
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.2f</text>' % (L - 6, py(y) + 4, y))
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#eee"/>' % (L, py(y), W - R, py(y)))
    if "load" in series:
        n0, y0 = series["load"][0]
        ref = [(n, y0 * math.log2(n) / math.log2(n0)) for n in ns]
        out.append('<polyline fill="none" stroke="#999" stroke-dasharray="5,4" points="%s"/>'
                   % " ".join("%.1f,%.1f" % (px(n), py(min(y, ymax))) for n, y in ref))
    ly = T + 10
    for (tag, label), color in zip(ROWS, COLORS):
        if tag not in series:
            continue
        pts = series[tag]
        out.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>'
                   % (color, " ".join("%.1f,%.1f" % (px(n), py(y)) for n, y in pts)))
        for n, y in pts:
            out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (px(n), py(y), color))
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>'
                   % (W - R + 12, ly, W - R + 32, ly, color))
        out.append('<text x="%d" y="%d">%s</text>' % (W - R + 38, ly + 4, label))
        ly += 20
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#999" stroke-dasharray="5,4"/>'
               % (W - R + 12, ly, W - R + 32, ly))
    out.append('<text x="%d" y="%d">n log n from load</text>' % (W - R + 38, ly + 4))
    out.append("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
