#!/usr/bin/env python3
"""Finishes a linked Windows executable in place with what GNU ld 2.40 cannot
write itself:

- the header's load-configuration entry, pointed at the configuration of
  installer/platform/windows_hardening.cpp, which the linker script puts
  first in .rdata (cmake/fold-sections.py); its size is the configuration's
  first field. The configuration is checked: its cookie must be a variable
  of a writable section that holds the value the loader replaces;
- the debug directory, pointed at the extended-characteristics entry right
  after the configuration, which gets the address and the file offset of its
  data, only known in the finished file;
- the resource section read-only: the linker takes its flags from windres's
  object, which marks it writable, and nothing ever writes to resources in
  memory;
- the header's checksum, made again over the changed bytes.

It refuses a file whose sections are both writable and executable, or that
has other debug information. Run twice on one file it changes nothing.

usage: finish-image.py EXE
"""
import struct
import sys

DEBUG, LOAD_CONFIG = 6, 10
DEBUG_ENTRY_SIZE = 28
DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
SCN_MEM_EXECUTE, SCN_MEM_WRITE = 0x20000000, 0x80000000
# IMAGE_LOAD_CONFIG_DIRECTORY64 through SecurityCookie, and that field.
CONFIG_SIZE, COOKIE_FIELD = 0x60, 0x58
DEFAULT_COOKIE = 0x00002B992DDFA232


def fail(message):
    sys.exit(f"finish-image: {message}")


def checksum(image, field):
    """The PE checksum: the 16-bit words added with their carries folded in,
    the checksum field itself counted as zero, plus the file's length."""
    data = image[:field] + b"\0\0\0\0" + image[field + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(image)


def main():
    path, = sys.argv[1:]
    image = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail(f"{path} is no PE file")
    sections_count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        fail(f"{path} is no PE32+ file")
    directories = optional + 112
    sections = []
    for number in range(sections_count):
        header = optional + optional_size + 40 * number
        name = image[header:header + 8].rstrip(b"\0").decode()
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        flags = struct.unpack_from("<I", image, header + 36)[0]
        sections.append((name, rva, virtual_size, raw_offset, raw_size, header + 36, flags))

    def file_offset(rva, size):
        for _, start, virtual_size, raw_offset, raw_size, _, _ in sections:
            if start <= rva and rva + size <= start + min(virtual_size, raw_size):
                return raw_offset + rva - start
        fail(f"RVA {rva:#x} is in no section's file data")

    for name, *_, flags in sections:
        if flags & SCN_MEM_WRITE and flags & SCN_MEM_EXECUTE:
            fail(f"section {name} is both writable and executable")

    rdata = [section for section in sections if section[0] == ".rdata"]
    if len(rdata) != 1:
        fail(f"{path} has {len(rdata)} .rdata sections")
    config_rva = rdata[0][1]
    config = file_offset(config_rva, CONFIG_SIZE)
    config_size, = struct.unpack_from("<I", image, config)
    if config_size != CONFIG_SIZE:
        fail(f".rdata does not begin with the load configuration (a first field of {config_size:#x})")
    image_base, = struct.unpack_from("<Q", image, optional + 24)
    cookie_rva = struct.unpack_from("<Q", image, config + COOKIE_FIELD)[0] - image_base
    holder = [section for section in sections
              if section[1] <= cookie_rva < section[1] + section[2] and section[6] & SCN_MEM_WRITE]
    if not holder or struct.unpack_from("<Q", image, file_offset(cookie_rva, 8))[0] != DEFAULT_COOKIE:
        fail("the load configuration's cookie is no writable variable at the value the loader replaces")
    if struct.unpack_from("<II", image, directories + 8 * LOAD_CONFIG) not in ((0, 0), (config_rva, config_size)):
        fail(f"{path} has a load-configuration entry already")
    struct.pack_into("<II", image, directories + 8 * LOAD_CONFIG, config_rva, config_size)

    entry_rva = config_rva + config_size
    entry = file_offset(entry_rva, DEBUG_ENTRY_SIZE)
    debug_type, data_size = struct.unpack_from("<II", image, entry + 12)
    if debug_type != DEBUG_TYPE_EX_DLLCHARACTERISTICS:
        fail(f"no extended-characteristics debug entry after the load configuration (type {debug_type})")
    data_rva = entry_rva + DEBUG_ENTRY_SIZE
    struct.pack_into("<II", image, entry + 20, data_rva, file_offset(data_rva, data_size))
    if struct.unpack_from("<II", image, directories + 8 * DEBUG) not in ((0, 0), (entry_rva, DEBUG_ENTRY_SIZE)):
        fail(f"{path} has a debug directory already")
    struct.pack_into("<II", image, directories + 8 * DEBUG, entry_rva, DEBUG_ENTRY_SIZE)

    for name, *_, flags_at, flags in sections:
        if name == ".rsrc":
            struct.pack_into("<I", image, flags_at, flags & ~SCN_MEM_WRITE)

    struct.pack_into("<I", image, optional + 64, checksum(image, optional + 64))
    with open(path, "wb") as out:
        out.write(image)


if __name__ == "__main__":
    main()
