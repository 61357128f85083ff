#!/usr/bin/env python3
"""Writes docs/benchmarks.md from the results of one run of xmlbench.

Usage: report.py --csv RESULTS.csv --table TABLE.md --chart CHART.svg
                 --out docs/benchmarks.md --compiler CXX [--command CMD]...

The machine is read from /proc and the peers' versions from dpkg; the targets
are checked against the measured ratios of this one run.
"""

import argparse
import csv
import os
import platform
import re
import subprocess

PEER_PACKAGES = ["libpugixml-dev", "librapidxml-dev", "libtinyxml2-dev", "libxml2-dev",
                 "libexpat1-dev", "shared-mime-info", "iso-codes"]


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def memory_gib():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    return "%.0f GiB" % (int(line.split()[1]) / 1024 / 1024)
    except OSError:
        pass
    return "unknown"


def versions():
    out = []
    for pkg in PEER_PACKAGES:
        v = run(["dpkg-query", "-W", "-f=${Version}", pkg])
        out.append("%s %s" % (pkg, v or "(not installed)"))
    return out


def num(s):
    try:
        return float(s)
    except (TypeError, ValueError):
        return None


def load(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    by = {}
    for r in rows:
        by[(r["file"], r["library"])] = r
    return rows, by


def fmt_ratio(x):
    return "%.2f×" % x


def check_targets(rows, by):
    """One line per target and file: the measured figure and whether it is met."""
    files = []
    for r in rows:
        if r["library"] == "pugixml" and not r["shape"].startswith("real"):
            files.append((r["shape"], int(r["bytes"]), r["file"]))
    lines = []
    have_xmlkit = any(r["library"] == "xmlkit" for r in rows)
    if not have_xmlkit:
        return lines
    large = [f for f in files if f[1] >= 5e6]

    def cell(file, lib, key):
        r = by.get((file, lib))
        if r is None or r["status"] != "ok":
            return None
        return num(r[key])

    def add(target, file, value, goal, higher_is_better=True, text=None):
        if value is None:
            lines.append((target, file, "n/a", "", "not measured"))
            return
        met = value >= goal if higher_is_better else value <= goal
        if met:
            verdict = "met"
        elif higher_is_better:
            verdict = "missed by %.0f%%" % ((goal - value) / goal * 100)
        else:
            verdict = "missed by %.0f%%" % ((value - goal) / goal * 100)
        lines.append((target, file, text or fmt_ratio(value),
                      ("≥ " if higher_is_better else "≤ ") + fmt_ratio(goal), verdict))

    def speed_ratio(file, lib, key):
        a, b = cell(file, "xmlkit", key), cell(file, lib, key)
        return a / b if a and b else None

    for shape, size, f in large:
        add("parse vs pugixml", f, speed_ratio(f, "pugixml", "parse_mbps"), 1.0)
    for shape, size, f in large:
        for lib in ("tinyxml2", "libxml2"):
            r = speed_ratio(f, lib, "parse_mbps")
            if r is None and by.get((f, lib), {}).get("status") == "failed":
                lines.append(("parse vs " + lib, f, "peer rejects the file", "≥ 3.00×", "n/a"))
            else:
                add("parse vs " + lib, f, r, 3.0)
    shapes = sorted({s for s, _, _ in files})
    for shape in shapes:
        sized = sorted((size, f) for s, size, f in files if s == shape)
        small = [f for size, f in sized if size < 2e6]
        big = [f for size, f in sized if size >= 50e6]
        if small and big:
            a, b = cell(small[0], "xmlkit", "parse_mbps"), cell(big[-1], "xmlkit", "parse_mbps")
            # Time per MB at the large size over time per MB at the small one.
            add("parse time per MB, %s 100 MB / 1 MB" % shape, big[-1], a / b if a and b else None,
                1.3, higher_is_better=False)
    # The pull reader, every name, attribute and text read: at least as fast
    # as pugixml builds its tree, twice as fast as expat's SAX doing the same.
    def pull_ratio(file, lib, peer):
        a, b = cell(file, lib, "parse_mbps"), cell(file, peer, "parse_mbps")
        return a / b if a and b else None

    for shape, size, f in large:
        add("pull events vs pugixml's tree", f, pull_ratio(f, "xmlkit pull", "pugixml"), 1.0)
        add("pull events vs expat's SAX, all read", f,
            pull_ratio(f, "xmlkit pull", "expat (SAX, all read)"), 2.0)
        add("pull events, complete profile, vs expat's SAX, all read", f,
            pull_ratio(f, "xmlkit pull (complete)", "expat (SAX, all read)"), 2.0)
    for shape, size, f in large:
        x, p = cell(f, "xmlkit", "tree_bytes_per_byte"), cell(f, "pugixml", "tree_bytes_per_byte")
        add("tree bytes vs pugixml (tree + buffer)", f, x / p if x and p else None, 1.0,
            higher_is_better=False,
            text=("%.2f vs %.2f B/B" % (x, p)) if x and p else None)
    for shape, size, f in large + [(r["shape"], int(r["bytes"]), r["file"]) for r in rows
                                    if r["library"] == "xmlkit" and r["shape"].startswith("real")]:
        # Parse time of the complete profile over the default reader's.
        d, c = cell(f, "xmlkit", "parse_mbps"), cell(f, "xmlkit (complete)", "parse_mbps")
        add("complete profile parse time vs default", f, d / c if d and c else None, 1.1,
            higher_is_better=False)
    # What a user pays for one document: parse, walk and free, time over the
    # peer's (at most 1: no slower), and the heap after the walk.
    def time_over(file, lib, peer):
        a, b = cell(file, lib, "total_ms"), cell(file, peer, "total_ms")
        return a / b if a and b else None

    for shape, size, f in large:
        add("parse + walk + free, default profile vs RapidXML", f,
            time_over(f, "xmlkit", "RapidXML"), 1.0, higher_is_better=False)
        add("parse + walk + free, default profile, attribute range vs RapidXML", f,
            time_over(f, "xmlkit (range)", "RapidXML"), 1.0, higher_is_better=False)
        add("parse + walk + free, complete profile vs pugixml", f,
            time_over(f, "xmlkit (complete)", "pugixml"), 1.0, higher_is_better=False)
        add("parse + walk + free, complete profile, attribute range vs pugixml", f,
            time_over(f, "xmlkit (complete range)", "pugixml"), 1.0, higher_is_better=False)
        # Listing attributes through Item(i) against the attribute range
        # (the guide's walk), in each profile: time, and the heap after it.
        for item, rng in (("xmlkit", "xmlkit (range)"),
                          ("xmlkit (complete)", "xmlkit (complete range)")):
            add("parse + walk + free through Item(i) vs the attribute range, %s" % item, f,
                time_over(f, item, rng), 1.2, higher_is_better=False)
            x, r = cell(f, item, "walked_bytes_per_byte"), cell(f, rng, "walked_bytes_per_byte")
            add("memory after the walk through Item(i) vs the attribute range, %s" % item, f,
                x / r if x and r else None, 1.5, higher_is_better=False,
                text=("%.2f vs %.2f B/B" % (x, r)) if x and r else None)
        # Freeing the tree: as fast as pugixml's blocks, whatever the nodes.
        for lib in ("xmlkit", "xmlkit (range)", "xmlkit (complete)"):
            x, p = cell(f, lib, "free_mbps"), cell(f, "pugixml", "free_mbps")
            add("free vs pugixml, %s" % lib, f, x / p if x and p else None, 1.0)
        for lib in ("xmlkit", "xmlkit (range)", "xmlkit (complete)"):
            x, p = cell(f, lib, "walked_bytes_per_byte"), cell(f, "pugixml", "walked_bytes_per_byte")
            add("memory after the walk vs pugixml, %s" % lib, f, x / p if x and p else None, 1.0,
                higher_is_better=False,
                text=("%.2f vs %.2f B/B" % (x, p)) if x and p else None)
    for shape in shapes:
        sized = sorted((size, f) for s, size, f in files if s == shape)
        small = [(size, f) for size, f in sized if size < 2e6]
        big = [(size, f) for size, f in sized if size >= 50e6]
        if small and big:
            (s_size, s_file), (b_size, b_file) = small[0], big[-1]
            for lib in ("xmlkit", "xmlkit (range)", "xmlkit (complete)"):
                a, b = cell(s_file, lib, "total_ms"), cell(b_file, lib, "total_ms")
                add("parse + walk + free per MB, %s 100 MB / 1 MB, %s" % (shape, lib), b_file,
                    (b / b_size) / (a / s_size) if a and b else None, 1.1,
                    higher_is_better=False)
                a, b = (cell(s_file, lib, "walked_bytes_per_byte"),
                        cell(b_file, lib, "walked_bytes_per_byte"))
                add("memory after the walk per MB, %s 100 MB / 1 MB, %s" % (shape, lib), b_file,
                    b / a if a and b else None, 1.1, higher_is_better=False)
            for lib in ("xmlkit", "xmlkit (complete)"):
                a, b = cell(s_file, lib, "save_mem_mbps"), cell(b_file, lib, "save_mem_mbps")
                # Time per MB at 100 MB over time per MB at 1 MB.
                add("save to memory, time per MB, %s 100 MB / 1 MB, %s" % (shape, lib), b_file,
                    a / b if a and b else None, 1.1, higher_is_better=False)
    for shape, size, f in large:
        add("save to memory vs pugixml", f, speed_ratio(f, "pugixml", "save_mem_mbps"), 1.0)
        d, c = cell(f, "xmlkit", "save_mem_mbps"), cell(f, "xmlkit (complete)", "save_mem_mbps")
        add("save to memory, complete writer time vs default", f, d / c if d and c else None,
            1.25, higher_is_better=False)
        add("save to file vs pugixml", f, speed_ratio(f, "pugixml", "save_file_mbps"), 1.0)
        s, p = cell(f, "xmlkit (ofstream)", "save_file_mbps"), cell(f, "pugixml", "save_file_mbps")
        add("save to file through an ofstream vs pugixml", f, s / p if s and p else None, 1.0)
    return lines


def profile_sections(path):
    """Where the time goes: the profiles of performance.md, quoted, so that
    every miss above is shown next to its profile."""
    md = ["## Where the time goes", ""]
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        md.append("Profiles: [performance.md](performance.md).")
        return md
    wanted = ("## What a user pays", "## Instructions per parse", "## Attribute-heavy records",
              "## A deep tree", "## The pull reader")
    sections = re.split(r"(?m)^(?=## )", text)
    revision = re.search(r"All figures on this page are from revision (\w+)", text)
    md.append("From [performance.md](performance.md)%s, which also says what would close "
              "the gaps:" % (" (revision %s)" % revision.group(1) if revision else ""))
    md.append("")
    for section in sections:
        if section.startswith(wanted):
            md.extend(("#" + section.rstrip()).splitlines())
            md.append("")
    return md


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--csv", required=True)
    ap.add_argument("--table", required=True)
    ap.add_argument("--chart", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--compiler", default="c++")
    ap.add_argument("--revision", default="unknown")
    ap.add_argument("--load", default="unknown", help="load average when the run began")
    ap.add_argument("--command", action="append", default=[])
    args = ap.parse_args()

    rows, by = load(args.csv)
    with open(args.table) as f:
        table = f.read().rstrip("\n")
    compiler = run([args.compiler, "--version"]).splitlines()
    reps = sorted({int(r["reps"]) for r in rows})
    have_xmlkit = any(r["library"] == "xmlkit" for r in rows)
    chart_rel = os.path.relpath(args.chart, os.path.dirname(os.path.abspath(args.out)))

    md = []
    md.append("# Benchmarks: xmlkit against its peers")
    md.append("")
    md.append("Written by `bench/run.sh` from one run of `xmlbench` (bench/xmlbench.cpp); "
              "rerun it to refresh this page. Numbers from another machine are not comparable "
              "with these; the ratios travel better than the MB/s.")
    md.append("")
    md.append("## What is measured")
    md.append("")
    md.append("- **Harness**: a small harness of our own on `std::chrono::steady_clock` (not "
              "Google Benchmark), so that every library runs on the same file in the same "
              "repetition and the tree a parse builds feeds the serialisation that follows. "
              "In each repetition the libraries take turns in an order shuffled anew (seeded) "
              "for every repetition. Each figure is the median of %s repetitions "
              "(by file size), after one untimed warm-up round."
              % "/".join(str(r) for r in reps))
    md.append("- **Parse**: from a buffer in memory into the library's tree, with default "
              "options: xmlkit `ReadDocumentMemory`; pugixml `load_buffer`; RapidXML "
              "`parse<0>` on a copy of the buffer (the copy is timed and counted, as pugixml "
              "copies internally); tinyxml2 `XMLDocument::Parse`; libxml2 `xmlReadMemory`. "
              "expat only reports events to empty handlers and builds nothing: a floor for any "
              "tree builder. The `memchr '<'` row scans the buffer for every \"<\" and is the "
              "floor of any parser. Freeing the tree is not timed.")
    md.append("- **Events, no tree**: `xmlkit pull` and `xmlkit pull (complete)` read the buffer "
              "with `TXMLPullReader::FromMemory` and read every event, every element's name, "
              "each attribute's name and value and every text's value through the accessors; "
              "`expat (SAX, all read)` does the same through expat's callbacks (every name, "
              "attribute and text looked at). Their Parse column is that whole read.")
    md.append("- **Serialise**: the parsed tree, indented, to memory and to a file: xmlkit "
              "`WriteDocumentToString` and `WriteDocumentFile`; pugixml `save` (into a string) "
              "and `save_file`, default indented format; RapidXML `print` into a string and "
              "into an `ofstream`; tinyxml2 `XMLPrinter` and `SaveFile`; libxml2 "
              "`xmlDocDumpFormatMemory` and `xmlSaveFormatFile`. MB/s counts the *input* "
              "document's size, so the ratios compare the time for the same document even "
              "though the outputs differ (tabs or two spaces, what each tree kept).")
    md.append("- **Tree memory** (B/B, bytes per input byte): the malloc family is replaced "
              "in the harness by wrappers around glibc's `__libc_malloc` and friends, which "
              "every shared library calls too, and they add up the blocks allocated during one "
              "untimed parse. That parse runs in a child process forked before any timed run, "
              "so memory a library keeps for later documents cannot hide what its tree needs. "
              "A block under 64 KiB counts its `malloc_usable_size`; a larger one counts the "
              "bytes asked for, rounded up to 4 KiB pages, since glibc's usable size of a "
              "large aligned block served by mmap includes alignment slack that never becomes "
              "memory. glibc's 8-byte block headers are not counted. *Tree* is what is still "
              "allocated when the parse returns (for pugixml and RapidXML this includes the "
              "copy of the buffer their tree points into); *Peak* is the most that was "
              "allocated at any moment of the parse.")
    md.append("- **Ratios**: `vs pugixml` is pugixml's time over the library's time, so "
              "above 1× is faster than pugixml.")
    md.append("- **What a user pays** (the second table): parse as above, then a walk of the "
              "whole tree through the public API, then freeing the tree; *Total* is the sum of "
              "the three in one repetition (the median of those sums), and the ratios are time "
              "over the peer's time, so above 1 is slower. The walk visits every element "
              "(first child, next sibling, parent), reads its name, each attribute's name and "
              "value, and every text's value: xmlkit through `Attributes()`, `Length()`, "
              "`Item(i)`, `NodeName()` and `NodeValue()` (the `xmlkit (range)` and "
              "`xmlkit (complete range)` rows through `AttributeItems()` instead, the "
              "guide's walk); pugixml through `first_attribute()` / "
              "`next_attribute()`, `name()` and `value()`; RapidXML through "
              "`first_attribute()` / `next_attribute()`, `name()` and `value()`. "
              "*After walk* is the heap still allocated after the untimed parse and one walk "
              "in the child process: xmlkit makes attribute maps and nodes when they are "
              "asked for. The serialisation runs between the parse and the walk, on the tree "
              "as the parse left it.")
    md.append("")
    md.append("## Machine")
    md.append("")
    md.append("- Revision measured: %s" % args.revision)
    md.append("- CPU: %s, %d cores online" % (cpu_model(), os.cpu_count() or 0))
    md.append("- Memory: %s; OS: %s %s" % (memory_gib(), platform.system(), platform.release()))
    md.append("- Load average when the run began (1, 5, 15 min): %s. Other jobs on the machine "
              "make single figures noisy; the interleaving and medians share that noise out "
              "among the libraries." % args.load)
    md.append("- Compiler: %s (Release: -O3 -DNDEBUG)" % (compiler[0] if compiler else args.compiler))
    md.append("- Peers (Debian packages): " + ", ".join(versions()))
    md.append("")
    md.append("## Commands")
    md.append("")
    md.append("```sh")
    md.extend(args.command)
    md.append("```")
    md.append("")
    md.append("## Targets")
    md.append("")
    if not have_xmlkit:
        md.append("This run was built without the xmlkit reader and writer, so it has no "
                  "xmlkit rows and no targets are checked.")
    else:
        md.append("The ratios of this run on the 10 and 100 MB files, checked against the goals "
                  "of xmlkit's speed work.")
        md.append("")
        md.append("| Target | File | Measured | Goal | Result |")
        md.append("|---|---|--:|--:|---|")
        for target, f, value, goal, verdict in check_targets(rows, by):
            md.append("| %s | %s | %s | %s | %s |" % (target, f, value, goal, verdict))
        md.append("")
        md.extend(profile_sections(os.path.join(os.path.dirname(args.out), "performance.md")))
    md.append("")
    md.append("## Chart")
    md.append("")
    md.append("![Throughput per shape and library](%s)" % chart_rel)
    md.append("")
    md.append("## Results")
    md.append("")
    md.append(table)
    md.append("")
    md.append("## The corpus")
    md.append("")
    md.append("`bench/gen_corpus.py` writes it, seeded, so every run measures the same bytes:")
    md.append("")
    md.append("- **records**: a data export, many small elements with six short attributes "
              "each, some with a few child tags, now and then an escaped value.")
    md.append("- **prose**: chapters of paragraphs of running text with inline `em`, `b`, `a`, "
              "`code` and `span`, a few escapes, character references and UTF-8 words.")
    md.append("- **deep**: a tree whose depth wanders between 50 and 200, with short leaves.")
    md.append("- **mixed**: a feed with an internal DTD subset (element, attribute-list, entity "
              "and notation declarations), comments, CDATA sections and character references.")
    md.append("- **real-***: files that Debian packages ship, copied when installed and "
              "well-formed: the shared-mime-info database and iso-codes' ISO 639-3 table. "
              "iso-codes' iso_3166-2.xml is left out: it holds a bare \"&\" and is not "
              "well-formed.")
    md.append("")
    md.append("## Notes")
    md.append("")
    md.append("- tinyxml2 refuses elements nested deeper than 100 (its compiled-in "
              "`TINYXML2_MAX_ELEMENT_DEPTH`), so it rejects the deep shape; it also takes every "
              "\"<?\" for an XML declaration, which is why the mixed shape has no processing "
              "instructions.")
    md.append("- xmlkit's `WriteDocumentFile` writes a temporary file, syncs it and its folder "
              "to the disk (fsync) and renames it over the target, so that a failure leaves "
              "an existing file as it was; none of the peers syncs. The `xmlkit (ofstream)` row "
              "parses the same way but writes the file through `WriteDocument` into an "
              "`std::ofstream`, which compares like for like with the peers' file output.")
    md.append("- The rows `xmlkit` and `xmlkit (ofstream)` parse and write to memory "
              "through the same code, so the gap between their parse and memory figures shows "
              "how noisy the run was.")
    md.append("- The `xmlkit (complete)` row reads with `TReaderSettings::Complete()` and "
              "writes with `TWriterSettings::Complete()`: its tree keeps every whitespace text "
              "and processing instruction, and its writer checks every character and lays out "
              "only element-only content anew, writing mixed content as it stands.")
    md.append("- The timed repetitions parse the same file over and over, so a library that "
              "keeps freed memory for its next document (xmlkit keeps freed pages) skips page "
              "faults there that the peers, whose freed memory goes back to glibc and from "
              "there partly to the system, pay on every parse. A program that parses one file "
              "sees the slower figure. The memory figures come from a fresh process and are "
              "not affected.")
    md.append("- libxml2 keeps whitespace-only text by default, so its indented output is "
              "close to the input, while pugixml and RapidXML drop it and indent every "
              "element; on the deep shape their output is several times the input.")
    md.append("- xmlkit's reader keeps no node for character references and processing "
              "instructions, so its trees and outputs are a little smaller on the mixed and "
              "prose shapes.")
    md.append("- The row `xmlkit (complete)` reads and writes with the complete profile, the "
              "`xmlkit` tool's default (`TReaderSettings::Complete()`, "
              "`TWriterSettings::Complete()`): it decodes and checks every character, checks "
              "every well-formedness constraint and keeps whitespace-only text (more nodes: "
              "the whitespace between elements), processing instructions and the document "
              "type. The row `xmlkit (positions)` reads with the default settings and "
              "`record_positions`: each attribute then becomes a node of its own, and each "
              "node an entry of 24 bytes in the document's table of positions.")
    md.append("")
    with open(args.out, "w") as f:
        f.write("\n".join(md))


if __name__ == "__main__":
    main()
