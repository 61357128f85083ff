#!/usr/bin/env python3
"""Times whole runs of the xmlkit tool: what a user of `xmlkit check`, `format`
and `query` waits for, process start and exit included.

Usage: tool_runs.py [--runs N] [--pin CPU] [--markdown FILE] [--xmllint]
                    [--pugixml PUGI_TOOL] LABEL=TOOL... -- FILE...

Each run starts the tool afresh on one file; the builds named LABEL=TOOL take
turns for every command and file, so that they share the machine's moods.
For each build, command and file it prints the median wall time, the spread
between runs ((slowest - fastest) / fastest) and the median user and system
times (from wait4). Used to choose whether the page allocator asks for huge
pages (runtime/pages.cpp, kAskForHugePages): build the tool both ways and
give both here. --xmllint and --pugixml (bench/pugi_tool, built with the
benchmark) add the peers' runs of the same work: xmllint --noout, --format
and --xpath "count(...)"; pugi_tool check, format and count.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

QUERY = "//*[@id]"
COMMANDS = {
    "check": lambda f: ["check", "-q", f],
    "format": lambda f: ["format", f],
    "query": lambda f: ["query", "--count", QUERY, f],
}
XMLLINT = {
    "check": lambda f: ["--noout", f],
    "format": lambda f: ["--format", f],
    "query": lambda f: ["--xpath", "count(%s)" % QUERY, f],
}
PUGI = {
    "check": lambda f: ["check", f],
    "format": lambda f: ["format", f],
    "query": lambda f: ["count", QUERY, f],
}


def run_once(argv, pin):
    if pin is not None:
        argv = ["taskset", "-c", str(pin)] + argv
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=null)
        _, _, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_utime, usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=6)
    ap.add_argument("--pin", type=int)
    ap.add_argument("--markdown")
    ap.add_argument("--commands", default="check,format,query")
    ap.add_argument("--xmllint", action="store_true")
    ap.add_argument("--pugixml")
    ap.add_argument("items", nargs="+")
    args = ap.parse_args()
    if "--" in args.items:
        cut = args.items.index("--")
        builds, files = args.items[:cut], args.items[cut + 1:]
    else:
        builds = [i for i in args.items if "=" in i]
        files = [i for i in args.items if "=" not in i]
    builds = [(label, tool, COMMANDS) for label, tool in (b.split("=", 1) for b in builds)]
    if not builds or not files:
        ap.error("give LABEL=TOOL builds and files")
    if args.xmllint:
        builds.append(("xmllint", "xmllint", XMLLINT))
    if args.pugixml:
        builds.append(("pugixml", args.pugixml, PUGI))
    commands = args.commands.split(",")
    times = {}
    for _ in range(args.runs):
        for f in files:
            for cmd in commands:
                for label, tool, forms in builds:
                    times.setdefault((cmd, f, label), []).append(
                        run_once([tool] + forms[cmd](f), args.pin))
    lines = ["| Command | File | Build | Wall s (median) | Spread | User s | System s |",
             "|---|---|---|--:|--:|--:|--:|"]
    for f in files:
        for cmd in commands:
            for label, _, _ in builds:
                t = times[(cmd, f, label)]
                wall = [x[0] for x in t]
                lines.append("| %s | %s | %s | %.3f | %.0f %% | %.3f | %.3f |" % (
                    cmd, os.path.basename(f), label, statistics.median(wall),
                    100 * (max(wall) - min(wall)) / min(wall),
                    statistics.median(x[1] for x in t), statistics.median(x[2] for x in t)))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
