#!/usr/bin/env python3
"""Measures the hostile inputs of the tests at two sizes ten times apart with
the xmlkit tool: the time of `xmlkit check` (reading), of `xmlkit format -o`
(reading and writing), the peak memory of the format run, and the result.
Prints a Markdown table for docs/reliability.md.

    tests/hostile/measure.py BUILD/cli/xmlkit [--small]

--small measures only the smaller size of each input. Each command runs three
times; the table shows the best time and the largest maximum resident set
size that /usr/bin/time reports.
"""
import os
import subprocess
import sys
import tempfile
import time


def deep(n):  # mixed content keeps the written form on one line
    return b"<r>x" + b"<a>" * n + b"</a>" * n + b"</r>"


def deep_elements(n):
    return b"<a>" * n + b"</a>" * n


def attributes(n):
    return b"<e" + b"".join(b" n%d='%d'" % (i, i) for i in range(n)) + b"/>"


def repeated(n):
    return b"<e" + b"".join(b" a='%d'" % i for i in range(n)) + b"/>"


def siblings(n):
    return b"<r>" + b"<a/>" * n + b"</r>"


def text(n):
    piece = b"lorem ipsum\tdolor \xc3\xa9\n"
    return b"<r>" + (piece * (n // len(piece) + 1))[:n] + b"</r>"


def name(n):
    return b"<n" + b"a" * n + b"/>"


def comment(n):
    return b"<r><!--" + (b"x <&>]] -y" * (n // 10)) + b"--></r>"


def cdata(n):
    return b"<r><![CDATA[" + (b"x <&>]] -y" * (n // 10)) + b"]]></r>"


def value(n):
    return b"<r a='" + (b"x <>\"]] -y" * (n // 10)) + b"'/>"


def references(n):
    return b"<r>" + b"&amp;&#65;&#x42;&lt;" * (n // 4) + b"</r>"


def entity_references(n):
    return b"<r>" + b"x&e;" * n + b"</r>"


def bomb(_):
    subset = b"<!ENTITY lol0 'lol'>" + b"".join(
        b"<!ENTITY lol%d '%s'>" % (i, b"&lol%d;" % (i - 1) * 10) for i in range(1, 10))
    return b"<!DOCTYPE r [" + subset + b"]><r a='&lol9;'>&lol9;&lol9;</r>"


INPUTS = [
    ("elements nested N deep, text first (one line)", deep, 1_000_000),
    ("elements nested N deep, no text", deep_elements, 1_000_000),
    ("one element with N attributes", attributes, 200_000),
    ("one attribute name repeated N times", repeated, 200_000),
    ("N sibling elements", siblings, 1_000_000),
    ("a text node of N bytes", text, 100_000_000),
    ("a name of N bytes", name, 10_000_000),
    ("a comment of N bytes", comment, 10_000_000),
    ("a CDATA section of N bytes", cdata, 10_000_000),
    ("an attribute value of N bytes", value, 10_000_000),
    ("N predefined and character references in one text", references, 1_000_000),
    ("N entity references in one element", entity_references, 1_000_000),
    ("entity-expansion bomb (10^9 laughs), not expanded", bomb, None),
]


def run(args, repeat=3):
    """The best wall time of a few runs, the peak memory that /usr/bin/time
    reports (a child of the small time process, so Python's own memory does
    not count), the exit code and the error output."""
    best, peak_kb, code, err = None, 0, 0, ""
    for _ in range(repeat):
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-f", "maxrss %M"] + args, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        elapsed = time.monotonic() - start
        lines = proc.stderr.decode("latin-1").splitlines()
        peak_kb = max(peak_kb, int(lines[-1].split()[1]))
        code, err = proc.returncode, "\n".join(lines[:-1])
        best = elapsed if best is None else min(best, elapsed)
    return best, peak_kb, code, err


def size_text(n):
    for unit, scale in (("M", 1_000_000), ("k", 1_000)):
        if n >= scale and n % scale == 0:
            return f"{n // scale}{unit}"
    return str(n)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    small_only = "--small" in sys.argv
    print("| input | N | file | check (read) | format (read + write) | peak memory | result |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="xmlkit-measure-") as work:
        src = os.path.join(work, "in.xml")
        out = os.path.join(work, "out.xml")
        for label, make, full in INPUTS:
            sizes = [None] if full is None else ([full // 10] if small_only else [full // 10, full])
            for n in sizes:
                data = make(n)
                with open(src, "wb") as f:
                    f.write(data)
                del data
                check_time, _, check_code, check_err = run([tool, "check", "-q", src])
                fmt_time, peak_kb, fmt_code, fmt_err = run([tool, "format", src, "-o", out])
                in_size = os.path.getsize(src)
                out_size = os.path.getsize(out) if os.path.exists(out) else 0
                if check_code == 0 and fmt_code == 0:
                    result = f"reads; written {out_size / 1e6:.1f} MB"
                else:
                    result = f"exit {check_code}/{fmt_code}: {(check_err or fmt_err).strip()[:80]}"
                print(f"| {label} | {'-' if n is None else size_text(n)} | {in_size / 1e6:.1f} MB "
                      f"| {check_time:.2f} s | {fmt_time:.2f} s | {peak_kb / 1024:.0f} MB | {result} |",
                      flush=True)
                for path in (src, out):
                    if os.path.exists(path):
                        os.remove(path)


if __name__ == "__main__":
    main()
