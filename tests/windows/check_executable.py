#!/usr/bin/env python3
"""Reads the built Windows installer back and checks what it carries.

Resources are read with icoutils (wrestool, icotool), an implementation
independent of the windres that wrote them; the PE headers are read here with
struct. Usage:

    check_executable.py --exe ZORP2.2INS.exe --app-payload ZORP2.2.exe \
        --icon-payload HI.ico --source-dir DIR --binary-dir DIR [TestCase ...]
"""

import argparse
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ARGS = None  # filled in by main()

# --- Readers -----------------------------------------------------------------------------------------------


def tool(name):
    path = shutil.which(name)
    if path is None:
        raise AssertionError(f"{name} not found: install Debian's icoutils package")
    return path


def wrestool(*args):
    return subprocess.run([tool("wrestool"), *args, str(ARGS.exe)], check=True, capture_output=True).stdout


def raw_resource(type_id, name):
    data = wrestool("-x", "-R", f"--type={type_id}", f"--name={name}")
    if not data:
        raise AssertionError(f"no resource of type {type_id} named {name}")
    return data


class PeFile:
    """The parts of a PE image's headers that the checks need."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise AssertionError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise AssertionError("no PE signature")
        (self.machine, sections, self.timestamp, self.symbol_table, self.symbols,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + 112  # where PE32+ puts its data directories
        self.import_rva = struct.unpack_from("<I", data, directories + 8)[0]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<8sIIII", data, table + 40 * i) for i in range(sections)]

    def offset(self, rva):
        for _, virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise AssertionError(f"RVA {rva:#x} lies in no section")

    def string_at(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        dlls = []
        descriptor = self.offset(self.import_rva)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, descriptor)
            if (lookup, name, thunks) == (0, 0, 0):
                return dlls
            dlls.append(self.string_at(name))
            descriptor += 20


def version_blocks(data, start=0, end=None):
    """The VS_VERSIONINFO tree: (key, type, value bytes, children) per block."""
    end = len(data) if end is None else end
    blocks = []
    while start + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        key_end = start + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[start + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if value_type == 1 else value_length  # text counts characters
        value = data[value_start:value_start + value_size]
        children_start = (value_start + value_size + 3) & ~3
        blocks.append((key, value_type, value, version_blocks(data, children_start, start + length)))
        start = (start + length + 3) & ~3
    return blocks


def assert_same_bytes(actual, expected, what):
    """Equality of two byte strings, reported by the first difference rather than by dumping both."""
    if actual == expected:
        return
    first = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b), min(len(actual), len(expected)))
    raise AssertionError(f"{what}: {len(actual)} bytes where {len(expected)} were expected, "
                         f"first difference at byte {first}")


def ico_images(data):
    """(width, height, bit count, image bytes) for each image of an ICO file."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind) != (0, 1):
        raise AssertionError("not an ICO file")
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width or 256, height or 256, bits, data[offset:offset + size]))
    return images


# --- Checks ------------------------------------------------------------------------------------------------


class ExecutableFormat(unittest.TestCase):
    """A 64-bit Windows console program, stripped and without a link time."""

    def test_headers(self):
        pe = PeFile(ARGS.exe.read_bytes())
        cases = [
            ("machine (x86-64)", pe.machine, 0x8664),
            ("optional header magic (PE32+)", pe.magic, 0x20B),
            ("subsystem (console)", pe.subsystem, 3),
            ("executable image flag", pe.characteristics & 0x0002, 0x0002),
            ("DLL flag", pe.characteristics & 0x2000, 0),
            ("link time stamp", pe.timestamp, 0),
            ("COFF symbol table (stripped)", (pe.symbol_table, pe.symbols), (0, 0)),
        ]
        for what, actual, expected in cases:
            with self.subTest(what):
                self.assertEqual(actual, expected)


class Imports(unittest.TestCase):
    """Runs from a bare folder: no DLL beyond Windows' own."""

    SYSTEM_DLLS = {
        "advapi32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",
        "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll", "user32.dll",
        "winmm.dll",
    }

    def test_only_system_dlls(self):
        dlls = PeFile(ARGS.exe.read_bytes()).imported_dlls()
        self.assertTrue(dlls, "the import table is empty")
        for dll in dlls:
            with self.subTest(dll):
                name = dll.lower()
                self.assertTrue(name in self.SYSTEM_DLLS or name.startswith("api-ms-win-"),
                                f"{dll} does not come with Windows")


class Icon(unittest.TestCase):
    """The "HI" icon group is the installer's icon and shows the payload's picture."""

    def test_hi_is_the_first_icon_group(self):
        groups = [line for line in wrestool("-l").decode().splitlines() if line.startswith("--type=14 ")]
        self.assertTrue(groups, "no icon group")
        self.assertIn("--name='HI'", groups[0].split(), "the shell shows the first icon group")

    def test_picture_is_the_payload_icon(self):
        expected = ico_images(ARGS.icon_payload.read_bytes())
        self.assertEqual(len(expected), 1)
        width, height, bits, image = expected[0]

        group = raw_resource(14, "HI")
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        g_width, g_height, _, _, _, g_bits, g_size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((g_width or 256, g_height or 256, g_bits, g_size), (width, height, bits, len(image)))
        assert_same_bytes(raw_resource(3, icon_id), image, "the icon image")

    def test_icotool_reads_the_same_icon(self):
        with tempfile.TemporaryDirectory() as scratch:
            extracted = Path(scratch, "HI.ico")
            extracted.write_bytes(wrestool("-x", "--type=14", "--name=HI"))

            def listing(path):
                return subprocess.run([tool("icotool"), "-l", str(path)], check=True,
                                      capture_output=True, text=True).stdout

            self.assertEqual(listing(extracted), listing(ARGS.icon_payload))
            actual = ico_images(extracted.read_bytes())
            expected = ico_images(ARGS.icon_payload.read_bytes())
            self.assertEqual(len(actual), len(expected))
            for (*_, image), (*_, expected_image) in zip(actual, expected):
                assert_same_bytes(image, expected_image, "the icon image")


class VersionInformation(unittest.TestCase):
    """Version 2.2.0.0 and the strings the shell's properties page shows."""

    STRINGS = {
        "FileVersion": "2.2",
        "ProductVersion": "2.2",
        "FileDescription": "Install ZORP2.2 for you",
        "ProductName": "ZORP2.2",
        "OriginalFilename": "ZORP2.2INS.exe",
    }

    def setUp(self):
        blocks = version_blocks(raw_resource(16, 1))
        self.assertEqual(len(blocks), 1)
        key, _, self.fixed, self.children = blocks[0]
        self.assertEqual(key, "VS_VERSION_INFO")

    def child(self, key):
        found = [c for c in self.children if c[0] == key]
        self.assertEqual(len(found), 1, f"one {key} block")
        return found[0]

    def test_fixed_fields(self):
        fields = struct.unpack_from("<13I", self.fixed)
        cases = [
            ("signature", fields[0], 0xFEEF04BD),
            ("file version", (fields[2], fields[3]), (0x00020002, 0x00000000)),
            ("product version", (fields[4], fields[5]), (0x00020002, 0x00000000)),
            ("file type (application)", fields[9], 1),
        ]
        for what, actual, expected in cases:
            with self.subTest(what):
                self.assertEqual(actual, expected)

    def test_string_fields(self):
        tables = self.child("StringFileInfo")[3]
        self.assertEqual(len(tables), 1)
        strings = {key: value.decode("utf-16-le").rstrip("\0") for key, _, value, _ in tables[0][3]}
        for key, expected in self.STRINGS.items():
            with self.subTest(key):
                self.assertEqual(strings.get(key), expected)

    def test_translation_names_the_string_table(self):
        # The shell looks the strings up under the language and code page
        # that the translation entry gives.
        table = self.child("StringFileInfo")[3][0][0]
        translations = [value for key, _, value, _ in self.child("VarFileInfo")[3] if key == "Translation"]
        self.assertEqual(len(translations), 1)
        language, code_page = struct.unpack_from("<HH", translations[0])
        self.assertEqual(table.upper(), f"{language:04X}{code_page:04X}")


class Manifest(unittest.TestCase):
    """Asks for administrator rights and declares itself DPI aware."""

    def setUp(self):
        self.root = ElementTree.fromstring(raw_resource(24, 1))

    def elements(self, local_name):
        return [e for e in self.root.iter() if e.tag.rsplit("}", 1)[-1] == local_name]

    def test_execution_level(self):
        levels = self.elements("requestedExecutionLevel")
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].get("level"), "requireAdministrator")
        self.assertEqual(levels[0].get("uiAccess"), "false")

    def test_dpi_aware(self):
        aware = self.elements("dpiAware")
        self.assertEqual(len(aware), 1)
        self.assertEqual(aware[0].text.strip().lower(), "true")


class Payload(unittest.TestCase):
    """Both payload files travel inside the executable byte for byte."""

    def test_images_are_embedded(self):
        exe = ARGS.exe.read_bytes()
        for path in (ARGS.app_payload, ARGS.icon_payload):
            with self.subTest(path.name):
                image = path.read_bytes()
                self.assertTrue(image, "the input file is empty")
                self.assertTrue(image in exe, f"the {len(image)} bytes of {path} are not in the executable")


class Reproducible(unittest.TestCase):
    """No absolute path of the machine that built it."""

    def test_no_build_paths(self):
        exe = ARGS.exe.read_bytes()
        for directory in (ARGS.source_dir, ARGS.binary_dir):
            text = str(directory.resolve())
            for encoding in ("utf-8", "utf-16-le"):
                with self.subTest(directory=text, encoding=encoding):
                    self.assertNotIn(text.encode(encoding), exe)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--exe", "--app-payload", "--icon-payload", "--source-dir", "--binary-dir"):
        parser.add_argument(name, type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
