#!/usr/bin/env python3
"""Times validation against a DTD read through a catalog: `xmlkit check --valid`
against `xmllint --valid --noout` on generated DocBook 4.5 articles (Debian's
docbook-xml DTD through /etc/xml/catalog), the best of several runs of each
whole process, taking turns. Prints a markdown table.

    bench/validity_bench.py BUILD/cli/xmlkit [--sizes 1,10] [--reps 5] [--dir DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE article PUBLIC "-//OASIS//DTD DocBook XML V4.5//EN" '
        '"http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd">\n')
WORDS = "the of and to in is was for on that with as by it at from this be or an".split()


def article(path, megabytes, rng):
    with open(path, "w") as out:
        out.write(HEAD + "<article><title>Generated</title>\n")
        n = 0
        while out.tell() < megabytes * 1_000_000:
            n += 1
            out.write('<section id="s%d"><title>Section %d</title>\n' % (n, n))
            for _ in range(rng.randint(2, 5)):
                words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(10, 40)))
                out.write("<para>%s <emphasis>%s</emphasis> &amp; <xref linkend=\"s%d\"/></para>\n"
                          % (words, rng.choice(WORDS), rng.randint(1, n)))
            out.write("<itemizedlist><listitem><para>%s</para></listitem></itemizedlist>\n"
                      % rng.choice(WORDS))
            out.write("</section>\n")
        out.write("</article>\n")


def best(cmd, reps, env):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if done.returncode != 0:
            sys.exit("validity_bench: %s failed: %s" % (cmd[0], done.stderr.decode()[:400]))
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("xmlkit")
    parser.add_argument("--sizes", default="1,10")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--dir")
    args = parser.parse_args()
    if not os.path.exists("/usr/share/xml/docbook/schema/dtd/4.5/docbookx.dtd"):
        sys.exit("validity_bench: docbook-xml is not installed")
    if not shutil.which("xmllint"):
        sys.exit("validity_bench: xmllint is not installed (libxml2-utils)")
    folder = args.dir or tempfile.mkdtemp(prefix="xmlkit-validity-")
    env = dict(os.environ, XML_CATALOG_FILES="/etc/xml/catalog")
    rng = random.Random(7)
    print("| File | MB | xmlkit check --valid s | xmllint --valid s | xmlkit / xmllint |")
    print("|---|--:|--:|--:|--:|")
    for size in args.sizes.split(","):
        path = os.path.join(folder, "docbook-%smb.xml" % size)
        article(path, float(size), rng)
        mine = best([args.xmlkit, "check", "--valid", path], args.reps, env)
        theirs = best(["xmllint", "--valid", "--noout", "--nonet", path], args.reps, env)
        print("| %s | %.1f | %.3f | %.3f | %.2f |" % (os.path.basename(path),
              os.path.getsize(path) / 1e6, mine, theirs, mine / theirs))
    if not args.dir:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
