#!/usr/bin/env python3
"""Where the bytes of the Windows installer go.

    size_report.py EXE UNSTRIPPED_EXE MAP_FILE APP_PAYLOAD ICON_PAYLOAD OUT_RAW OUT_MD

EXE is the release executable as the windows preset builds it (stripped);
UNSTRIPPED_EXE and MAP_FILE come from the same link without -s. Writes the
headline numbers to OUT_RAW (key value lines, for report.py) and the
breakdown, in Markdown, to OUT_MD.
"""
import collections
import os
import re
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
NM = "x86_64-w64-mingw32-nm"

# The sections that take room in the file, in the order the linker lays them out.
FILE_SECTIONS = [".text", ".data", ".rdata", ".pdata", ".xdata", ".idata", ".CRT", ".tls", ".rsrc", ".reloc"]


def sections(exe):
    """(name, size, file offset) of every section of a PE file."""
    out = subprocess.run([OBJDUMP, "-h", exe], check=True, capture_output=True, text=True).stdout
    result = []
    for line in out.splitlines():
        m = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            result.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16)))
    return result


LINKER = "made by the linker (table ends, base relocations)"
HARDENING = "load configuration, stack cookie and its failure routine (platform/windows_hardening.cpp)"
INSTALLER = "installer code (core + Windows backend + runtime replacements)"


def input_name(path):
    """An input file's name as the report shows it. The link-time optimiser's
    output files have random temporary names; their partition number is kept."""
    if path == "dll stuff":
        return "base relocations (made by the linker)"
    base = os.path.basename(path)
    m = re.match(r"\S*?\.ltrans(\d+)\.ltrans\.o$", base)
    return f"ltrans{m.group(1)}.o (the installer's code after link-time optimisation)" if m else base


def component(path):
    """The part of the build an input file of the link belongs to."""
    if path == "dll stuff":
        return LINKER
    base = os.path.basename(path)
    member = ""
    m = re.match(r"(.*)\((.*)\)$", base)
    if m:
        base, member = m.group(1), m.group(2)
    if "payload.s" in member or "payload.s" in base:
        return "payload images"
    if base.endswith(".res") or ".rc." in member or ".rc." in base:
        return "resources (icon, version, manifest)"
    if member == "windows_hardening.cpp.obj" or base == "windows_hardening.cpp.obj":
        return HARDENING
    if base in ("objects.a", "libzorp_core.a") or member.endswith(".cpp.obj") or ".ltrans" in base:
        return INSTALLER
    if base in ("libstdc++.a", "libsupc++.a"):
        return "libstdc++ (strings, exceptions, new/delete)"
    if base in ("libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o"):
        return "libgcc (helpers; its unwinder if anything needs one)"
    if base in ("libpthread.a", "libwinpthread.a"):
        return "winpthreads"
    if base in ("crt2.o", "libmingw32.a", "libmingwex.a", "libmoldname.a", "libmsvcrt.a"):
        return "mingw-w64 C runtime"
    if base.startswith("lib") and base.endswith(".a"):
        return "import libraries (Windows DLLs)"
    return "other"


def map_contributions(map_file, per_object=None):
    """{(component, output section): bytes} from a GNU ld map file; the bytes
    of each input file (archive member) in the file's sections are added to
    `per_object` when given."""
    lines = open(map_file, encoding="utf-8", errors="replace").read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    totals = collections.Counter()
    output_section = None
    pending = None  # an input section name whose numbers are on the next line
    for line in lines[start + 1:]:
        m = re.match(r"^(\.\S+|\S+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+", line)
        if m and not line.startswith(" "):
            output_section = m.group(1)
            pending = None
            continue
        if re.match(r"^(\.\S+)\s*$", line) and not line.startswith(" "):
            output_section = line.strip()
            pending = None
            continue
        m = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$", line)
        if m and not m.group(1).startswith("0x"):
            size = int(m.group(3), 16)
            name = m.group(1)
            path = m.group(4).strip()
            if name == "*fill*":
                totals[("alignment padding", output_section)] += size
            else:
                totals[(component(path), output_section)] += size
                if per_object is not None and output_section in FILE_SECTIONS:
                    per_object[input_name(path)] += size
            pending = None
            continue
        # Data the linker script itself puts in (the ends of the import
        # table and of the constructor lists).
        m = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(BYTE|SHORT|LONG|QUAD)\b", line)
        if m:
            totals[(LINKER, output_section)] += int(m.group(1), 16)
            pending = None
            continue
        m = re.match(r"^ (\S+)\s*$", line)
        if m and not line.startswith("  "):
            pending = m.group(1)
            continue
        m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m and pending is not None:
            path = m.group(3).strip()
            totals[(component(path), output_section)] += int(m.group(2), 16)
            if per_object is not None and output_section in FILE_SECTIONS:
                per_object[input_name(path)] += int(m.group(2), 16)
            pending = None
            continue
        m = re.match(r"^ \*fill\*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)", line)
        if m:
            totals[("alignment padding", output_section)] += int(m.group(1), 16)
        pending = None
    return totals


# Input sections that the linker's default script gives an output section of
# their own: (name prefix, that section, what they hold).
USUALLY_OWN_SECTION = [(".xdata", ".xdata", "unwind information (.xdata)"),
                       (".idata$", ".idata", "import tables (.idata)"),
                       (".CRT$", ".CRT", "C runtime tables (.CRT)"),
                       (".tls", ".tls", "TLS template (.tls)")]


def folded_parts(map_file):
    """{(what, output section): bytes} of the input sections of
    USUALLY_OWN_SECTION that the link put in another output section."""
    lines = open(map_file, encoding="utf-8", errors="replace").read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    parts = collections.Counter()
    output_section = None
    pending = None  # an input section name whose numbers are on the next line
    for line in lines[start + 1:]:
        m = re.match(r"^(\.\S+)(\s|$)", line)
        if m:
            output_section, pending = m.group(1), None
            continue
        m = re.match(r"^ (\.\S+)(?:\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s)?", line)
        if m:
            name, size = m.group(1), m.group(2)
            pending = name if size is None else None
        else:
            m = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+\S", line)
            if not (m and pending):
                continue
            name, size, pending = pending, m.group(1), None
        if size is None:
            continue
        for prefix, own, what in USUALLY_OWN_SECTION:
            if name.startswith(prefix) and output_section != own:
                parts[(what, output_section)] += int(size, 16)
    return parts


def symbol_address(exe, name):
    out = subprocess.run([NM, exe], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    return None


def stack_checks(exe):
    """(functions, bytes) of the stack-cookie checks in the code: in each
    protected function the cookie's copy into the frame as it starts (its
    read, the store, the register cleared) and its comparison as it returns
    (the copy read back, the comparison, the branch, the call of the failure
    routine). What the checks cost beside their own instructions, a larger
    frame or a register saved, is not counted."""
    cookie = symbol_address(exe, "__stack_chk_guard")
    if cookie is None:
        return 0, 0
    out = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", exe], check=True, capture_output=True,
                         text=True).stdout
    code = []  # (address, instruction text)
    for line in out.splitlines():
        m = re.match(r"^\s+([0-9a-f]+):\t(.*)$", line)
        if m:
            code.append((int(m.group(1), 16), m.group(2).strip()))
    length = {code[i][0]: code[i + 1][0] - code[i][0] for i in range(len(code) - 1)}
    counted = set()
    functions = 0
    for i, (address, text) in enumerate(code[:-3]):
        if not re.search(rf"# (0x)?{cookie:x}( <__stack_chk_guard>)?$", text):
            continue
        if text.startswith("mov "):
            parts = [code[i]] + [code[i + 1]] + ([code[i + 2]] if code[i + 2][1].startswith("xor ") else [])
        elif text.startswith("sub "):
            functions += 1
            parts = [code[i - 1], code[i], code[i + 1], code[i + 2]]
        else:
            continue
        counted.update(a for a, _ in parts)
    return functions, sum(length[a] for a in counted)


def biggest_symbols(exe, count):
    """The largest code and data symbols (sizes as nm infers them for PE)."""
    out = subprocess.run([NM, "--size-sort", "-S", "-C", exe], check=True, capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[2] in "tTrRdDbB" and not parts[3].startswith("."):
            symbols.append((int(parts[1], 16), parts[2], parts[3]))
    symbols.sort(reverse=True)
    return symbols[:count]


def main():
    exe, unstripped, map_file, app, icon, out_raw, out_md = sys.argv[1:8]
    exe_size = os.path.getsize(exe)
    payload = os.path.getsize(app) + os.path.getsize(icon)
    overhead = exe_size - payload
    secs = sections(exe)
    file_sections = [(name, size) for name, size, _ in secs if name in FILE_SECTIONS]
    headers = min(offset for _, _, offset in secs if offset > 0)

    per_object = collections.Counter()
    contributions = map_contributions(map_file, per_object)
    by_component = collections.Counter()
    for (comp, section), size in contributions.items():
        if section in FILE_SECTIONS:
            by_component[comp] += size
    # The resources are linked in whole from the .res file.
    rsrc = next((size for name, size in file_sections if name == ".rsrc"), 0)
    if by_component.get("resources (icon, version, manifest)", 0) == 0:
        by_component["resources (icon, version, manifest)"] = rsrc
    # The file rounds every section up to 512 bytes.
    rounding = exe_size - headers - sum(size for _, size in file_sections)

    with open(out_raw, "w") as raw:
        raw.write(f"exe_bytes {exe_size}\npayload_bytes {payload}\noverhead_bytes {overhead}\n")

    md = []
    md.append("### Size of the Windows installer\n")
    md.append(f"`ZORP2.2INS.exe` {exe_size:,} bytes; payload {payload:,} bytes "
              f"(`{os.path.basename(app)}` {os.path.getsize(app):,} + "
              f"`{os.path.basename(icon)}` {os.path.getsize(icon):,}); "
              f"overhead {overhead:,} bytes = {overhead / 1024:.1f} KiB (target ≤ 34 KiB).\n")
    md.append("Sections of the release executable (`objdump -h`):\n")
    md.append("| section | bytes |")
    md.append("|---|---:|")
    md.append(f"| headers | {headers:,} |")
    for name, size in file_sections:
        md.append(f"| {name} | {size:,} |")
    md.append(f"| rounding to 512-byte file alignment | {rounding:,} |")
    md.append(f"| **file** | **{exe_size:,}** |\n")

    md.append("Where the bytes come from (from the link map of the same link without `-s`):\n")
    # Only the sections the executable has: the build's linker script folds
    # some of the linker's usual ones into others.
    present = {name for name, _ in file_sections}
    sections_shown = [s for s in [".text", ".rdata", ".pdata", ".xdata", ".data", ".idata", ".rsrc"] if s in present]
    md.append("| from | " + " | ".join(sections_shown) + " | other | total |")
    md.append("|---|" + "---:|" * (len(sections_shown) + 2))
    components = sorted({comp for comp, _ in contributions} | set(by_component), key=lambda c: -by_component[c])
    for comp in components:
        cells = []
        for section in sections_shown:
            size = contributions.get((comp, section), 0)
            if section == ".rsrc" and comp.startswith("resources"):
                size = rsrc
            cells.append(f"{size:,}" if size else "")
        other = sum(size for (c, s), size in contributions.items()
                    if c == comp and s in FILE_SECTIONS and s not in sections_shown)
        md.append(f"| {comp} | " + " | ".join(cells) + f" | {other:,} | {by_component[comp]:,} |")
    # Whatever the map does not name would show up here, so that the table
    # always adds up to the sections' contents.
    contents = sum(size for _, size in file_sections)
    unexplained = contents - sum(by_component.values())
    if unexplained:
        md.append("| not in the link map | " + " | ".join("" for _ in sections_shown) + f" | | {unexplained:,} |")
    md.append("| **sections' contents** | " + " | ".join(
        f"{size:,}" for size in (next((n for name, n in file_sections if name == section), 0)
                                 for section in sections_shown))
              + f" | {sum(n for name, n in file_sections if name not in sections_shown):,} | **{contents:,}** |")
    md.append("")
    folded = folded_parts(map_file)
    if folded:
        md.append("Folded into bigger sections: " + "; ".join(
            f"{what} {size:,} bytes in {section}" for (what, section), size in folded.items()) + ".\n")
    md.append(f"Overhead: {overhead:,} bytes = headers {headers:,} + rounding {rounding:,} + sections' contents "
              f"{contents:,} − payload images {payload:,}; the payload images' own row above also counts the "
              f"{by_component.get('payload images', 0) - payload:,} bytes of their sizes and alignment.\n")

    # The same bytes by part, the payload images' own bytes taken out: the
    # rows add up to the overhead.
    parts = [(comp, size) for comp, size in by_component.items() if comp != "payload images" and size]
    parts.append(("the payload unit beside the two images (their two size fields, alignment)",
                  by_component.get("payload images", 0) - payload))
    parts += [("headers", headers), ("rounding to 512-byte file alignment", rounding)]
    if unexplained:
        parts.append(("not in the link map", unexplained))
    md.append("The overhead by part:\n")
    md.append("| part | bytes |")
    md.append("|---|---:|")
    for name, size in sorted(parts, key=lambda part: -part[1]):
        md.append(f"| {name} | {size:,} |")
    md.append(f"| **overhead** | **{sum(size for _, size in parts):,}** |\n")

    functions, check_bytes = stack_checks(unstripped)
    hardening = by_component.get(HARDENING, 0)
    md.append("The protections (docs/benchmarks.md, What the protections cost, gives each one's cost in the file):\n")
    md.append("| protection | bytes |")
    md.append("|---|---:|")
    md.append(f"| {HARDENING} | {hardening:,} |")
    md.append(f"| the stack-cookie checks' own instructions in the {functions} protected functions | "
              f"{check_bytes:,} |\n")

    md.append("Largest input files of the link (archive members), all their sections together:\n")
    md.append("| bytes | file |")
    md.append("|---:|---|")
    for name, size in per_object.most_common(20):
        md.append(f"| {size:,} | `{name}` |")
    md.append("")

    md.append("Biggest symbols (`nm --size-sort` on the unstripped link; PE symbols carry no size, "
              "so each is the distance to the next symbol):\n")
    md.append("| bytes | kind | symbol |")
    md.append("|---:|:---:|---|")
    for size, kind, name in biggest_symbols(unstripped, 15):
        if len(name) > 110:
            name = name[:107] + "..."
        md.append(f"| {size:,} | {kind} | `{name}` |")
    md.append("")
    with open(out_md, "w") as f:
        f.write("\n".join(md) + "\n")


if __name__ == "__main__":
    main()
