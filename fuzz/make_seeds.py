#!/usr/bin/env python3
"""Writes the seed corpus fuzz/corpus/xml/ from the documents in the reader's
and the writer's tests: every string literal there that holds markup becomes
one seed file named by the hash of its bytes. Run it again after the tests
change; files it wrote before are replaced."""
import hashlib
import pathlib
import re

root = pathlib.Path(__file__).resolve().parent.parent
out = root / "fuzz" / "corpus" / "xml"

RAW = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
PLAIN = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?"}


def unescape(s):
    result, i = bytearray(), 0
    while i < len(s):
        c = s[i]
        if c != "\\":
            result += c.encode("latin-1", "replace")
            i += 1
            continue
        n = s[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", s[i + 2:])
            result.append(int(m.group(0), 16))
            i += 2 + len(m.group(0))
        elif n in ESCAPES:
            result += ESCAPES[n].encode()
            i += 2
        else:
            result += n.encode()
            i += 2
    return bytes(result)


def literals(text):
    for m in RAW.finditer(text):
        yield m.group(2).encode("latin-1", "replace")
    stripped = RAW.sub("", text)
    # Adjacent literals ("a" "b") are one string in C++.
    for m in re.finditer(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', stripped):
        yield b"".join(unescape(p) for p in PLAIN.findall(m.group(0)))


def large_seeds():
    """A few inputs near the 64 KiB the campaigns allow, in the shapes that
    could make a reader slow: depth, many attributes, many references, long
    runs and a long internal subset."""
    yield b"<r>x" + b"<a>" * 9000 + b"</a>" * 9000 + b"</r>"
    yield b"<e" + b"".join(b" n%d='%d'" % (i, i) for i in range(5000)) + b"/>"
    yield b"<e" + b"".join(b" a='%d'" % i for i in range(7000)) + b"/>"
    yield b"<r>" + b"&amp;&#65;&#x42;&lt;&e;" * 2500 + b"</r>"
    yield b"<r><!--" + b"- " * 30000 + b"--></r>"
    yield b"<r><![CDATA[" + b"]] >" * 15000 + b"]]></r>"
    yield b"<!DOCTYPE html [" + b"".join(
        b"<!ENTITY e%d SYSTEM 's%d'><!ATTLIST a%d b (x|y) 'x'>" % (i, i, i) for i in range(800)
    ) + b"]><html/>"


def main():
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("seed-*"):
        old.unlink()
    seen = set()
    sources = sorted((root / "tests" / "xmlread").glob("*.cpp")) + sorted(
        (root / "tests" / "xmlwriter").glob("*.cpp"))
    for path in sources:
        for data in literals(path.read_text(encoding="latin-1")):
            # Documents, not the error messages that quote them.
            if not data.lstrip().startswith(b"<") or len(data) < 4 or data in seen:
                continue
            seen.add(data)
            name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
            (out / name).write_bytes(data)
    for data in large_seeds():
        seen.add(data)
        (out / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)
    print(f"{len(seen)} seeds in {out.relative_to(root)}")


if __name__ == "__main__":
    main()
