#!/usr/bin/env python3
"""Writes the linker's own default script with the C runtime's tables (.CRT)
and the TLS template (.tls) placed at the end of .data.

Each of them is a few bytes, yet as output sections of their own each takes a
whole file-alignment block of the executable. The loader finds both through
the symbols the script defines around them (the start-up code's
___crt_x?_start__/___crt_x?_end__, the TLS directory's ___tls_start__ and
___tls_end__), not through section names, so inside .data they keep their
order and their meaning.

usage: fold-crt-tls.py LINKER OUTPUT
"""
import re
import subprocess
import sys


def default_script(linker):
    verbose = subprocess.run([linker, "--verbose"], check=True,
                             capture_output=True, text=True).stdout
    parts = re.split(r"^={10,}$", verbose, flags=re.M)
    if len(parts) != 3:
        sys.exit(f"{linker} --verbose printed no default script")
    return parts[1].strip("\n") + "\n"


def take_section(script, name):
    """Removes the output section NAME; returns the script and its body."""
    match = re.search(r"^[ \t]*" + re.escape(name)
                      + r" BLOCK\(__section_alignment__\) :\s*\{(.*?)^[ \t]*\}\n",
                      script, flags=re.M | re.S)
    if not match:
        sys.exit(f"no output section {name} in the default script")
    return script[:match.start()] + script[match.end():], match.group(1)


def main():
    linker, output = sys.argv[1:]
    script = default_script(linker)
    script, crt = take_section(script, ".CRT")
    script, tls = take_section(script, ".tls")
    # The default script names no pattern for the TLS start-up's own
    # .CRT$XD* pair: by the orphan rule they joined the .CRT output section,
    # after the tables, and so they do here, in name order. The TLS template
    # keeps the 8-byte alignment its own section gave it.
    folded = (crt + "    KEEP (*(SORT(.CRT$*)))\n"
              + "    . = ALIGN(8);\n" + tls)
    anchor = re.search(r"^[ \t]*__data_end__ = \. ;\n", script, flags=re.M)
    if not anchor:
        sys.exit("no __data_end__ in the default script's .data")
    script = script[:anchor.start()] + folded + script[anchor.start():]
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        out.write(script)


if __name__ == "__main__":
    main()
