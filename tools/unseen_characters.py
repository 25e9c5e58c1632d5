#!/usr/bin/env python3
"""Writes installer/platform/unseen_ranges.inc, the characters the console
shows by their code (platform/unseen_characters.h), from the Unicode
Character Database as Debian ships it (the unicode-data package):

    tools/unseen_characters.py [--ucd FOLDER] [OUTPUT]

Every character that is Default_Ignorable_Code_Point
(DerivedCoreProperties.txt), Bidi_Control (PropList.txt), or of the general
category Cf, Zl or Zp (UnicodeData.txt). The table is checked in, so that a
build needs neither the database nor Python; tests/configure checks that it
is what this script writes.
"""
import argparse
import os
import sys

UCD = "/usr/share/unicode"
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "installer", "platform", "unseen_ranges.inc")
PROPERTIES = [("DerivedCoreProperties.txt", "Default_Ignorable_Code_Point"), ("PropList.txt", "Bidi_Control")]
CATEGORIES = {"Cf", "Zl", "Zp"}
# Each range is one 32-bit word: its first code point in the low 21 bits and
# how many follow it in the high 11.
FIRST_BITS = 21
MOST_FOLLOWING = (1 << (32 - FIRST_BITS)) - 1


def with_property(path, wanted):
    """The code points a property file gives `wanted`."""
    found = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = [field.strip() for field in line.split("#", 1)[0].split(";")]
            if len(fields) < 2 or fields[1] != wanted:
                continue
            first, _, last = fields[0].partition("..")
            found.update(range(int(first, 16), int(last or first, 16) + 1))
    return found


def in_categories(path, categories):
    """The code points UnicodeData.txt puts in `categories`, its ranges
    (<..., First> and <..., Last>) included."""
    found = set()
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            code = int(fields[0], 16)
            if fields[1].endswith(", First>"):
                first = code
                continue
            start = first if fields[1].endswith(", Last>") else code
            first = None
            if fields[2] in categories:
                found.update(range(start, code + 1))
    return found


def ranges(codes):
    """The sorted code points as (first, last) runs, none longer than a word holds."""
    runs = []
    for code in sorted(codes):
        if runs and runs[-1][1] + 1 == code and code - runs[-1][0] <= MOST_FOLLOWING:
            runs[-1][1] = code
        else:
            runs.append([code, code])
    return runs


def version(ucd):
    with open(os.path.join(ucd, "DerivedCoreProperties.txt"), encoding="utf-8") as f:
        return f.readline().strip("# \n").replace("DerivedCoreProperties-", "").replace(".txt", "")


def table(ucd):
    codes = set()
    for name, wanted in PROPERTIES:
        codes |= with_property(os.path.join(ucd, name), wanted)
    codes |= in_categories(os.path.join(ucd, "UnicodeData.txt"), CATEGORIES)
    lines = ["// Written by tools/unseen_characters.py from the Unicode Character Database",
             "// %s: Default_Ignorable_Code_Point, Bidi_Control, and the general" % version(ucd),
             "// categories Cf, Zl and Zp. Each range's first code point is in the low",
             "// %d bits, how many follow it in the rest. Not to be edited." % FIRST_BITS]
    for first, last in ranges(codes):
        lines.append("0x%08Xu,  // U+%04X..U+%04X" % (first | (last - first) << FIRST_BITS, first, last))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ucd", default=UCD, help="the folder of the database's files (%(default)s)")
    parser.add_argument("output", nargs="?", default=OUTPUT, help="the table written (installer's own by default)")
    arguments = parser.parse_args()
    for name in ("DerivedCoreProperties.txt", "PropList.txt", "UnicodeData.txt"):
        if not os.path.isfile(os.path.join(arguments.ucd, name)):
            sys.exit("no %s in %s: install unicode-data (tools/deps.sh native)" % (name, arguments.ucd))
    with open(arguments.output, "w", encoding="utf-8") as f:
        f.write(table(arguments.ucd))


if __name__ == "__main__":
    main()
