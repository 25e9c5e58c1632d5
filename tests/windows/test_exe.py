"""Reads the built Windows installer back and checks what it carries: its
headers, the hardening the linker gives, its imports, its resources and the
payload.

The PE is read with pefile; the icon's pixels are decoded with Pillow and
also read by icoutils (wrestool, icotool), implementations independent of
pefile, of the windres that wrote the resources and of the build's own PNG
writer.
"""
import collections
import io
import os
import re
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

import pefile
import pytest
from PIL import IcoImagePlugin, Image

from windows.host_tools import tool

# The KnownDLLs of Windows 10 and 11 (x64): the DLLs the system keeps loaded
# and never looks for in a program's folder. Any other DLL in the import
# table would be taken from the folder the installer was started from (a
# Downloads folder) before any of its code runs.
KNOWN_DLLS = {
    "advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32", "gdiplus", "imagehlp", "imm32",
    "kernel32", "msctf", "msvcrt", "normaliz", "nsi", "ole32", "oleaut32", "psapi", "rpcrt4", "sechost",
    "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32",
}

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
CONSOLE = 3


# --- Headers and hardening --------------------------------------------------------------------

HEADERS = [
    ("machine", lambda pe: pe.FILE_HEADER.Machine, MACHINE_AMD64),
    ("pe32_plus", lambda pe: pe.OPTIONAL_HEADER.Magic, PE32_PLUS),
    ("console_subsystem", lambda pe: pe.OPTIONAL_HEADER.Subsystem, CONSOLE),
    ("executable_image", lambda pe: pe.FILE_HEADER.IMAGE_FILE_EXECUTABLE_IMAGE, True),
    ("not_a_dll", lambda pe: pe.FILE_HEADER.IMAGE_FILE_DLL, False),
    ("no_link_time", lambda pe: pe.FILE_HEADER.TimeDateStamp, 0),
    ("stripped", lambda pe: (pe.FILE_HEADER.PointerToSymbolTable, pe.FILE_HEADER.NumberOfSymbols), (0, 0)),
]


@pytest.mark.parametrize("read, expected", [pytest.param(read, expected, id=name) for name, read, expected in HEADERS])
def test_header(pe, read, expected):
    """A 64-bit Windows console program, stripped and without a link time."""
    assert read(pe) == expected


def relocated(pe):
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    return directory.Size > 0 and not pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED


def writable_and_executable(pe):
    return [section.Name.rstrip(b"\0").decode() for section in pe.sections
            if section.IMAGE_SCN_MEM_WRITE and section.IMAGE_SCN_MEM_EXECUTE]


HARDENING = [
    # Loaded at a random address: the flag, and the relocations it needs.
    ("aslr", lambda pe: pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE and relocated(pe)),
    ("high_entropy_va", lambda pe: pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA),
    ("nx", lambda pe: pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_NX_COMPAT),
    ("no_writable_executable_section", lambda pe: not writable_and_executable(pe)),
]


@pytest.mark.parametrize("name, holds", [pytest.param(name, holds, id=name) for name, holds in HARDENING])
def test_hardening(pe, name, holds):
    """What the linker gives today stays: ASLR with relocations, high-entropy
    addresses, no execution of data, no section both writable and executable."""
    assert holds(pe), f"{name} does not hold (sections both writable and executable: {writable_and_executable(pe)})"


# --- What the loader reads before the first instruction ---------------------------------------

# The value the loader recognises as an unseeded stack cookie and replaces.
DEFAULT_COOKIE = 0x00002B992DDFA232
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
EX_DLLCHARACTERISTICS_CET_COMPAT = 0x01
# IMAGE_LOAD_CONFIG_DIRECTORY64: its size through SecurityCookie, and where
# DependentLoadFlags and SecurityCookie are.
LOAD_CONFIG_SIZE, DEPENDENT_LOAD_FLAGS_AT, SECURITY_COOKIE_AT = 0x60, 0x4E, 0x58


def load_configuration(pe):
    entry = directory(pe, "LOAD_CONFIG")
    assert entry.VirtualAddress, "no load configuration"
    return entry.VirtualAddress, pe.get_data(entry.VirtualAddress, entry.Size)


def cookie_rva(pe):
    _, config = load_configuration(pe)
    return struct.unpack_from("<Q", config, SECURITY_COOKIE_AT)[0] - pe.OPTIONAL_HEADER.ImageBase


def disassembly(installer):
    objdump = tool("x86_64-w64-mingw32-objdump", "binutils-mingw-w64-x86-64")
    return subprocess.run([objdump, "-d", "--no-show-raw-insn", installer], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def load_configuration_size(pe, installer):
    # The directory entry and the configuration's own first field agree.
    _, config = load_configuration(pe)
    assert len(config) == LOAD_CONFIG_SIZE
    assert struct.unpack_from("<I", config)[0] == LOAD_CONFIG_SIZE


def dependent_load_flags(pe, installer):
    # The DLLs the imports bring in are searched for in System32 alone.
    _, config = load_configuration(pe)
    assert struct.unpack_from("<H", config, DEPENDENT_LOAD_FLAGS_AT)[0] == LOAD_LIBRARY_SEARCH_SYSTEM32


def cookie_at_the_default_value(pe, installer):
    # The loader seeds only a cookie at this value, and only in writable data.
    rva = cookie_rva(pe)
    holder = section_holding(pe, rva, 8)
    assert holder is not None and holder.IMAGE_SCN_MEM_WRITE and not holder.IMAGE_SCN_MEM_EXECUTE
    assert struct.unpack("<Q", pe.get_data(rva, 8))[0] == DEFAULT_COOKIE


def cookie_checked_by_the_code(pe, installer):
    # Each protected function reads the cookie as it starts and compares it
    # as it returns; a mismatch calls the routine that ends the process with
    # the stack-cookie code (ecx = 2, int 0x29, __fastfail).
    cookie = f"# {pe.OPTIONAL_HEADER.ImageBase + cookie_rva(pe):#x}"
    lines = disassembly(installer)
    comparisons = [number for number, line in enumerate(lines) if "\tsub " in line and line.endswith(cookie)]
    reads = [line for line in lines if "\tmov " in line and line.endswith(cookie)]
    assert len(comparisons) >= 10 and len(reads) >= len(comparisons), \
        f"{len(reads)} reads and {len(comparisons)} comparisons of the cookie"
    fast_fails = {line.split(":")[0].strip() for number, line in enumerate(lines) if line.endswith("int    $0x29")
                  and ("push   $0x2" in lines[number - 2] and "pop    %rcx" in lines[number - 1]
                       or lines[number - 1].endswith("mov    $0x2,%ecx"))}
    assert fast_fails, "no __fastfail with the stack-cookie code"
    for number in comparisons:
        assert lines[number + 1].split("\t")[-1].startswith("je "), lines[number + 1]
        target = lines[number + 2].split("\t")[-1].split()
        assert target[0] == "call" and int(target[1], 16) + 3 in {int(a, 16) for a in fast_fails}, lines[number + 2]


def shadow_stack_compatible(pe, installer):
    entries = [entry.struct for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
               if entry.struct.Type == DEBUG_TYPE_EX_DLLCHARACTERISTICS]
    assert len(entries) == 1, "no extended-characteristics debug entry"
    entry = entries[0]
    assert entry.SizeOfData == 4
    data = pe.get_data(entry.AddressOfRawData, 4)
    assert data == pe.__data__[entry.PointerToRawData:entry.PointerToRawData + 4], "its RVA and file offset differ"
    assert struct.unpack("<I", data)[0] & EX_DLLCHARACTERISTICS_CET_COMPAT


# What the shadow stack refuses: a return to an address other than the call's
# (longjmp's and a restored context's jump) and a switch to another stack.
STACK_SWITCHING_FUNCTIONS = {
    "longjmp", "_longjmp", "setjmp", "_setjmp", "_setjmpex", "__intrinsic_setjmp", "__intrinsic_setjmpex",
    "RtlRestoreContext", "NtContinue", "SetThreadContext", "RtlUnwind", "RtlUnwindEx",
    "CreateFiber", "CreateFiberEx", "ConvertThreadToFiber", "ConvertThreadToFiberEx", "SwitchToFiber",
}


def keeps_to_the_shadow_stack(pe, installer):
    # The code makes every return to its call: it imports nothing that jumps
    # back along another path or switches stacks, and the only hand-written
    # instruction it has is the failure routine's int 0x29.
    imported = {entry.name.decode() for dll in pe.DIRECTORY_ENTRY_IMPORT for entry in dll.imports if entry.name}
    assert not imported & STACK_SWITCHING_FUNCTIONS
    sources = [os.path.join(folder, name) for folder, _, names in os.walk(os.path.join(SOURCE_DIR, "installer"))
               for name in names if name.endswith((".cpp", ".h"))]
    with_asm = [os.path.relpath(path, SOURCE_DIR) for path in sources
                if re.search(r"\b(__)?asm(__)?\b", open(path, encoding="utf-8").read())]
    assert with_asm == [os.path.join("installer", "platform", "windows_hardening.cpp")]


def resources_read_only(pe, installer):
    rsrc = section_holding(pe, directory(pe, "RESOURCE").VirtualAddress, directory(pe, "RESOURCE").Size)
    assert not rsrc.IMAGE_SCN_MEM_WRITE and not rsrc.IMAGE_SCN_MEM_EXECUTE


def checksum_valid(pe, installer):
    # The header was changed after the link; its checksum was made again.
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()


@pytest.mark.parametrize("check", [load_configuration_size, dependent_load_flags, cookie_at_the_default_value,
                                   cookie_checked_by_the_code, shadow_stack_compatible, keeps_to_the_shadow_stack,
                                   resources_read_only,
                                   checksum_valid],
                         ids=lambda check: "loader_" + check.__name__)
def test_loader_hardening(pe, installer, check):
    """A load configuration with the stack cookie the loader seeds and the DLL search of the imports restricted,
    the code checking that cookie, the shadow-stack compatibility entry, resources the program cannot write."""
    check(pe, installer)


def imported_dlls(pe, table):
    return [entry.dll.decode("ascii") for entry in getattr(pe, table, [])]


@pytest.mark.parametrize("table", [pytest.param("DIRECTORY_ENTRY_IMPORT", id="imports"),
                                   pytest.param("DIRECTORY_ENTRY_DELAY_IMPORT", id="delayed_imports")])
def test_only_known_dlls(pe, table):
    """Every DLL the installer imports, at start or delayed, is a KnownDLL."""
    dlls = imported_dlls(pe, table)
    if table == "DIRECTORY_ENTRY_IMPORT":
        assert dlls, "the import table is empty"
    others = [dll for dll in dlls if dll.lower().removesuffix(".dll") not in KNOWN_DLLS]
    assert not others, f"{others} are no KnownDLLs: Windows would look for them beside the installer first"


# --- Data directories -------------------------------------------------------------------------

def directory(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_" + name]]


def section_holding(pe, rva, size):
    """The section whose memory holds [rva, rva + size), or None."""
    for section in pe.sections:
        if section.VirtualAddress <= rva and rva + size <= section.VirtualAddress + section.Misc_VirtualSize:
            return section
    return None


def thunk_ranges(pe):
    """[(first RVA, RVA past the null entry)] of each DLL's import address table."""
    ranges = []
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        first = entry.struct.FirstThunk
        ranges.append((first, first + 8 * (len(entry.imports) + 1)))
    return ranges


def import_directory_is_the_descriptors(pe):
    # One 20-byte descriptor a DLL and the null one that ends them: what the
    # loader walks, and nothing after it.
    table = directory(pe, "IMPORT")
    assert table.VirtualAddress == pe.get_rva_from_offset(pe.DIRECTORY_ENTRY_IMPORT[0].struct.get_file_offset())
    assert table.Size == 20 * (len(pe.DIRECTORY_ENTRY_IMPORT) + 1)
    assert section_holding(pe, table.VirtualAddress, table.Size) is not None


def address_table_directory_covers_every_thunk(pe):
    # Windows makes writable what this entry names while it binds the
    # imports; a thunk outside it would be written to a read-only page.
    table = directory(pe, "IAT")
    ranges = thunk_ranges(pe)
    assert min(first for first, _ in ranges) == table.VirtualAddress
    assert max(end for _, end in ranges) == table.VirtualAddress + table.Size
    assert section_holding(pe, table.VirtualAddress, table.Size) is not None


def address_table_read_only_after_binding(pe):
    section = section_holding(pe, directory(pe, "IAT").VirtualAddress, directory(pe, "IAT").Size)
    assert not section.IMAGE_SCN_MEM_WRITE and not section.IMAGE_SCN_MEM_EXECUTE


def exception_directory_is_pdata(pe):
    # The function table the unwinder searches: the whole .pdata section,
    # sorted, every entry's unwind information inside the image.
    table = directory(pe, "EXCEPTION")
    pdata = [section for section in pe.sections if section.Name.rstrip(b"\0") == b".pdata"]
    assert len(pdata) == 1
    assert (table.VirtualAddress, table.Size) == (pdata[0].VirtualAddress, pdata[0].Misc_VirtualSize)
    entries = [entry.struct for entry in pe.DIRECTORY_ENTRY_EXCEPTION]
    assert len(entries) * 12 == table.Size
    assert all(a.EndAddress <= b.BeginAddress for a, b in zip(entries, entries[1:]))
    for entry in entries:
        unwind = section_holding(pe, entry.UnwindData, 4)
        assert unwind is not None and not unwind.IMAGE_SCN_MEM_WRITE, f"unwind data of {entry.BeginAddress:#x}"


@pytest.mark.parametrize("check", [import_directory_is_the_descriptors, address_table_directory_covers_every_thunk,
                                   address_table_read_only_after_binding, exception_directory_is_pdata],
                         ids=lambda check: "directory_" + check.__name__)
def test_directories(pe, check):
    """The header's entries for the imports, their address table and the
    function table name exactly what the loader and the unwinder need, and
    the address table stays read-only once bound."""
    check(pe)


# --- Resources --------------------------------------------------------------------------------

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resource_names(pe, type_id):
    """The names (or numbers) of the resources of one type, in the order of the directory."""
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            return [str(e.name) if e.name is not None else e.id for e in entry.directory.entries]
    return []


def resource(pe, type_id, name):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for named in entry.directory.entries:
            if (str(named.name) if named.name is not None else named.id) == name:
                data = named.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    raise AssertionError(f"no resource of type {type_id} named {name}")


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

IconEntry = collections.namedtuple("IconEntry", "width height colours planes bits size")


def hi_icon_images(pe):
    """(entry of the "HI" group, stored image bytes) for each image the group names."""
    group = resource(pe, RT_GROUP_ICON, "HI")
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    assert (reserved, kind) == (0, 1) and count > 0, "the HI group is not an icon group"
    images = []
    for i in range(count):
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        images.append((IconEntry(width or 256, height or 256, colours, planes, bits, size), resource(pe, RT_ICON, icon_id)))
    return images


def hi_icon_file(pe):
    """The "HI" group and its images as one ICO file, put together here from the raw resources."""
    images = hi_icon_images(pe)
    data = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for entry, image in images:
        data += struct.pack("<BBBBHHII", entry.width % 256, entry.height % 256, entry.colours, 0,
                            entry.planes, entry.bits, len(image), offset)
        offset += len(image)
    for _, image in images:
        data += image
    return bytes(data)


def ico_pixels(data):
    """[(width, height, RGBA bytes)] of every image of an ICO file, as Pillow decodes them."""
    icon = IcoImagePlugin.IcoFile(io.BytesIO(data))
    pictures = []
    for i in range(len(icon.entry)):
        image = icon.frame(i).convert("RGBA")
        pictures.append((image.width, image.height, image.tobytes()))
    return pictures


def icotool_pixels(icotool, ico, out_dir):
    """[(width, height, RGBA bytes)] of every image of an ICO file, as icotool extracts them."""
    out_dir.mkdir()
    subprocess.run([icotool, "-x", "-o", str(out_dir), str(ico)], check=True, capture_output=True)
    pictures = []
    for png in sorted(out_dir.glob("*.png")):
        with Image.open(png) as image:
            rgba = image.convert("RGBA")
            pictures.append((rgba.width, rgba.height, rgba.tobytes()))
    assert pictures, f"icotool extracted no image from {ico}"
    return pictures


def pixel_difference(actual, expected):
    """None when two decoded icons hold the same pictures, else where they first differ."""
    if len(actual) != len(expected):
        return f"{len(actual)} images where {len(expected)} were expected"
    for number, ((width, height, pixels), (e_width, e_height, e_pixels)) in enumerate(zip(actual, expected), 1):
        if (width, height) != (e_width, e_height):
            return f"image {number} is {width}x{height} where {e_width}x{e_height} was expected"
        if pixels != e_pixels:
            first = next(i for i, (a, b) in enumerate(zip(pixels, e_pixels)) if a != b) // 4
            x, y = first % width, first // width
            return (f"image {number}: pixel ({x}, {y}) is RGBA {tuple(pixels[4 * first:4 * first + 4])} "
                    f"where {tuple(e_pixels[4 * first:4 * first + 4])} was expected")
    return None


def with_changed_pixel(data, x, y, channel):
    """A copy of an ICO file whose first image, a 32-bit DIB, has one channel of pixel (x, y) changed."""
    *_, bits, _, offset = struct.unpack_from("<BBBBHHII", data, 6)
    header_size, width, double_height = struct.unpack_from("<Iii", data, offset)
    if bits != 32 or header_size != 40:
        pytest.skip("the icon payload's first image is not a 32-bit DIB")
    row = double_height // 2 - 1 - y  # a DIB stores the bottom row first
    at = offset + header_size + 4 * (row * width + x) + (2, 1, 0, 3)[channel]
    changed = bytearray(data)
    changed[at] ^= 0x01
    return bytes(changed)


def hi_is_the_first_icon_group(pe, installer, payload, tmp_path):
    # The shell shows the first icon group as the program's icon.
    assert resource_names(pe, RT_GROUP_ICON)[:1] == ["HI"]


def images_are_png(pe, installer, payload, tmp_path):
    # The build stores each 32-bit image as a PNG entry: a second,
    # uncompressed copy of the payload's icon would be most of the installer.
    for entry, image in hi_icon_images(pe):
        assert image.startswith(PNG_SIGNATURE), "the stored image is not a PNG"
        with Image.open(io.BytesIO(image)) as png:
            assert (png.format, png.mode) == ("PNG", "RGBA")
            assert (png.width, png.height) == (entry.width, entry.height)
        assert entry.size == len(image), "the group's entry gives the image's size"


def picture_is_the_payload_icon(pe, installer, payload, tmp_path):
    assert pixel_difference(ico_pixels(hi_icon_file(pe)), ico_pixels(payload.icon_image)) is None


def comparison_sees_one_changed_pixel(pe, installer, payload, tmp_path):
    # The comparison above must tell the payload from a copy of it with a
    # single pixel changed, or its passing would say nothing.
    actual = ico_pixels(hi_icon_file(pe))
    for x, y, channel in [(64, 64, 0), (0, 0, 3), (127, 127, 2)]:
        mutated = ico_pixels(with_changed_pixel(payload.icon_image, x, y, channel))
        assert pixel_difference(actual, mutated) is not None, f"pixel ({x}, {y}), channel {channel}"


def icotool_reads_the_same_icon(pe, installer, payload, tmp_path):
    wrestool, icotool = tool("wrestool", "icoutils"), tool("icotool", "icoutils")
    extracted = tmp_path / "HI.ico"
    extracted.write_bytes(subprocess.run([wrestool, "-x", "--type=14", "--name=HI", installer], check=True,
                                         capture_output=True).stdout)

    def listing(path):
        return subprocess.run([icotool, "-l", str(path)], check=True, capture_output=True, text=True).stdout

    assert listing(extracted) == listing(payload.icon)
    assert pixel_difference(icotool_pixels(icotool, extracted, tmp_path / "hi"),
                            icotool_pixels(icotool, payload.icon, tmp_path / "payload")) is None


@pytest.mark.parametrize("check", [hi_is_the_first_icon_group, images_are_png, picture_is_the_payload_icon,
                                   comparison_sees_one_changed_pixel, icotool_reads_the_same_icon],
                         ids=lambda check: "icon_" + check.__name__)
def test_icon(pe, installer, payload, tmp_path, check):
    """The "HI" icon group is the installer's icon and shows the payload's picture, pixel for pixel, as two
    independent decoders (Pillow's and icotool's) see them."""
    check(pe, installer, payload, tmp_path)


# The installer's version, as the version information's numbers and the
# manifest's assembly identity carry it (docs/releasing.md tells where it is
# set), and as its strings show it.
VERSION = (2, 2, 0, 0)
VERSION_STRINGS = {
    "FileVersion": "2.2",
    "ProductVersion": "2.2",
    "FileDescription": "Install ZORP2.2 for you",
    "ProductName": "ZORP2.2",
    "OriginalFilename": "ZORP2.2INS.exe",
}


def string_tables(pe):
    return [table for info in pe.FileInfo[0] if info.Key == b"StringFileInfo" for table in info.StringTable]


def translations(pe):
    return [var.entry[b"Translation"] for info in pe.FileInfo[0] if info.Key == b"VarFileInfo"
            for var in info.Var if b"Translation" in var.entry]


VERSION_FIELDS = [
    ("signature", lambda pe: pe.VS_FIXEDFILEINFO[0].Signature, 0xFEEF04BD),
    ("file_version", lambda pe: (pe.VS_FIXEDFILEINFO[0].FileVersionMS, pe.VS_FIXEDFILEINFO[0].FileVersionLS),
     (VERSION[0] << 16 | VERSION[1], VERSION[2] << 16 | VERSION[3])),
    ("product_version", lambda pe: (pe.VS_FIXEDFILEINFO[0].ProductVersionMS,
                                    pe.VS_FIXEDFILEINFO[0].ProductVersionLS),
     (VERSION[0] << 16 | VERSION[1], VERSION[2] << 16 | VERSION[3])),
    ("file_type_application", lambda pe: pe.VS_FIXEDFILEINFO[0].FileType, 1),
    ("one_string_table", lambda pe: len(string_tables(pe)), 1),
] + [
    (key, lambda pe, key=key: string_tables(pe)[0].entries.get(key.encode()), value.encode())
    for key, value in VERSION_STRINGS.items()
] + [
    # The shell looks the strings up under the language and code page that
    # the translation entry gives.
    ("translation_names_the_string_table",
     lambda pe: ["%04X%04X" % tuple(int(part, 16) for part in t.split()) for t in translations(pe)],
     lambda pe: [string_tables(pe)[0].LangID.decode().upper()]),
]


@pytest.mark.parametrize("read, expected", [pytest.param(read, expected, id="version_" + name)
                                            for name, read, expected in VERSION_FIELDS])
def test_version_information(pe, read, expected):
    """The version (VERSION) and the strings the shell's properties page shows."""
    assert read(pe) == (expected(pe) if callable(expected) else expected)


def manifest_elements(pe, local_name):
    root = ElementTree.fromstring(resource(pe, RT_MANIFEST, 1))
    return [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == local_name]


MANIFEST = [
    ("execution_level", lambda pe: [(e.get("level"), e.get("uiAccess"))
                                    for e in manifest_elements(pe, "requestedExecutionLevel")],
     [("requireAdministrator", "false")]),
    ("assembly_version", lambda pe: [e.get("version") for e in manifest_elements(pe, "assemblyIdentity")],
     [".".join(str(part) for part in VERSION)]),
    ("dpi_aware", lambda pe: [e.text.strip().lower() for e in manifest_elements(pe, "dpiAware")], ["true"]),
    # In its own namespace, or Windows ignores it and names come in a narrow
    # code page, with best fit.
    ("utf8_code_page", lambda pe: [(e.tag, e.text.strip()) for e in manifest_elements(pe, "activeCodePage")],
     [("{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage", "UTF-8")]),
]


@pytest.mark.parametrize("read, expected", [pytest.param(read, expected, id="manifest_" + name)
                                            for name, read, expected in MANIFEST])
def test_manifest(pe, read, expected):
    """Carries the installer's version, asks for administrator rights, declares itself DPI aware and takes UTF-8
    as its code page."""
    assert read(pe) == expected


# --- Payload and build paths ------------------------------------------------------------------

@pytest.mark.parametrize("which", ["app", "icon"], ids=lambda which: "payload_" + which)
def test_payload_is_embedded(installer, payload, which):
    """Both payload files travel inside the executable byte for byte."""
    image = getattr(payload, which + "_image")
    assert image, "the input file is empty"
    with open(installer, "rb") as f:
        assert image in f.read(), f"the {len(image)} bytes of the {which} payload are not in the executable"


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16-le"], ids=lambda encoding: "no_build_paths_" + encoding)
def test_no_build_paths(installer, encoding):
    """No absolute path of the machine that built it: neither the source
    folder nor the build folder (where the executable is)."""
    with open(installer, "rb") as f:
        exe = f.read()
    for folder in (SOURCE_DIR, os.path.dirname(os.path.abspath(installer))):
        assert os.path.realpath(folder).encode(encoding) not in exe
