#!/usr/bin/env python3
"""Times the xmlkit tool over many small files on 1, 2, 4, 8 and all CPUs.

Makes 10,000 files of about 10 KB (the four shapes of the benchmark corpus
in turn, from bench/gen_corpus.py, in folders of their shape) in a
temporary folder, then times whole runs of

    xmlkit check -j K FILES...          (and check -j K -r DIR)
    xmlkit format -j K -r DIR -o OUT
    xmlkit query -j K --count //* FILES...
    xmllint --noout FILES...            (libxml2-utils; skipped when missing)

taking turns, best of several runs, and prints a markdown table with the
speed-up of each over its -j 1.

Usage: cores_bench.py BUILD/cli/xmlkit [--files N] [--size BYTES] [--reps N]
                      [--jobs 1,2,4,8,15] [--dir DIR] [--out DIR]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_corpus  # noqa: E402


def make_files(root, count, size, seed):
    """Writes the files under root; returns their paths relative to it, in
    the order -r walks them (byte order of the names, depth-first)."""
    shapes = list(gen_corpus.SHAPES)
    names = []
    for i in range(count):
        shape = shapes[i % len(shapes)]
        # A tree of folders, a hundred files each, so that -r walks one.
        name = "%s/%03d/f%05d.xml" % (shape, i // (100 * len(shapes)), i)
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        out = gen_corpus.Out(path)
        gen_corpus.SHAPES[shape](out, random.Random("%d/%d" % (seed, i)), size)
        out.close()
        names.append(name)
    names.sort(key=lambda n: n.encode())
    return names


def run(argv, cwd):
    started = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - started
    return took, done.returncode, done.stderr


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = ""
    try:
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
    except OSError:
        pass
    return model, os.cpu_count(), load


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("xmlkit", help="the built tool, BUILD/cli/xmlkit")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--size", type=int, default=10000, help="bytes per file, about")
    ap.add_argument("--reps", type=int, default=5, help="runs of each, the best counts")
    ap.add_argument("--jobs", default="", help="the -j values (default 1,2,4,8 and all CPUs)")
    ap.add_argument("--dir", help="make the files here (kept) instead of a temporary folder")
    ap.add_argument("--out", help="format writes into a new folder made in this one, as "
                    "/dev/shm (default: beside the files)")
    ap.add_argument("--seed", type=int, default=20240501)
    args = ap.parse_args()

    tool = os.path.abspath(args.xmlkit)
    cpus = os.cpu_count() or 1
    jobs = sorted({int(j) for j in args.jobs.split(",") if j} or {1, 2, 4, 8, cpus})
    if jobs[0] != 1:
        jobs.insert(0, 1)
    xmllint = shutil.which("xmllint")

    root = args.dir or tempfile.mkdtemp(prefix="xmlkit-cores-")
    out = None
    try:
        files = os.path.join(root, "files")
        os.makedirs(files, exist_ok=True)
        started = time.perf_counter()
        names = make_files(files, args.files, args.size, args.seed)
        total = sum(os.path.getsize(os.path.join(files, n)) for n in names)
        print("made %d files, %.1f MB, in %.0f s" % (len(names), total / 1e6,
                                                     time.perf_counter() - started),
              file=sys.stderr)
        out = (tempfile.mkdtemp(prefix="xmlkit-cores-out-", dir=args.out) if args.out
               else os.path.join(root, "out"))

        # What is timed: (row, -j value or None, argv, before-each-run).
        def fresh_out():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        rows = [
            ("`xmlkit check -j K FILES...`", lambda j: [tool, "check", "-j", str(j)] + names, None),
            ("`xmlkit check -j K -r DIR`", lambda j: [tool, "check", "-j", str(j), "-r", "."],
             None),
            ("`xmlkit format -j K -r DIR -o OUT`",
             lambda j: [tool, "format", "-j", str(j), "-r", ".", "-o", out], fresh_out),
            ("`xmlkit query -j K --count //* FILES...`",
             lambda j: [tool, "query", "-j", str(j), "--count", "//*"] + names, None),
        ]
        runs = [(row, j, make(j), before) for row, make, before in rows for j in jobs]
        if xmllint:
            runs.append(("`xmllint --noout FILES...`", None, [xmllint, "--noout"] + names, None))

        best = {}
        for rep in range(args.reps):
            for row, j, argv, before in runs:
                if before:
                    before()
                took, code, err = run(argv, files)
                if code != 0:
                    sys.exit("%s -j %s failed (%d): %s" % (row, j, code, err[:500]))
                key = (row, j)
                best[key] = min(best.get(key, took), took)
            print("round %d of %d done" % (rep + 1, args.reps), file=sys.stderr)

        model, ncpu, load = machine()
        print("%d files, %.1f MB (%s in turn, about %d bytes each); best of %d runs, taking "
              "turns; %s, %d CPUs, load average %s at the end."
              % (len(names), total / 1e6, ", ".join(gen_corpus.SHAPES), args.size, args.reps,
                 model or "CPU unknown", ncpu, load or "unknown"))
        print()
        print("| command | " + " | ".join("-j %d" % j for j in jobs) + " |")
        print("|---|" + "--:|" * len(jobs))
        for row, _, _ in rows:
            base = best[(row, 1)]
            cells = []
            for j in jobs:
                t = best[(row, j)]
                cells.append("%.2f s" % t if j == 1 else "%.2f s (%.1f×)" % (t, base / t))
            print("| %s | %s |" % (row, " | ".join(cells)))
        check_1 = best[(rows[0][0], 1)]
        check_all = best[(rows[0][0], jobs[-1])]
        if xmllint:
            t = best[("`xmllint --noout FILES...`", None)]
            print("| `xmllint --noout FILES...` | %.2f s | %s |"
                  % (t, " | ".join([""] * (len(jobs) - 1))))
            print()
            print("xmllint --noout takes %.1f times the time of xmlkit check -j 1, %.1f times "
                  "that of check -j %d (the default here: all CPUs)."
                  % (t / check_1, t / check_all, jobs[-1]))
        else:
            print()
            print("xmllint not installed (apt-get install libxml2-utils): no comparison.")
    finally:
        if not args.dir:
            shutil.rmtree(root, ignore_errors=True)
        if args.out and out:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
