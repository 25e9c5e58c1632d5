#!/usr/bin/env python3
"""Writes the manifest as the executable carries it: without its comments and
without the white space between its elements.

    compact-manifest.py INPUT.manifest OUTPUT.manifest

The comments are for the people who edit the file; the loader reads the
elements alone, and the resource is a few hundred bytes smaller without them.
No text inside an element is touched.
"""

import re
import sys
from pathlib import Path


def compact(text):
    text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
    text = re.sub(r">\s+<", "><", text)
    return text.strip() + "\n"


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.strip().splitlines()[3].strip())
    source, target = Path(sys.argv[1]), Path(sys.argv[2])
    target.write_text(compact(source.read_text(encoding="utf-8")), encoding="utf-8", newline="\n")


if __name__ == "__main__":
    main()
