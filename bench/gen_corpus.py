#!/usr/bin/env python3
"""Writes the benchmark corpus: four synthetic document shapes at 1, 10 and
100 MB, plus copies of real XML files that Debian packages ship.

The output depends only on the seed, so two runs give byte-identical files.
Every document is well-formed and keeps to what xmlkit's reader accepts:
ASCII names, the XML declaration at the first byte, no "<?xml-..."
processing instructions, no conditional sections in the internal subset.

Usage: gen_corpus.py [OUTDIR] [--sizes 1,10,100] [--shapes records,prose,...]
                     [--seed N] [--force]
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import sys
import xml.parsers.expat

MB = 1000 * 1000
DEFAULT_OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# Real files, copied when the package that ships them is installed.
REAL_FILES = [
    ("real-mime-database.xml", "/usr/share/mime/packages/freedesktop.org.xml"),
    ("real-iso-639-3.xml", "/usr/share/xml/iso-codes/iso_639-3.xml"),
    ("real-iso-3166-2.xml", "/usr/share/xml/iso-codes/iso_3166-2.xml"),
]


def well_formed(path):
    # Some shipped files are not well-formed (iso_3166-2.xml of iso-codes 4.15
    # holds a bare "&"); such a file would only measure error paths.
    parser = xml.parsers.expat.ParserCreate()
    try:
        with open(path, "rb") as f:
            parser.ParseFile(f)
    except xml.parsers.expat.ExpatError:
        return False
    return True

WORDS = (
    "the of and to in is that for it as was with be by on not he this are or his from at which "
    "but have an they you were her she there been one all we their has would when if so no will "
    "more can other time some these may into than its only new could also two first any like "
    "after work such made over even most years where through back much before must right think "
    "state world great under never between same another while last might might place around "
    "however home small found thought went say part general high upon school every don does got "
    "left number course war until always away something fact though water less public put thing "
    "almost hand enough far took head yet government system better set told nothing night end "
    "why called didn eyes find going look asked later knew point next program city business give "
    "group toward young days let room president side social given present several order national"
).split()

UNICODE_WORDS = ["caf\u00e9", "na\u00efve", "r\u00e9sum\u00e9", "\u00fcber", "stra\u00dfe",
                 "\u00e5r", "se\u00f1or", "\u0436\u0443\u0440\u043d\u0430\u043b"]

CITIES = ["Oslo", "Lima", "Kyiv", "Perth", "Quito", "Accra", "Turin", "Osaka", "Cork",
          "Graz", "Bergen", "Leeds", "Porto", "Malm\u00f6", "Brno", "Tartu"]
STATUSES = ["active", "closed", "pending", "on-hold", "archived"]
NAMES = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
         "juliet", "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo"]
# Values that need escaping in attributes, used now and then.
ESCAPED = ["Smith &amp; Sons", "&lt;none&gt;", "say &quot;hi&quot;", "O&apos;Brien",
           "A&amp;B &lt; C"]


def escape_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Out:
    """Collects text in chunks and writes it out as UTF-8."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.parts = []
        self.pending = 0
        self.size = 0

    def write(self, s):
        self.parts.append(s)
        self.pending += len(s)
        if self.pending > (1 << 20):
            self.flush()

    def flush(self):
        data = "".join(self.parts).encode("utf-8")
        self.f.write(data)
        self.size += len(data)
        self.parts = []
        self.pending = 0

    def tell(self):
        # Character count of the pending text is close enough to its byte count
        # for deciding when to stop; the corpus is almost all ASCII.
        return self.size + self.pending

    def close(self):
        self.flush()
        self.f.close()


def sentence(rng, lo=6, hi=18):
    n = rng.randint(lo, hi)
    words = [rng.choice(WORDS) for _ in range(n)]
    if rng.random() < 0.08:
        words[rng.randrange(n)] = rng.choice(UNICODE_WORDS)
    words[0] = words[0].capitalize()
    return " ".join(words) + rng.choice([".", ".", ".", "?", "!", ";"])


def gen_records(out, rng, target):
    """A data export: many small elements with several short attributes."""
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write('<export generator="xmlkit-bench" version="3" created="2024-05-01T12:00:00Z">\n')
    i = 0
    while out.tell() < target:
        i += 1
        name = rng.choice(NAMES) + "-" + str(rng.randrange(1000))
        if rng.random() < 0.03:
            name = rng.choice(ESCAPED)
        qty = rng.randrange(1, 500)
        price = "%d.%02d" % (rng.randrange(0, 1000), rng.randrange(100))
        attrs = ('id="%d" name="%s" city="%s" qty="%d" price="%s" status="%s"'
                 % (i, name, rng.choice(CITIES), qty, price, rng.choice(STATUSES)))
        if rng.random() < 0.3:
            out.write("  <record %s>\n" % attrs)
            for _ in range(rng.randint(1, 3)):
                out.write('    <tag k="%s" v="%d"/>\n' % (rng.choice(NAMES), rng.randrange(100)))
            out.write("  </record>\n")
        else:
            out.write("  <record %s/>\n" % attrs)
    out.write("</export>\n")


def inline_run(rng):
    r = rng.random()
    s = sentence(rng, 2, 6)[:-1]
    if r < 0.35:
        return "<em>%s</em>" % s
    if r < 0.6:
        return "<b>%s</b>" % s
    if r < 0.8:
        return '<a href="https://example.org/%s/%d">%s</a>' % (rng.choice(WORDS), rng.randrange(999), s)
    if r < 0.9:
        return "<code>%s &lt; %s &amp;&amp; ok</code>" % (rng.choice(WORDS), rng.choice(WORDS))
    return "<span class=\"note\">%s</span>" % s


def paragraph(rng):
    parts = []
    for _ in range(rng.randint(3, 12)):
        parts.append(escape_text(sentence(rng)))
        if rng.random() < 0.45:
            parts.append(inline_run(rng))
        if rng.random() < 0.05:
            parts.append("&#8212;")
    return " ".join(parts)


def gen_prose(out, rng, target):
    """Text-heavy prose with inline markup."""
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write('<book lang="en" title="A Benchmark of Words">\n')
    chapter = 0
    while out.tell() < target:
        chapter += 1
        out.write('<chapter n="%d">\n<title>%s</title>\n' % (chapter, escape_text(sentence(rng, 2, 5))))
        for s in range(rng.randint(2, 5)):
            out.write('<section id="c%d-s%d">\n<heading>%s</heading>\n'
                      % (chapter, s + 1, escape_text(sentence(rng, 2, 6))))
            for _ in range(rng.randint(3, 10)):
                out.write("<p>%s</p>\n" % paragraph(rng))
                if rng.random() < 0.05:
                    out.write("<quote>%s</quote>\n" % paragraph(rng))
            out.write("</section>\n")
            if out.tell() >= target:
                break
        out.write("</chapter>\n")
    out.write("</book>\n")


def gen_deep(out, rng, target):
    """A deep but moderate tree: the depth wanders between 50 and 200."""
    lo, hi = 50, 200
    out.write('<?xml version="1.0"?>\n<tree>\n')
    stack = ["tree"]
    tags = ["node", "group", "item", "level", "part"]
    n = 0
    direction = 1
    while out.tell() < target or len(stack) > 1:
        depth = len(stack)
        if out.tell() >= target:
            out.write("</%s>\n" % stack.pop())
            continue
        # Long runs down and up, so the depth spans the whole band.
        if depth >= hi:
            direction = -1
        elif depth <= lo and depth > 1:
            direction = 1
        elif rng.random() < 0.02:
            direction = -direction
        r = rng.random()
        n += 1
        push, leaf = (0.5, 0.8) if direction > 0 else (0.15, 0.45)
        if depth < lo or (r < push and depth < hi):
            tag = rng.choice(tags)
            out.write('<%s d="%d" k="%d">\n' % (tag, depth, n))
            stack.append(tag)
        elif r < leaf:
            out.write('<leaf k="%d" v="%s">%s</leaf>\n'
                      % (n, rng.choice(NAMES), escape_text(sentence(rng, 1, 4))))
        else:
            out.write("</%s>\n" % stack.pop())
    out.write("</tree>\n")


DTD = """<!DOCTYPE feed [
  <!-- A small internal subset: element, attribute, entity and notation declarations. -->
  <!ELEMENT feed (meta, entry*)>
  <!ELEMENT entry (title, summary?, link*, content, config?)>
  <!ELEMENT title (#PCDATA)>
  <!ELEMENT summary (#PCDATA)>
  <!ELEMENT content (#PCDATA | em | b)*>
  <!ELEMENT link EMPTY>
  <!ATTLIST entry id ID #REQUIRED
                  kind (post | note | link) "post"
                  updated CDATA #IMPLIED>
  <!ATTLIST link href CDATA #REQUIRED rel NMTOKEN #FIXED "alternate">
  <!ENTITY publisher "Example Press">
  <!ENTITY logo SYSTEM "logo.png" NDATA png>
  <!NOTATION png PUBLIC "-//W3C//NOTATION PNG//EN">
]>
"""


def gen_mixed(out, rng, target):
    """A feed/config-like document: comments, CDATA, character references,
    an internal DTD subset whose entity some attribute values refer to, and a
    namespace. No processing instructions: tinyxml2 takes every "<?" for an
    XML declaration and refuses one inside the content."""
    out.write('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n')
    out.write("<!-- Generated feed; the content is nonsense on purpose. -->\n")
    out.write(DTD)
    out.write('<feed xmlns:dc="http://purl.org/dc/elements/1.1/">\n')
    out.write('  <meta><generator version="2.1">bench</generator><ttl>60</ttl></meta>\n')
    i = 0
    while out.tell() < target:
        i += 1
        out.write('  <entry id="e%d" kind="%s" updated="2024-%02d-%02dT%02d:%02d:00Z">\n'
                  % (i, rng.choice(["post", "note", "link"]), rng.randint(1, 12),
                     rng.randint(1, 28), rng.randrange(24), rng.randrange(60)))
        out.write("    <title>%s</title>\n" % escape_text(sentence(rng, 3, 8)))
        if rng.random() < 0.5:
            out.write('    <dc:creator role="author" org="&publisher;">%s</dc:creator>\n'
                      % rng.choice(NAMES))
        if rng.random() < 0.6:
            out.write("    <summary><![CDATA[%s <b>raw</b> & \"quoted\" <%s/>]]></summary>\n"
                      % (sentence(rng, 4, 10), rng.choice(WORDS)))
        if rng.random() < 0.3:
            out.write("    <!-- entry %d: %s -->\n" % (i, sentence(rng, 3, 6)))
        for _ in range(rng.randint(0, 2)):
            out.write('    <link href="https://example.org/%s?id=%d&amp;v=%d" rel="alternate"/>\n'
                      % (rng.choice(WORDS), i, rng.randrange(9)))
        out.write("    <content>%s &#169; &#x2014; %s <em>%s</em></content>\n"
                  % (escape_text(sentence(rng)), escape_text(sentence(rng)), rng.choice(WORDS)))
        if rng.random() < 0.4:
            out.write("    <config>\n")
            for _ in range(rng.randint(1, 4)):
                out.write('      <setting name="%s.%s" value="%d" enabled="%s"/>\n'
                          % (rng.choice(NAMES), rng.choice(WORDS), rng.randrange(10000),
                             rng.choice(["true", "false"])))
            out.write("    </config>\n")
        out.write("  </entry>\n")
    out.write("</feed>\n<!-- end of feed -->\n")


SHAPES = {
    "records": gen_records,
    "prose": gen_prose,
    "deep": gen_deep,
    "mixed": gen_mixed,
}


def generator_hash():
    with open(os.path.abspath(__file__), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir", nargs="?", default=DEFAULT_OUT)
    ap.add_argument("--sizes", default="1,10,100", help="sizes in MB, comma-separated")
    ap.add_argument("--shapes", default=",".join(SHAPES), help="shapes, comma-separated")
    ap.add_argument("--seed", type=int, default=20240501)
    ap.add_argument("--no-real", action="store_true", help="skip the real files")
    ap.add_argument("--force", action="store_true", help="regenerate files that look current")
    args = ap.parse_args()

    os.makedirs(args.outdir, exist_ok=True)
    manifest_path = os.path.join(args.outdir, "MANIFEST.json")
    try:
        with open(manifest_path) as f:
            manifest = json.load(f)
    except (OSError, ValueError):
        manifest = {}
    stamp = "%s/%d" % (generator_hash(), args.seed)

    sizes = [int(s) for s in args.sizes.split(",") if s]
    shapes = [s for s in args.shapes.split(",") if s]
    for shape in shapes:
        if shape not in SHAPES:
            sys.exit("unknown shape %r (have %s)" % (shape, ", ".join(SHAPES)))
        for size in sizes:
            name = "%s-%dmb.xml" % (shape, size)
            path = os.path.join(args.outdir, name)
            if not args.force and manifest.get(name) == stamp and os.path.exists(path):
                continue
            # One stream per file, so a file does not change when others are added.
            rng = random.Random("%d/%s/%d" % (args.seed, shape, size))
            out = Out(path)
            SHAPES[shape](out, rng, size * MB)
            out.close()
            manifest[name] = stamp
            print("wrote %s (%d bytes)" % (path, out.size))

    if not args.no_real:
        for name, src in REAL_FILES:
            dst = os.path.join(args.outdir, name)
            if not (os.path.isfile(src) and os.path.getsize(src) > 0):
                print("skipped %s (not installed)" % src)
            elif not well_formed(src):
                print("skipped %s (not well-formed)" % src)
            else:
                shutil.copyfile(src, dst)
                print("copied %s -> %s" % (src, dst))

    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
