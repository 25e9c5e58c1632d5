"""The fields of a Shell Link (.lnk) file, as lnkinfo (liblnk-utils) reads them."""
import shutil
import subprocess

import pytest

TIMEOUT = 60


def lnkinfo(path):
    """{field: value} of the link's fields, as lnkinfo names them ("Local
    path", "Working directory", "Icon location", "Description", "File
    size"...). Fields are the tab-indented "name: value" lines; where a name
    comes twice, the first (the link's header and its own strings come
    before the extra data blocks)."""
    if shutil.which("lnkinfo") is None:
        pytest.fail("lnkinfo is needed to read the shortcut (Debian: liblnk-utils)", pytrace=False)
    result = subprocess.run(["lnkinfo", path], stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    assert result.returncode == 0, f"lnkinfo cannot read {path}: {result.stderr!r}"
    fields = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        name, colon, value = line.partition(":")
        if colon and line.startswith("\t"):
            fields.setdefault(name.strip(), value.strip())
    return fields


def location_record(path):
    """(the link's bytes, the offset of its LinkInfo), which it must have."""
    with open(path, "rb") as f:
        data = f.read()
    has_target_id_list, has_link_info = 0x1, 0x2
    flags = int.from_bytes(data[0x14:0x18], "little")
    assert flags & has_link_info, f"the link {path} has no LinkInfo"
    info = 0x4C  # past the header
    if flags & has_target_id_list:
        info += 2 + int.from_bytes(data[info:info + 2], "little")
    volume_id_and_local_base_path = 0x1
    assert int.from_bytes(data[info + 8:info + 12], "little") & volume_id_and_local_base_path, \
        f"the link {path} has no local base path"
    return data, info


def code_page_target(path):
    """The link's target as its LinkInfo's narrow local path holds it (its
    local base path and common path suffix), as bytes: every program reads
    them in its own ANSI code page, and lnkinfo only in a code page of its
    own list, which UTF-8 is not."""
    data, info = location_record(path)

    def text(at):
        return data[at:data.index(b"\0", at)]

    def number(at):
        return int.from_bytes(data[at:at + 4], "little")
    return text(info + number(info + 16)) + text(info + number(info + 24))


def unicode_target(path):
    """The link's target as its LinkInfo's Unicode local path holds it (its
    local base path and common path suffix), or None where its header (under
    0x24 bytes) has none."""
    data, info = location_record(path)

    def number(at):
        return int.from_bytes(data[at:at + 4], "little")

    def text(at):
        end = at
        while end + 2 <= len(data) and data[end:end + 2] != b"\0\0":
            end += 2
        return data[at:end].decode("utf-16-le")
    if number(info + 4) < 0x24:
        return None
    return text(info + number(info + 28)) + text(info + number(info + 32))
