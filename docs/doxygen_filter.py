#!/usr/bin/env python3
"""Doxygen input filter for xmlkit's headers.

The headers are documented with plain // comments, a line or two above each
declaration. This filter hands them to Doxygen as /// comments without
changing the headers: the opening comment of a file becomes its @file text,
separator lines are dropped, trailing comments of enumerators and of the
exception declarations become ///< comments, and characters that Doxygen
would read as commands, HTML or Markdown are escaped outside `code` and
"quoted" spans.
Every line keeps its number, so that Doxygen's messages point at the header.
"""
import os
import re
import sys

SEPARATOR = re.compile(r"^\s*// -{3,}")
FULL = re.compile(r"^(\s*)// ?(.*)$")
# Enumerators and the one-line exception declarations carry their text after them.
TRAILING = re.compile(r"^(\s*(?:\w+ = \w+,|XMLKIT_\w+\(\w+, \w+\);))\s+// (.*)$")


def escape(text):
    # Doxygen takes `code` and "quoted" spans as they stand.
    parts = re.split(r"(`[^`]*`|\"[^\"]*\")", text)
    for i in range(0, len(parts), 2):
        part = parts[i]
        part = re.sub(r"([\\@<>&#%$])", r"\\\1", part)
        part = part.replace("--", r"-\-")
        parts[i] = part
    return "".join(parts)


def detached(lines, index):
    """Whether the comment block starting at index is followed by a blank line."""
    while index < len(lines) and FULL.match(lines[index]):
        index += 1
    return index < len(lines) and not lines[index].strip()


def next_line(lines, index):
    return lines[index + 1] if index + 1 < len(lines) else ""


def main():
    lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
    name = os.path.basename(sys.argv[1])
    out = []
    at_top = True
    hiding = False
    for line in lines:
        if at_top and line.startswith("//"):
            text = FULL.match(line).group(2)
            prefix = "/// @file %s " % name if not out else "/// "
            out.append(prefix + escape(text) if text else "///")
            continue
        at_top = False
        # The std::hash specialisation is for containers, not a part to read about.
        if line.startswith("template <>") and "std::hash" in next_line(lines, len(out)):
            hiding = True
            line = "/** @cond */ " + line
        if hiding and line == "};":
            hiding = False
            out.append(line + " /** @endcond */")
            continue
        if SEPARATOR.match(line) or "NOLINT" in line.split("//", 1)[-1] and line.lstrip().startswith("//"):
            out.append("")
            continue
        m = FULL.match(line)
        if m:
            # A paragraph that stands alone, followed by a blank line, is about the file.
            start = len(out) == 0 or not FULL.match(lines[len(out) - 1])
            if start and detached(lines, len(out)):
                out.append(m.group(1) + "/// @file %s " % name + escape(m.group(2)))
            else:
                out.append(m.group(1) + "/// " + escape(m.group(2)))
            continue
        m = TRAILING.match(line)
        if m:
            out.append(m.group(1) + "  ///< " + escape(m.group(2)))
            continue
        out.append(re.sub(r"\s*// NOLINT.*$", "", line))
    sys.stdout.write("\n".join(out))


main()
