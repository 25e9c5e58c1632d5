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
