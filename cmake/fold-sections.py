#!/usr/bin/env python3
"""Writes the linker's own default script with four small output sections
folded into bigger ones: the C runtime's tables (.CRT) and the TLS template
(.tls) at the end of .data, the unwind information (.xdata) and the import
tables (.idata) at the end of .rdata.

Each of them is a few kilobytes at most, yet as an output section of its
own each takes whole 512-byte blocks of the executable, its last one partly
padding. None of them has to be found by its section name:

- the start-up code finds the tables through ___crt_x?_start__ and
  ___crt_x?_end__, the TLS directory the template through ___tls_start__ and
  ___tls_end__, all defined by the script around them, so inside .data they
  keep their order and their meaning;
- the unwind information is reached only through the RVAs in .pdata;
- the import directory and the import address table are found through
  their entries in the header, which the linker fills in from the .idata$2,
  .idata$4, .idata$5 and .idata$6 symbols when they are defined, whatever
  section they are in; it takes their values as they are, as RVAs (without
  them it would take the import directory from a section named .idata, and
  whole). The script defines the four as RVAs around the tables, which makes
  both entries exact: the descriptors and their null terminator, and the
  address table. Read-only .rdata is where Microsoft's linker puts the
  tables too: the loader makes the address table writable while it binds it
  and puts the protection back, and the runtime's pseudo-relocations make
  whatever page they patch writable themselves.

.pdata stays an output section of its own: the linker takes the exception
directory from the section of that name, whole, and sorts it in place.

Two more changes have nothing to do with the size:

- the load configuration (.rdata$zorp_load_config, from
  installer/platform/windows_hardening.cpp) comes first in .rdata and is
  kept whether anything refers to it or not: GNU ld 2.40 does not point the
  header at it, and cmake/finish-image.py, which does, finds it there;
- the link fails if it made a single runtime pseudo-relocation: the
  installer's start-up does not apply them
  (installer/platform/windows_start.cpp).

usage: fold-sections.py LINKER OUTPUT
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


def insert_before(script, anchor, text, where):
    match = re.search(anchor, script, flags=re.M)
    if not match:
        sys.exit(f"no {where} in the default script")
    return script[:match.start()] + text + script[match.start():]


def rva(symbol):
    return f'    "{symbol}" = ABSOLUTE(. - __image_base__);\n'


def main():
    linker, output = sys.argv[1:]
    script = default_script(linker)
    script, crt = take_section(script, ".CRT")
    script, tls = take_section(script, ".tls")
    script, xdata = take_section(script, ".xdata")
    script, idata = take_section(script, ".idata")
    # The default script names no pattern for the TLS start-up's own
    # .CRT$XD* pair: by the orphan rule they joined the .CRT output section,
    # after the tables, and so they do here, in name order. The TLS template
    # keeps the 8-byte alignment its own section gave it.
    folded = (crt + "    KEEP (*(SORT(.CRT$*)))\n"
              + "    . = ALIGN(8);\n" + tls)
    script = insert_before(script, r"^[ \t]*__data_end__ = \. ;\n", folded, "__data_end__ in .data")
    idata = insert_before(idata, r"^[ \t]*KEEP \(SORT\(\*\)\(\.idata\$2\)\)\n",
                          "    . = ALIGN(4);\n" + rva(".idata$2"), ".idata$2 in .idata")
    idata = insert_before(idata, r"^[ \t]*\. = ALIGN\(8\);\n[ \t]*KEEP \(SORT\(\*\)\(\.idata\$4\)\)\n",
                          rva(".idata$4"), "the import lookup tables in .idata")
    idata = insert_before(idata, r"^[ \t]*SORT\(\*\)\(\.idata\$5\)\n", rva(".idata$5"),
                          ".idata$5 in .idata")
    idata = insert_before(idata, r"^[ \t]*KEEP \(SORT\(\*\)\(\.idata\$6\)\)\n", rva(".idata$6"),
                          ".idata$6 in .idata")
    script = insert_before(script, r"^[ \t]*\*\(\.rdata\)\n", "    KEEP (*(.rdata$zorp_load_config))\n",
                           ".rdata's first input section")
    script = insert_before(script, r"^[ \t]*___RUNTIME_PSEUDO_RELOC_LIST_END__ = \.;\n",
                           '  ASSERT(__rt_psrelocs_size == 0, "the link made runtime pseudo-relocations, '
                           'which the installer\'s start-up does not apply: see installer/platform/windows_start.cpp")\n',
                           "the end of the runtime pseudo-relocation list")
    # Both go before the runtime pseudo-relocations: the script derives the
    # start of that list from the end of .rdata.
    script = insert_before(script, r"^[ \t]*\. = ALIGN\(4\);\n[ \t]*__rt_psrelocs_start = \.;\n", xdata + idata,
                           "runtime pseudo-relocation list in .rdata")
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        out.write(script)


if __name__ == "__main__":
    main()
