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


def code_page_target(path):
    """The link's target as its LinkInfo holds it, in the code page of the
    program that wrote it (its local base path and common path suffix), as
    bytes: lnkinfo reads those only in a code page of its own list, which
    UTF-8 is not."""
    with open(path, "rb") as f:
        data = f.read()

    def number(at, size=4):
        return int.from_bytes(data[at:at + size], "little")

    def text(at):
        return data[at:data.index(b"\0", at)]
    has_target_id_list, has_link_info = 0x1, 0x2
    flags = number(0x14)
    assert flags & has_link_info, f"the link {path} has no LinkInfo"
    info = 0x4C  # past the header
    if flags & has_target_id_list:
        info += 2 + number(info, 2)
    volume_id_and_local_base_path = 0x1
    assert number(info + 8) & volume_id_and_local_base_path, f"the link {path} has no local base path"
    return text(info + number(info + 16)) + text(info + number(info + 24))
