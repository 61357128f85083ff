#!/usr/bin/env python3
"""Writes the XPath section of docs/benchmarks.md from one run of xpathbench.

Usage: xpath_report.py --csv RESULTS.csv --table TABLE.md --doc docs/benchmarks.md
                       [--revision REV] [--command CMD]...

The section stands between the markers "<!-- xpath -->" and "<!-- /xpath -->";
it replaces the one there, or is appended to the page. The rest of the page
(xmlbench's, written by report.py) is left as it is.
"""

import argparse
import csv
import os
import re

START = "<!-- xpath -->"
END = "<!-- /xpath -->"

# The searches by one attribute value, one per shape: the queries whose
# speed against pugixml xmlkit promises.
SEARCHES = ("//record[@id='54321']", "//section[@id='c10-s2']/heading", "//leaf[@k='12345']",
            "//entry[@id='e5000']/title")


def num(s):
    try:
        return float(s)
    except (TypeError, ValueError):
        return None


def targets(rows):
    lines = []
    by = {(r["file"], r["query"]): r for r in rows}
    for r in rows:
        if r["query"] in SEARCHES and int(r["bytes"]) >= 50e6:
            x, p = num(r["xmlkit_s"]), num(r["pugixml_s"])
            if x and p:
                ratio = p / x
                verdict = "met" if ratio >= 1.0 else "missed by %.0f%%" % ((1.0 - ratio) * 100)
                lines.append(("search by attribute vs pugixml", r["file"], "`%s`" % r["query"],
                              "%.2f×" % ratio, "≥ 1.00×", verdict))
    # Time per MB on the 100 MB file over time per MB on the 10 MB file.
    for r in rows:
        m = re.match(r"(.*)-100mb\.xml$", r["file"])
        if not m:
            continue
        small = by.get((m.group(1) + "-10mb.xml", r["query"]))
        if not small:
            continue
        big_s, small_s = num(r["xmlkit_s"]), num(small["xmlkit_s"])
        if not big_s or not small_s:
            continue
        per_mb = (big_s / int(r["bytes"])) / (small_s / int(small["bytes"]))
        verdict = "met" if per_mb <= 1.3 else "missed by %.0f%%" % ((per_mb - 1.3) / 1.3 * 100)
        lines.append(("time per MB, 100 MB / 10 MB", r["file"], "`%s`" % r["query"],
                      "%.2f×" % per_mb, "≤ 1.30×", verdict))
    return lines


def section(args):
    with open(args.table, encoding="utf-8") as f:
        table = f.read().rstrip()
    with open(args.csv, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    md = [START, "## XPath", ""]
    md.append("Written by `bench/run.sh` from one run of `xpathbench` (bench/xpathbench.cpp), "
              "revision %s; the parse and serialise figures above come from their own run." %
              args.revision)
    md.append("")
    md.append("- **What**: each library parses the file once (untimed, default options), "
              "compiles each query of the file's shape once, then evaluates the queries in an "
              "order shuffled anew for every repetition; each figure is the median over the "
              "repetitions. xmlkit `TXPathExpression::SelectNodes`, `EvaluateNumber` or "
              "`EvaluateString` by the expression's type; pugixml `xpath_query::evaluate_node_set`, "
              "`evaluate_number` or `evaluate_string`; libxml2 `xmlXPathCompiledEval`. Before "
              "timing, the three results are compared (node count, number or string); the "
              "*Result* column is xmlkit's, and a difference is marked there.")
    md.append("- **Query memory**: the most the evaluation held at once beyond the tree, from "
              "the harness's malloc counter (the result set included).")
    md.append("- **Ratios**: `vs pugixml` and `vs libxml2` are the peer's time over xmlkit's, so "
              "above 1× is faster than the peer.")
    md.append("")
    lines = targets(rows)
    if lines:
        md.append("### Targets")
        md.append("")
        md.append("| Target | File | Query | Measured | Goal | Result |")
        md.append("|---|---|---|--:|--:|---|")
        for t in lines:
            md.append("| %s |" % " | ".join(t))
        md.append("")
    md.append("### Results")
    md.append("")
    md.append(table)
    md.append("")
    if args.command:
        md.append("```sh")
        md.extend(args.command)
        md.append("```")
        md.append("")
    md.append(END)
    return "\n".join(md)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--csv", required=True)
    ap.add_argument("--table", required=True)
    ap.add_argument("--doc", required=True)
    ap.add_argument("--revision", default="unknown")
    ap.add_argument("--command", action="append", default=[])
    args = ap.parse_args()
    new = section(args)
    page = ""
    if os.path.exists(args.doc):
        with open(args.doc, encoding="utf-8") as f:
            page = f.read()
    if START in page and END in page:
        before = page[: page.index(START)]
        after = page[page.index(END) + len(END):]
        page = before + new + after
    else:
        page = page.rstrip() + "\n\n" + new + "\n"
    with open(args.doc, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
