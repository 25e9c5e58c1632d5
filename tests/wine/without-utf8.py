#!/usr/bin/env python3
"""Writes a copy of the Windows installer that runs as Windows before 10 1903
runs it, in the system's ANSI code page:

  without-utf8.py INSTALLER COPY

Such a system ignores the manifest's activeCodePage entry; Wine honours it,
so the copy has the entry blanked out, byte for byte with spaces (whitespace
between the manifest's elements, which leaves every size and offset in the
file as it is). The code is the installer's own. An installer whose manifest
has no such entry is copied as it is."""
import re
import sys

ENTRY = re.compile(rb"<(?:\w+:)?activeCodePage\b[^>]*>[^<]*</(?:\w+:)?activeCodePage>")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    entries = ENTRY.findall(image)
    if len(entries) > 1:
        sys.exit("without-utf8: %d activeCodePage entries in %s, expected one at most" % (len(entries), sys.argv[1]))
    copy = ENTRY.sub(lambda entry: b" " * len(entry.group(0)), image)
    with open(sys.argv[2], "wb") as f:
        f.write(copy)


if __name__ == "__main__":
    main()
