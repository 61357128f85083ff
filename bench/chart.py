#!/usr/bin/env python3
"""Draws the throughput chart of the benchmark as a hand-written SVG.

Usage: chart.py RESULTS.csv OUT.svg

One panel per measure (parse, save to memory, save to file); in each, a group
of bars per document shape (the largest generated size of each shape, then
the real files) and a bar per library. The memchr floor is left out: at
several GB/s it would flatten every other bar; the table has it.
"""

import csv
import math
import sys
from xml.sax.saxutils import escape

LIBRARIES = ["xmlkit", "pugixml", "RapidXML", "tinyxml2", "libxml2", "expat (events)"]
COLOURS = {
    "xmlkit": "#d62728",
    "pugixml": "#1f77b4",
    "RapidXML": "#2ca02c",
    "tinyxml2": "#9467bd",
    "libxml2": "#8c564b",
    "expat (events)": "#7f7f7f",
}
PANELS = [
    ("parse_mbps", "Parse from memory into a tree (MB/s; expat builds no tree)"),
    ("save_mem_mbps", "Serialise to memory (document MB/s)"),
    ("save_file_mbps", "Serialise to a file (document MB/s)"),
]


def number(s):
    try:
        return float(s)
    except (TypeError, ValueError):
        return None


def load(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def pick_files(rows):
    """The largest file of each generated shape, then each real file."""
    best = {}
    order = []
    for r in rows:
        shape = r["shape"]
        size = int(r["bytes"])
        if shape not in best:
            order.append(shape)
            best[shape] = (size, r["file"])
        elif size > best[shape][0]:
            best[shape] = (size, r["file"])
    generated = [s for s in order if not s.startswith("real")]
    real = [s for s in order if s.startswith("real")]
    return [(s, best[s][1], best[s][0]) for s in generated + real]


def nice_step(top):
    """A round tick step giving four to eight ticks up to top."""
    if top <= 0:
        return 1
    raw = top / 5
    mag = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if raw <= m * mag:
            return m * mag
    return 10 * mag


def label_of(shape, size):
    if shape.startswith("real-"):
        return shape[5:]
    return "%s %d MB" % (shape, round(size / 1e6))


def draw(rows, out_path):
    files = pick_files(rows)
    libs = [l for l in LIBRARIES if any(r["library"] == l for r in rows)]
    value = {}
    for r in rows:
        value[(r["file"], r["library"])] = r

    width = 960
    left, right = 70, 20
    panel_h = 250
    top_margin = 60
    gap = 70
    height = top_margin + len(PANELS) * (panel_h + gap) + 10
    plot_w = width - left - right
    group_w = plot_w / max(len(files), 1)
    bar_w = min(18.0, (group_w - 16) / max(len(libs), 1))

    svg = []
    svg.append('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
               'viewBox="0 0 %d %d" font-family="sans-serif" font-size="12">'
               % (width, height, width, height))
    svg.append('<rect width="100%" height="100%" fill="white"/>')
    svg.append('<text x="%d" y="20" font-size="15" font-weight="bold">'
               'xmlkit and its peers: throughput per document shape</text>' % left)
    # Legend.
    x = left
    for lib in libs:
        svg.append('<rect x="%.1f" y="32" width="12" height="12" fill="%s"/>' % (x, COLOURS[lib]))
        svg.append('<text x="%.1f" y="42">%s</text>' % (x + 16, escape(lib)))
        x += 26 + 7.5 * len(lib)

    for p, (key, title) in enumerate(PANELS):
        y0 = top_margin + p * (panel_h + gap) + 20
        y1 = y0 + panel_h
        vals = [number(value.get((f, l), {}).get(key)) for _, f, _ in files for l in libs]
        vals = [v for v in vals if v]
        top = max(vals) if vals else 1
        step = nice_step(top)
        top = step * math.ceil(top / step)
        svg.append('<text x="%d" y="%d" font-weight="bold">%s</text>' % (left, y0 - 8, escape(title)))
        tick = 0.0
        while tick <= top + 1e-9:
            ty = y1 - tick / top * panel_h
            svg.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>'
                       % (left, ty, width - right, ty))
            svg.append('<text x="%d" y="%.1f" text-anchor="end">%g</text>' % (left - 6, ty + 4, tick))
            tick += step
        svg.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#333"/>'
                   % (left, y1, width - right, y1))
        for g, (shape, f, size) in enumerate(files):
            gx = left + g * group_w + (group_w - bar_w * len(libs)) / 2
            for i, lib in enumerate(libs):
                r = value.get((f, lib))
                v = number(r.get(key)) if r else None
                bx = gx + i * bar_w
                if v is None:
                    if r is not None and r.get("status") == "failed":
                        svg.append('<text x="%.1f" y="%d" font-size="10" text-anchor="middle" '
                                   'fill="%s">x</text>' % (bx + bar_w / 2, y1 - 3, COLOURS[lib]))
                    continue
                h = v / top * panel_h
                svg.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s">'
                           '<title>%s, %s: %.0f MB/s</title></rect>'
                           % (bx + 1, y1 - h, bar_w - 2, h, COLOURS[lib], escape(lib),
                              escape(f), v))
            svg.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                       % (left + (g + 0.5) * group_w, y1 + 16, escape(label_of(shape, size))))
    svg.append('<text x="%d" y="%d" font-size="10" fill="#555">x: the library rejects the file. '
               'Medians of repeated runs; see docs/benchmarks.md for the table.</text>'
               % (left, height - 8))
    svg.append("</svg>")
    with open(out_path, "w") as f:
        f.write("\n".join(svg) + "\n")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: chart.py RESULTS.csv OUT.svg")
    draw(load(sys.argv[1]), sys.argv[2])


if __name__ == "__main__":
    main()
